#pragma once

#include "recovery/Recoverer.h"
#include "recovery/ScanRow.h"
#include "recovery/Scanner.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace ntfs {
class VolumeReader;
}
namespace os {
class OutputFolder;
}

namespace recovery {

class RecoveryPlan;

// Recovers every deleted file a filter lists, on several workers. The records are taken in chunks
// (as a parallel scan takes them); a worker scans its chunk, the calling thread settles the
// names of the chunk's files in record order with the plan, and the worker then copies them
// through the same volume, so the chunk's records are read from the volume once. Results come
// back on the calling thread in record order, as one worker's would, and only a few chunks are
// in flight at a time, so memory stays bounded however large the volume.
class RecoveryPool {
public:
    // Opens the volume once more; null when it cannot be opened.
    using OpenVolume = std::function<std::unique_ptr<ntfs::VolumeReader>()>;
    // Sets up a worker's recoverer before its first file (claims, for instance).
    using Configure = std::function<void(Recoverer& recoverer)>;
    // On the calling thread, in record order: a listed file, where it went and what became of it.
    using Report = std::function<void(const ScanRow& row, const RecoveryPlace& place, const RecoveryResult& result)>;
    // On the calling thread, in record order: a record that could not be read.
    using Unreadable = std::function<void(ntfs::RecordNumber record)>;
    // On the calling thread after each chunk: records examined so far of the total.
    using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;
    // Asked on the workers between pieces and files: true stops the run. Files already done are
    // reported; one cut short comes back Stopped.
    using StopRequested = std::function<bool()>;

    struct Options {
        unsigned workers = 1;
        // Each chunk's files are copied in the order of their first clusters instead of record
        // order, for one worker on a disk whose seeks cost more than its transfers.
        bool diskOrder = false;
        std::uint64_t chunk = 1024;  // records
        ScanOptions scan;            // what the scan lists (paths, streams, compressed files)
        bool keepFolders = false;    // each file goes into its folder's copy beneath the output folder
    };

    // Workers for `requested` (0: one per core, at most 16) on a source that is `rotational`:
    // one there, unless asked for more.
    static unsigned Workers(unsigned requested, bool rotational);

    // False when a worker could not open the volume or the folder's copy (the run stops then).
    static bool Run(const OpenVolume& open, const os::OutputFolder& folder, std::u16string_view filterText,
                    RecoveryPlan& plan, const Options& options, const Configure& configure, const Report& report,
                    const Unreadable& unreadable, const Progress& progress, const StopRequested& stop);
};

}  // namespace recovery
