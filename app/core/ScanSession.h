#pragma once

#include "app/core/DialogText.h"
#include "app/core/ScanView.h"
#include "recovery/Scanner.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ntfs {
class VolumeReader;
}
namespace recovery {
class ClaimMap;
}

namespace app {

// How one scan ended.
struct ScanOutcome {
    int found = 0;
    bool stopped = false;  // by Stop
    bool tooMany = false;  // past the row limit
    bool closed = false;   // the window went away underneath
    std::uint64_t unreadable = 0;
};

// One press of Search: walks the volume's records, lists the deleted files that match the filter
// in the view, and paces itself after every record whose name was tested (progress, paint, pause,
// the Stop flag, then the window's input).
class ScanSession {
public:
    static constexpr int kRowLimit = 65000;
    static constexpr std::chrono::milliseconds kPace{10};

    // `volume` must have $MFT's data. `claims`, when given, collects the deleted files' clusters.
    ScanSession(ntfs::VolumeReader& volume, std::u16string_view filter, const DialogText& text,
                recovery::ClaimMap* claims = nullptr);

    // Runs to the end of $MFT, the row limit, a stop (`stopRequested`, read after each paced
    // record) or a closed window.
    ScanOutcome Run(ScanView& view, const bool& stopRequested);

    // The bar's position for record r of n: 9 .. 0 on the low 32 bits of n - r.
    static int ProgressPosition(std::uint64_t n, std::uint64_t r);

    // The tool tip of a listed row: name, folder, size and state.
    std::string RowToolTip(const recovery::ScanRow& row) const;

    // What is said once the scan's end is shown: a stop, records that could not be read.
    std::vector<std::string> EndMessages(const ScanOutcome& outcome) const;
    // The list's text when it stays empty, or "".
    std::string EmptyText(const ScanOutcome& outcome) const;

private:
    recovery::Scanner scanner_;
    const DialogText& text_;
};

}  // namespace app
