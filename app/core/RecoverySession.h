#pragma once

#include "app/core/DialogText.h"
#include "app/core/RecoveryView.h"
#include "ntfs/Layout.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace recovery {
class Recoverer;
struct RecoveryResult;
}  // namespace recovery

namespace app {

// One selected row: its index in the list, the record number and the name it shows.
struct RecoveryItem {
    int row = 0;
    ntfs::RecordNumber record = 0;
    std::u16string name;
};

// What one recovery did.
struct RecoverySummary {
    int recovered = 0;  // files written, incomplete ones included
    int incomplete = 0;
    int failed = 0;
    int leftOut = 0;                   // selected files a stop left out
    std::vector<int> copiedRows;       // the rows to remove, highest first
    std::vector<std::string> details;  // one line per file that needs a word
};

// One press of Recover once the folder is chosen: the selected rows in ascending order, each
// through the recoverer, paced after each file written and, inside a file, every 512 KiB.
class RecoverySession {
public:
    static constexpr std::chrono::milliseconds kPace{10};
    static constexpr int kShownDetails = 10;

    RecoverySession(recovery::Recoverer& recoverer, const DialogText& text) : recoverer_(recoverer), text_(text) {}

    // `items` in ascending row order.
    RecoverySummary Run(const std::vector<RecoveryItem>& items, RecoveryView& view);

    // The result message: the count, the folder, and what went wrong; `stopped` when the user
    // asked to stop.
    std::string Report(const RecoverySummary& summary, std::string_view folder, bool stopped) const;

    // The folder of a path the save dialog gave: everything before its last `separator`.
    static std::string TargetFolder(std::string_view path, char separator);

private:
    std::string IncompleteDetail(const recovery::RecoveryResult& result) const;

    recovery::Recoverer& recoverer_;
    const DialogText& text_;
};

}  // namespace app
