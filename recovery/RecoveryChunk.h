#pragma once

#include "recovery/ReadFront.h"
#include "recovery/Recoverer.h"
#include "recovery/RecoveryPlan.h"
#include "recovery/ScanRow.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace recovery {

// One chunk of records on its way through a RecoveryPool: scanned by a worker, named on the
// calling thread, copied by the same worker, reported on the calling thread.
struct RecoveryChunk {
    enum class Stage { Scanned, Named, Copied };
    Stage stage = Stage::Scanned;
    std::uint64_t index = 0;
    std::vector<ScanRow> rows;
    // Records that could not be read, with whether each is in use by $MFT's bitmap with no valid
    // header (the scan's word for it), in record order.
    std::vector<std::pair<ntfs::RecordNumber, bool>> unreadable;
    std::vector<RecoveryPlace> places;      // one per row
    std::vector<RecoveryPlan::Look> looks;  // one per row: its unnumbered name, asked ahead
    std::vector<std::string> names;         // one per row, once named
    std::vector<RecoveryResult> results;
    std::vector<std::size_t> order;  // the rows in the order their files are copied
    // The records of the rows as the scan read them, so that copying the files costs no second
    // pass over the records: row i's at storedAt[i], or none.
    std::vector<std::uint8_t> stored;
    std::vector<std::size_t> storedAt;
    static constexpr std::size_t none = ~std::size_t{0};
    // In disk order: files of `order` whose clusters are in the cache by now, and whether the
    // reader is done with the chunk (it is not reported before).
    ReadFront fetched;
    bool fetchDone = true;
};

}  // namespace recovery
