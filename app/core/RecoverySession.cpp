/*
 * Copies the selected files one after another through a recoverer and turns the outcome into the
 * text of the closing message. Run asks the view whether to go on, copies a file, counts it and
 * adds a detail line where something needs saying. Report joins those counts and details, so it
 * takes the summary that Run returned. The view paints and takes input during the calls made to
 * it, which keeps the window alive although all the work runs in one loop.
 */
#include "app/core/RecoverySession.h"

#include "os/Utf16.h"
#include "recovery/Recoverer.h"

#include <algorithm>

namespace app {

// Once Run returns, recovered, failed and leftOut add up to the number of items: a file is either
// counted once or ends the loop.
RecoverySummary RecoverySession::Run(const std::vector<RecoveryItem>& items, RecoveryView& view) {
    RecoverySummary summary;
    const int count = static_cast<int>(items.size());
    for (int at = 0; at < count; ++at) {
        // Before each file: what the closed save dialog covered, the last file's step, input.
        if (!view.RecoveryGoesOn()) {
            // The file at hand counts too: with 5 files and a stop before the third, at is 2 and 3
            // are left out.
            summary.leftOut = count - at;
            break;
        }
        const RecoveryItem& item = items[static_cast<std::size_t>(at)];
        std::uint64_t steps = 0;
        std::uint64_t lastDone = 0;
        const recovery::RecoveryResult result =
            recoverer_.Recover(item.record, item.name, [&view, &steps, &lastDone](std::uint64_t done, std::uint64_t) {
                // Inside a file the bar moves on every 512 KiB copied, and the window answers.
                if ((done | 0x7FFFF) == (lastDone | 0x7FFFF)) {
                    lastDone = done;
                    return true;
                }
                // The OR fills the low 19 bits, so two values compare equal exactly when they lie
                // in the same 512 KiB block: 500000 and 520000 both give 524287, while 530000
                // gives 1048575 and counts as a step.
                lastDone = done;
                ++steps;
                // The position goes from 1 to 9, then 0, and round again: it shows movement, not
                // the share of the file that is done.
                view.SetProgressPos(static_cast<int>(steps % 10));
                return view.RecoveryGoesOn();
            });
        // A stop drops the file being copied: neither it nor the files after it are written.
        if (result.reason == recovery::Reason::Stopped) {
            summary.leftOut = count - at;
            break;
        }
        const std::string name = os::Utf16::ToUtf8(item.name);
        if (result.outcome == recovery::RecoveryResult::Outcome::Failed) {
            ++summary.failed;
            summary.details.push_back(
                DialogText::Arg(DialogText::Arg(text_.Pick("%1: not recovered (%2)", "%1: non recuperato (%2)"), name),
                                text_.Reason(result.reason, result.error)));
            continue;
        }
        ++summary.recovered;
        // Putting each row in front turns the ascending 2, 5, 9 into 9, 5, 2; removing rows in
        // that order leaves the indexes still to come unchanged.
        summary.copiedRows.insert(summary.copiedRows.begin(), item.row);
        if (result.outcome == recovery::RecoveryResult::Outcome::Incomplete) {
            ++summary.incomplete;
            summary.details.push_back(IncompleteDetail(result));
        } else if (result.fileName != name) {
            // A complete file gets a line only when it was saved under a name other than the one
            // listed.
            summary.details.push_back(DialogText::Arg(
                DialogText::Arg(text_.Pick("%1: saved as %2", "%1: salvato come %2"), name), result.fileName));
        }
        view.SetProgressPos(summary.recovered % 10);
        view.PaintPending();
        view.Sleep(kPace);
    }
    return summary;
}

std::string RecoverySession::Report(const RecoverySummary& summary, std::string_view folder, bool stopped) const {
    std::string text = text_.Recovered(summary.recovered);
    // The save dialog names a file: say which folder that meant.
    text += "\n" + DialogText::Arg(text_.Pick("Folder: %1", "Cartella: %1"), folder);
    if (summary.incomplete > 0)
        text += "\n" + DialogText::Arg(text_.Pick("%1 of them incomplete.", "%1 di questi incompleti."),
                                       static_cast<std::uint64_t>(summary.incomplete));
    if (summary.failed > 0)
        text += "\n" + DialogText::Arg(text_.Pick("%1 files could not be recovered.", "%1 file non recuperati."),
                                       static_cast<std::uint64_t>(summary.failed));
    if (stopped && summary.leftOut > 0)
        text += "\n" + DialogText::Arg(text_.Pick("Stopped: %1 of the selected files were left out.",
                                                  "Interrotto: %1 dei file selezionati sono stati tralasciati."),
                                       static_cast<std::uint64_t>(summary.leftOut));
    // With 12 details, 10 lines are shown and the ellipsis stands for the other two.
    const std::size_t shown = std::min<std::size_t>(summary.details.size(), kShownDetails);
    for (std::size_t i = 0; i < shown; ++i) text += "\n" + summary.details[i];
    if (summary.details.size() > shown) text += "\n…";
    return text;
}

// "C:\out\a.txt" gives "C:\out" and "D:\a.txt" gives "D:"; a path without the separator gives an
// empty string.
std::string RecoverySession::TargetFolder(std::string_view path, char separator) {
    const std::size_t at = path.rfind(separator);
    return at == std::string_view::npos ? std::string() : std::string(path.substr(0, at));
}

// The first cause that applies picks the sentence: damage, then the record that took the clusters,
// then the zeroed bytes alone. The Arg calls run from the inside out, so the values stand in the
// order of the numbers in the text.
std::string RecoverySession::IncompleteDetail(const recovery::RecoveryResult& result) const {
    const std::string& savedName = result.fileName;
    const std::string why = text_.Reason(result.reason, result.error);
    using DT = DialogText;
    if (result.damage != recovery::Reason::None)
        return DT::Arg(DT::Arg(DT::Arg(DT::Arg(text_.Pick("%1: incomplete (%2), %3 of %4 bytes copied",
                                                          "%1: incompleto (%2), %3 di %4 byte copiati"),
                                               savedName),
                                       why),
                               result.copied),
                       result.size);
    if (result.overwrittenBy != ntfs::noRecord)
        return DT::Arg(DT::Arg(DT::Arg(DT::Arg(text_.Pick("%1: incomplete (%2: record %3), %4 bytes filled with zeros",
                                                          "%1: incompleto (%2: record %3), %4 byte riempiti di zeri"),
                                               savedName),
                                       why),
                               result.overwrittenBy),
                       result.zeroFilled);
    // Nothing was zeroed when only $Bitmap could not say whether the clusters were reused.
    if (result.zeroFilled == 0)
        return DT::Arg(DT::Arg(text_.Pick("%1: incomplete (%2)", "%1: incompleto (%2)"), savedName), why);
    return DT::Arg(DT::Arg(DT::Arg(text_.Pick("%1: incomplete (%2), %3 bytes filled with zeros",
                                              "%1: incompleto (%2), %3 byte riempiti di zeri"),
                                   savedName),
                           why),
                   result.zeroFilled);
}

}  // namespace app
