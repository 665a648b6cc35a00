/*
 * Finds an Italian text by its number in a constant table and returns a view of the stored
 * literal, which stays valid for the whole run.
 */
#include "res/StringTable.h"

namespace res {
namespace {

struct Entry {
    int id;
    std::string_view text;
};

// The ids have a gap, 16 to 20, so an id must not be used as an index: id 21 sits in the sixteenth
// row.
constexpr Entry kItalian[] = {
    {1, "Unità:"},
    {2, "Filtro:"},
    {3, "Seleziona la Partizione o Disco basato su Filesystem NTFS che contiene i file cancellati."},
    {4, "Puoi usare caratteri Jolly. Attendere, la ricerca può impiegare alcuni minuti."},
    {5, "Seleziona i file da recuperare dalla lista (Selezione multipla con TASTO SINISTRO MOUSE e CTRL o SHIFT)."},
    {6, "Recupera i tuoi file cancellati in tre semplici passi!!!"},
    {7, "Cerca"},
    {8, "Ripristina"},
    {9, "Nome File"},
    {10, "Data"},
    {11,
     "Per l'esecuzione dell'aplicazione occorrono i privilegi di Amministratore del PC (o essere utente del "
     "gruppo Amministratori, tasto destro icone ed \"Esegui come Amministratore\") ."},
    {12, "Non trovata nessuna Partizione o Unità con Filesystem NTFS."},
    {13, "Interrompi"},
    {14, "Seleziona un Disco o Partizione!"},
    {15,
     "Trovati più di 65.000 file, prova a modificare il filtro e ripeti la ricerca, per ridurre il numero di "
     "file trovati."},
    {21, "File Trovati:"},
    {22, "File Selezionati:"},
    {23,
     "Se possibile seleziona una Partizione o Unità differente  da quella dove sono i file da recuperare  e con "
     "sufficiente spazio libero, per avere maggiori probabilità di ripristino, vuoi continuare comunque con "
     "questa scelta?"},
};

}  // namespace

std::string_view StringTable::Load(int id) {
    // The scan stops at the first match, so a second row with the same id would never be reached.
    for (const Entry& entry : kItalian)
        if (entry.id == id) return entry.text;
    // An id such as 16 ends here with a view of length zero and a null data pointer.
    return {};
}

}  // namespace res
