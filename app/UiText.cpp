#include "app/UiText.h"

#include "app/QtText.h"
#include "res/StringTable.h"

#include <cstring>

namespace app {

QString UiText::Load(int id) { return QtText::FromUtf8(res::StringTable::Load(id)); }

QString UiText::Pick(int id, const char* english) const { return Italian() ? Load(id) : QtText::FromUtf8(english); }

QString UiText::Pick(const char* english, const char* italian) const {
    return QtText::FromUtf8(Italian() ? italian : english);
}

QString UiText::Reason(recovery::Reason reason, int error) const {
    using recovery::Reason;
    switch (reason) {
        case Reason::None: return Pick("no error", "nessun errore");
        case Reason::VolumeUnopenable: return Pick("the drive cannot be opened", "impossibile aprire l'unità");
        case Reason::RecordUnreadable:
            return Pick("the record cannot be read from the drive", "impossibile leggere il record dall'unità");
        case Reason::RecordDamaged:
            return Pick("the record is damaged (bad signature or torn sectors)",
                        "il record è danneggiato (firma errata o settori incoerenti)");
        case Reason::AttributesDamaged:
            return Pick("the record's attributes are damaged", "gli attributi del record sono danneggiati");
        case Reason::FileEncrypted: return Pick("the file is encrypted", "il file è crittografato");
        case Reason::StreamEncrypted: return Pick("the data stream is encrypted", "il flusso di dati è crittografato");
        case Reason::NoUnnamedStream:
            return Pick("the record has no unnamed data stream", "il record non ha un flusso di dati senza nome");
        case Reason::NoFileName: return Pick("the record has no file name", "il record non ha un nome di file");
        case Reason::InUse:
            return Pick("the record is in use: it holds a live file", "il record è in uso: contiene un file esistente");
        case Reason::DirectoryNow: return Pick("the record is a directory now", "il record ora è una cartella");
        case Reason::NameChanged:
            return Pick("the record no longer carries this name", "il record non porta più questo nome");
        case Reason::CreateFailed:
            return Pick("cannot create the file: %1", "impossibile creare il file: %1")
                .arg(QString::fromLocal8Bit(std::strerror(error)));
        case Reason::WriteFailed:
            return Pick("cannot write the file: %1", "impossibile scrivere il file: %1")
                .arg(QString::fromLocal8Bit(std::strerror(error)));
        case Reason::WriteBackFailed:
            return Pick("the data did not reach the disk: %1", "i dati non sono arrivati sul disco: %1")
                .arg(QString::fromLocal8Bit(std::strerror(error)));
        case Reason::Stopped: return Pick("stopped", "interrotto");
        case Reason::CompressionUnsupported:
            return Pick("the data stream is compressed in a form that cannot be read",
                        "il flusso di dati è compresso in una forma che non si può leggere");
        case Reason::NoSuchStream:
            return Pick("the record has no data stream of this name",
                        "il record non ha un flusso di dati con questo nome");
        case Reason::FolderFailed:
            return Pick("cannot make the file's folder: %1", "impossibile creare la cartella del file: %1")
                .arg(QString::fromLocal8Bit(std::strerror(error)));
        case Reason::SizeBeyondAllocation:
            return Pick("damaged record: its size exceeds its allocated size",
                        "record danneggiato: la dimensione supera lo spazio allocato");
        case Reason::AllocationBeyondRuns:
            return Pick("damaged record: its allocated size exceeds what its runs map",
                        "record danneggiato: lo spazio allocato supera quello mappato dai suoi run");
        case Reason::InitializedBeyondSize:
            return Pick("damaged record: its initialized size exceeds its size",
                        "record danneggiato: la dimensione inizializzata supera la dimensione");
        case Reason::DataUnreadable:
            return Pick("some of the data cannot be read from the drive",
                        "una parte dei dati non si può leggere dall'unità");
        case Reason::ClustersInUse:
            return Pick("some of its clusters belong to another file now",
                        "alcuni dei suoi cluster ora appartengono a un altro file");
        case Reason::ClustersReclaimed:
            return Pick("some of its clusters were written again by a later deleted file",
                        "alcuni dei suoi cluster sono stati riscritti da un file eliminato più recente");
        case Reason::ClustersShared:
            return Pick("another deleted file claims some of its clusters; either may hold them",
                        "un altro file eliminato occupa alcuni dei suoi cluster; possono essere dell'uno o dell'altro");
        case Reason::ClustersUnchecked:
            return Pick("could not check whether its clusters were reused",
                        "non è stato possibile verificare se i suoi cluster sono stati riutilizzati");
        case Reason::NotReadByImager: return Pick("not read by the imager", "non letto dal programma di copia");
        case Reason::RecordChanged:
            return Pick("the record has been used again since the scan (its sequence number changed)",
                        "il record è stato riutilizzato dopo la ricerca (il suo numero di sequenza è cambiato)");
    }
    return Pick("unknown reason", "motivo sconosciuto");
}

QString UiText::Volume(ntfs::VolumeStatus status) const {
    using ntfs::VolumeStatus;
    switch (status) {
        case VolumeStatus::Ready: return Pick("ready", "pronta");
        case VolumeStatus::NotNtfs: return Pick("not an NTFS volume", "non è un volume NTFS");
        case VolumeStatus::BitLocker:
            return Pick(
                "a BitLocker volume, encrypted: unlock it first (with dislocker or libbde's bdemount), then "
                "open the unlocked volume",
                "un volume BitLocker, cifrato: sbloccalo prima (con dislocker o bdemount di libbde), poi apri "
                "il volume sbloccato");
        case VolumeStatus::Luks:
            return Pick("a LUKS container, encrypted: open it first (cryptsetup open), then open the unlocked volume",
                        "un contenitore LUKS, cifrato: aprilo prima (cryptsetup open), poi apri il volume sbloccato");
        case VolumeStatus::ShortBootSector:
            return Pick("the boot sector cannot be read", "impossibile leggere il settore di avvio");
        case VolumeStatus::BadGeometry:
            return Pick("unsupported geometry in the boot sector", "geometria non supportata nel settore di avvio");
        case VolumeStatus::NoVolumeInformation:
            return Pick("the $Volume record cannot be read", "impossibile leggere il record $Volume");
        case VolumeStatus::NoMftData:
            return Pick("the $MFT record cannot be read", "impossibile leggere il record $MFT");
    }
    return Pick("unknown volume state", "stato del volume sconosciuto");
}

}  // namespace app
