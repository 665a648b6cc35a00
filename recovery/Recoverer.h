#pragma once

#include "ntfs/Layout.h"
#include "recovery/ClaimMap.h"
#include "recovery/Reason.h"
#include "recovery/StreamCopier.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ntfs {
class VolumeReader;
}
namespace os {
class OutputFolder;
}

namespace recovery {

// What became of one file.
struct RecoveryResult {
    enum class Outcome {
        Recovered,   // every byte came back
        Incomplete,  // written, but some bytes are zeros or missing; see reason and the counts
        Failed,      // nothing usable was written; see reason
    };
    Outcome outcome = Outcome::Failed;
    std::string fileName;          // the name created in the folder (UTF-8); empty when none was
    std::uint64_t size = 0;        // bytes of the stream, as its record states
    std::uint64_t copied = 0;      // bytes written: size, unless the record is damaged
    std::uint64_t zeroFilled = 0;  // bytes written as zeros in place of data: unreadable + overwritten
    std::uint64_t unreadable = 0;  // bytes that could not be read
    std::uint64_t overwritten = 0; // bytes in clusters that another file holds now
    ntfs::RecordNumber overwrittenBy = ntfs::noRecord;  // the deleted file that took them, when one did
    Reason damage = Reason::None;  // the record's sizes cannot be right: only `copied` bytes were written
    Reason reason = Reason::None;  // why it failed, or the first cause of an incomplete copy
    int error = 0;                 // errno, for CreateFailed and WriteFailed
};

// Copies deleted files' contents out of a volume into a folder. Every file gets a new name in
// the folder: nothing there is overwritten, and a name taken already gets a numbered variant.
class Recoverer {
public:
    // Opens the scanned volume afresh; null when it cannot be opened.
    using OpenVolume = std::function<std::unique_ptr<ntfs::VolumeReader>()>;

    // Each file is read through a volume opened afresh for it, so that nothing read for one
    // file can stand in for the disk's present state; `reopenForEachFile` false keeps the first
    // volume for every file, for batches where opening is a large share of the work.
    Recoverer(OpenVolume openVolume, os::OutputFolder& folder, bool reopenForEachFile = true);
    ~Recoverer();

    // Recovers record `record`, listed by a scan under `name`. The record must still be deleted
    // and still carry that name. The new file takes the stored modification time.
    RecoveryResult Recover(ntfs::RecordNumber record, std::u16string_view name,
                           const StreamCopier::Progress& progress = {});

    // Clusters that deleted files claim, found by a scan of the whole volume (resolved); files
    // that lost clusters to a later deleted file get zeros there. Null forgets them.
    void SetClaims(const ClaimMap* claims) { claims_ = claims; }

    // A file name for the stored name that lies directly inside a folder: UTF-8, no '/' or NUL,
    // not "." or "..", at most 255 bytes.
    static std::string SafeFileName(std::u16string_view stored);

private:
    OpenVolume openVolume_;
    os::OutputFolder& folder_;
    bool reopenForEachFile_;
    std::unique_ptr<ntfs::VolumeReader> kept_;
    const ClaimMap* claims_ = nullptr;
};

}  // namespace recovery
