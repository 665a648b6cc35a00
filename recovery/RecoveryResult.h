#pragma once

#include "ntfs/Layout.h"
#include "recovery/Reason.h"
#include "recovery/ScanRow.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace recovery {

// What became of one file.
struct RecoveryResult {
    enum class Outcome {
        Recovered,   // every byte came back
        Incomplete,  // written, but some bytes are zeros or missing; see reason and the counts
        Failed,      // nothing usable was written; see reason
    };
    Outcome outcome = Outcome::Failed;
    std::string fileName;           // the name created in the folder (UTF-8); empty when none was
    std::uint64_t size = 0;         // bytes of the stream, as its record states
    std::uint64_t copied = 0;       // bytes written: size, unless the record is damaged
    std::uint64_t zeroFilled = 0;   // bytes written as zeros in place of data: unreadable + overwritten
    std::uint64_t unreadable = 0;   // bytes that could not be read
    std::uint64_t overwritten = 0;  // bytes in clusters that another file holds now
    ntfs::RecordNumber overwrittenBy = ntfs::noRecord;  // the deleted file that took them, when one did
    bool unchecked = false;        // $Bitmap could not be read over some clusters: whether they were reused is unknown
    bool notRead = false;          // some unreadable bytes lie where the disk's imager read nothing
    Reason damage = Reason::None;  // the record's sizes cannot be right: only `copied` bytes were written
    Reason reason = Reason::None;  // why it failed, or the first cause of an incomplete copy
    int error = 0;                 // errno, for CreateFailed, WriteFailed and WriteBackFailed
    // Every byte came back as read, all of it zeros, from clusters its record says held data:
    // what TRIM leaves of a deleted file on an SSD. Set for recovered files only.
    bool zeroed = false;
    std::uint16_t sequence = 0;                               // of the record copied
    std::vector<std::pair<std::string, std::string>> hashes;  // ("sha256", hex digits), as SetHashes asks
    std::vector<ByteRun> runs;                                // with SetByteRuns: where the bytes came from
    // Batch write-back only: written, but neither named nor known to be on the target's storage
    // until Recoverer::Settle says what became of it.
    bool pending = false;
};

}  // namespace recovery
