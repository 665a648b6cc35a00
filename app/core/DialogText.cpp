#include "app/core/DialogText.h"

#include "os/DriveTable.h"
#include "os/UserLanguage.h"
#include "res/DialogTemplate.h"
#include "res/ResourceId.h"
#include "res/StringTable.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace app {

namespace {

// English texts of the code; their Italian counterparts are in the string table.
constexpr std::string_view kSearch = "Search";
constexpr std::string_view kStop = "Stop";
constexpr std::string_view kFileName = "File Name";
constexpr std::string_view kTime = "Time";
constexpr std::string_view kNeedAdmin =
    "For the execution You must have Administrator Privileges (or a user in the Administrators group, rigth "
    "click on the Application icon and \"Run as Administrator...\"!";
constexpr std::string_view kNoDrive = "No valid NTFS drive or volume found!";
constexpr std::string_view kSelectDrive = "Select a disk drive";
constexpr std::string_view kTooMany = "Found over 65,000 files, try to modify the filter and repeat the search!";
constexpr std::string_view kFooterItalian = "Legge l'unità, non vi scrive mai.";
constexpr std::string_view kSameDrive =
    "For best chances, you should choose a different drive or partition from where are files to recover, do you "
    "want to continue anyway ?";

constexpr std::array<std::pair<int, int>, 10> kItalianCaptions = {{
    {res::kDriveLabel, 1},
    {res::kFilterLabel, 2},
    {res::kHeadline, 6},
    {res::kStep1Hint, 3},
    {res::kStep2Hint, 4},
    {res::kStep3Hint, 5},
    {res::kSearchButton, 7},
    {res::kRecoverButton, 8},
    {res::kTotalLabel, 21},
    {res::kSelectedLabel, 22},
}};

std::string ErrorText(int error) { return std::strerror(error); }

}  // namespace

bool DialogText::Italian() const { return langId_ == os::UserLanguage::kItalian; }

std::string DialogText::Load(int id) { return std::string(res::StringTable::Load(id)); }

std::string DialogText::English(int id) {
    for (const auto& [control, text] : kItalianCaptions)
        if (text == id) return std::string(res::DialogTemplate::Main().Find(control)->text);
    switch (id) {
        case 9: return std::string(kFileName);
        case 10: return std::string(kTime);
        case 11: return std::string(kNeedAdmin);
        case 12: return std::string(kNoDrive);
        case 13: return std::string(kStop);
        case 14: return std::string(kSelectDrive);
        case 15: return std::string(kTooMany);
        case 23: return std::string(kSameDrive);
        default: return {};
    }
}

std::string DialogText::Pick(int id, std::string_view english) const {
    return Italian() ? Load(id) : std::string(english);
}

std::string DialogText::Pick(std::string_view english, std::string_view italian) const {
    return std::string(Italian() ? italian : english);
}

std::string DialogText::Arg(std::string_view text, std::string_view value) {
    int lowest = 10;
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '%' && text[i + 1] >= '1' && text[i + 1] <= '9') lowest = std::min(lowest, text[i + 1] - '0');
    if (lowest == 10) return std::string(text);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] - '0' == lowest) {
            out += value;
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string DialogText::Arg(std::string_view text, std::uint64_t value) { return Arg(text, std::to_string(value)); }

std::string DialogText::Search() const { return Pick(7, kSearch); }
std::string DialogText::Stop() const { return Pick(13, kStop); }
bool DialogText::IsStopCaption(std::string_view caption) { return caption == kStop || caption == Load(13); }
std::string DialogText::FileNameHeader() const { return Pick(9, kFileName); }
std::string DialogText::TimeHeader() const { return Pick(10, kTime); }
std::string DialogText::NeedAdmin() const { return Pick(11, kNeedAdmin); }
std::string DialogText::NoDrive() const { return Pick(12, kNoDrive); }
std::string DialogText::SelectDrive() const { return Pick(14, kSelectDrive); }
std::string DialogText::TooMany() const { return Pick(15, kTooMany); }
std::string DialogText::SameDrive() const { return Pick(23, kSameDrive); }

std::string DialogText::SaveTitle() const {
    return Pick("Select the directory where to save the files", "Seleziona la cartella dove recuperare i file");
}

std::string DialogText::Footer(std::string_view templateText) const {
    return Italian() ? std::string(kFooterItalian) : std::string(templateText);
}

std::string DialogText::Refused(std::string_view path, int error, ntfs::VolumeStatus status) const {
    std::string why;
    if (error == 0)
        why = Volume(status);
    else if (error == ENOSPC)
        why = Pick("no drive letter is left", "non resta alcuna lettera di unità");
    else if (error == EMEDIUMTYPE)
        why = Pick("it holds no NTFS volume", "non contiene alcun volume NTFS");
    else
        why = ErrorText(error);
    return Arg(Arg(Pick("%1 is not offered: %2", "%1 non è disponibile: %2"), path), why);
}

std::string DialogText::Recovered(int count) const {
    std::string text = Pick("%d files recovered!", "%d file recuperati!");
    const std::size_t at = text.find("%d");
    return text.replace(at, 2, std::to_string(count));
}

std::span<const std::pair<int, int>> DialogText::ItalianCaptions() { return kItalianCaptions; }

std::string DialogText::Reason(recovery::Reason reason, int error) const {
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
            return Arg(Pick("cannot create the file: %1", "impossibile creare il file: %1"), ErrorText(error));
        case Reason::WriteFailed:
            return Arg(Pick("cannot write the file: %1", "impossibile scrivere il file: %1"), ErrorText(error));
        case Reason::WriteBackFailed:
            return Arg(Pick("the data did not reach the disk: %1", "i dati non sono arrivati sul disco: %1"),
                       ErrorText(error));
        case Reason::Stopped: return Pick("stopped", "interrotto");
        case Reason::CompressionUnsupported:
            return Pick("the data stream is compressed in a form that cannot be read",
                        "il flusso di dati è compresso in una forma che non si può leggere");
        case Reason::NoSuchStream:
            return Pick("the record has no data stream of this name",
                        "il record non ha un flusso di dati con questo nome");
        case Reason::FolderFailed:
            return Arg(Pick("cannot make the file's folder: %1", "impossibile creare la cartella del file: %1"),
                       ErrorText(error));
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

std::string DialogText::Volume(ntfs::VolumeStatus status) const {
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
