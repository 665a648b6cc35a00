#pragma once

#include "recovery/Recoverer.h"
#include "recovery/ScanRow.h"
#include "recovery/Scanner.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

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
// through the same volume, keeping the chunk's records as the scan read them. Results come back
// on the calling thread in record order, as one worker's would, and only a few chunks are in
// flight at a time, so memory stays bounded however large the volume.
class RecoveryPool {
public:
    // Opens the volume once more; null when it cannot be opened.
    using OpenVolume = std::function<std::unique_ptr<ntfs::VolumeReader>()>;

    // What the pool tells its caller, and asks it.
    class Listener {
    public:
        virtual ~Listener() = default;
        // On each worker before its first file: sets up its recoverer (claims, for instance).
        virtual void Configure(Recoverer& recoverer) { (void)recoverer; }
        // On the calling thread, in record order: a listed file, where it went and what became of it.
        virtual void Report(const ScanRow& row, const RecoveryPlace& place, const RecoveryResult& result) = 0;
        // On the calling thread, in record order: a record that could not be read; `headerless`
        // when it reads but has no valid header though $MFT's bitmap has it in use.
        virtual void Unreadable(ntfs::RecordNumber record, bool headerless) {
            (void)record;
            (void)headerless;
        }
        // On the calling thread after each chunk: records examined so far of the total.
        virtual void Progress(std::uint64_t done, std::uint64_t total) {
            (void)done;
            (void)total;
        }
        // Asked on any thread between pieces and files: true stops the run. Files already done
        // are reported; one cut short comes back Stopped.
        virtual bool StopRequested() { return false; }
    };

    struct Options {
        unsigned workers = 1;
        // For a disk whose seeks cost more than its transfers: one thread reads each chunk's
        // files into the system's cache in the order of their first clusters, and the workers
        // copy them in that order behind it (at once, a file already in the cache).
        bool diskOrder = false;
        std::uint64_t chunk = 1024;  // records
        ScanOptions scan;            // what the scan lists (paths, streams, compressed files)
        bool keepFolders = false;    // each file goes into its folder's copy beneath the output folder
    };

    // Workers for `requested`: itself (at most 64), or for 0 one per core (at most 16).
    static unsigned Workers(unsigned requested);
    // Records a chunk holds in disk order: the more files are sorted together, the fewer seeks.
    static constexpr std::uint64_t diskOrderChunk = std::uint64_t{4} * 1024;

    // False when a worker could not open the volume or the folder's copy (the run stops then).
    static bool Run(const OpenVolume& open, const os::OutputFolder& folder, std::u16string_view filterText,
                    RecoveryPlan& plan, const Options& options, Listener& listener);
};

}  // namespace recovery
