/*
 * Walks a volume's records with a scanner and hands each match to the view as a row with its tool
 * tip. Run alternates between taking a record and letting the view paint, pause and answer input,
 * so Stop or Close can arrive while it is still looping. Its outcome then feeds EndMessages and
 * EmptyText, which choose what the user is told.
 */
#include "app/core/ScanSession.h"

#include "os/Utf16.h"
#include "recovery/ClaimMap.h"

namespace app {

namespace {

recovery::ScanOptions Options() {
    // The plain rule for what is listed; the folders only for the tool tip.
    recovery::ScanOptions options;
    options.paths = true;
    return options;
}

}  // namespace

// text_ is kept as a reference, so the DialogText must outlive the session.
ScanSession::ScanSession(ntfs::VolumeReader& volume, std::u16string_view filter, const DialogText& text,
                         recovery::ClaimMap* claims)
    : scanner_(volume, filter, nullptr, Options()), text_(text) {
    if (claims != nullptr) scanner_.CollectClaims(claims);
}

// With n = 25, record 0 gives 5, record 5 gives 0 and record 6 gives 9. If the low 32 bits of the
// difference reach 2^31, the signed value is negative and the result is 0 or below.
int ScanSession::ProgressPosition(std::uint64_t n, std::uint64_t r) {
    const auto difference = static_cast<std::int32_t>(static_cast<std::uint32_t>(n) - static_cast<std::uint32_t>(r));
    return difference % 10;
}

// A recoverable value below 0 means that there is no percentage to show. Otherwise a size of 4096
// and a value of 75 give "4096 bytes, 75% of its clusters still free"; the % after the placeholder
// is plain text.
std::string ScanSession::RowToolTip(const recovery::ScanRow& row) const {
    std::string state;
    if (!row.size.has_value())
        state = text_.Pick("No data stream", "Nessun flusso di dati");
    else if (row.recoverable < 0)
        state = DialogText::Arg(text_.Pick("%1 bytes", "%1 byte"), *row.size);
    else
        state = DialogText::Arg(DialogText::Arg(text_.Pick("%1 bytes, %2% of its clusters still free",
                                                           "%1 byte, %2% dei cluster ancora liberi"),
                                                *row.size),
                                static_cast<std::uint64_t>(row.recoverable));
    // A size its record cannot back is shown as stated, with the reason.
    if (row.damaged != recovery::Reason::None) state += " (" + text_.Reason(row.damaged, 0) + ")";
    // Long names are cut in the list: the tip gives the whole name and where it lay.
    const std::string where = DialogText::Arg(
        row.orphan ? text_.Pick("Folder lost: %1", "Cartella perduta: %1") : text_.Pick("Path: %1", "Percorso: %1"),
        os::Utf16::ToUtf8(row.path));
    return os::Utf16::ToUtf8(row.name) + "\n" + where + "\n" + state;
}

ScanOutcome ScanSession::Run(ScanView& view, const bool& stopRequested) {
    ScanOutcome outcome;
    for (;;) {
        // Taken before Next moves on, so that the bar shows the record this pass dealt with.
        const ntfs::RecordNumber r = scanner_.Current();
        recovery::ScanRow row;
        const recovery::Scanner::Step step = scanner_.Next(row);
        if (step == recovery::Scanner::Step::End) break;
        // Neither this case nor an unreadable record is paced, so the Stop flag is not read until
        // a later record gets through to the end of the loop.
        if (step == recovery::Scanner::Step::Skipped) continue;
        if (step == recovery::Scanner::Step::Unreadable) {
            ++outcome.unreadable;
            continue;
        }
        if (step == recovery::Scanner::Step::Listed) {
            view.AddRow(outcome.found, row, RowToolTip(row));
            ++outcome.found;
            view.ShowTotal(outcome.found);
            // The row is already in the list when the limit is tested, so the message appears with
            // 65001 rows.
            if (outcome.found > kRowLimit) {
                view.Message(text_.TooMany());
                outcome.tooMany = true;
                break;
            }
        }
        view.SetProgressPos(ProgressPosition(scanner_.RecordCount(), r));
        view.PaintPending();
        view.Sleep(kPace);
        // The flag is read before input is taken: a Stop pressed in the pump below takes effect
        // after the next paced record.
        if (stopRequested) {
            outcome.stopped = true;
            break;
        }
        if (view.PumpPendingMessages() == 0) {
            outcome.closed = true;
            break;
        }
    }
    return outcome;
}

std::vector<std::string> ScanSession::EndMessages(const ScanOutcome& outcome) const {
    std::vector<std::string> messages;
    // tooMany has no line here, because Run shows that message itself.
    if (outcome.stopped)
        messages.push_back(DialogText::Arg(
            text_.Pick("The search was stopped: %1 files listed.", "Ricerca interrotta: %1 file elencati."),
            static_cast<std::uint64_t>(outcome.found)));
    if (outcome.unreadable > 0)
        messages.push_back(DialogText::Arg(
            text_.Pick("%1 records could not be read from the drive; deleted files among them are not listed.",
                       "%1 record non si possono leggere dall'unità; i file eliminati tra questi non sono elencati."),
            outcome.unreadable));
    return messages;
}

std::string ScanSession::EmptyText(const ScanOutcome& outcome) const {
    if (outcome.stopped || outcome.found > 0) return {};
    return text_.Pick("No deleted file matches the filter.", "Nessun file cancellato corrisponde al filtro.");
}

}  // namespace app
