#pragma once

#include "ntfs/Layout.h"
#include "os/OutputFolder.h"
#include "recovery/ClaimMap.h"
#include "recovery/ClusterBitmap.h"
#include "os/ContentDigest.h"
#include "recovery/GroupFlush.h"
#include "recovery/OutputTree.h"
#include "recovery/Reason.h"
#include "recovery/ScanRow.h"
#include "recovery/StreamCopier.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ntfs {
class VolumeReader;
}
namespace recovery {

class OlderGeneration;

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

// Where a recovered file goes and which of its streams it takes.
struct RecoveryPlace {
    // The file's folder on the volume ("/a/b"), made again beneath the output folder; "" puts
    // the file straight into the output folder.
    std::u16string folder;
    // A named data stream, "" for the unnamed one. Where the target keeps named streams it
    // becomes one of the file recovered from the same record just before it (in the same batch),
    // "name:stream"; otherwise a plain file of that name (os::StreamPlacement).
    std::u16string stream;
    // The record's sequence number when a scan listed it: a record freed and used again since
    // (a different number) is refused. None checks nothing.
    std::optional<std::uint16_t> sequence = std::nullopt;
    // A record found outside $MFT, of an older generation of the volume (DeepScan): read through
    // that generation's volumes, in its cluster size, and held against its claims; it may have
    // been live in its generation. Its bytes must be given (RecoverAs's `storedRecord`).
    OlderGeneration* older = nullptr;
    std::uint32_t clusterSize = 0;  // of the older generation's record, with `older`
};

// Copies deleted files' contents out of a volume into a folder. Every file gets a new name in
// the folder: nothing there is overwritten, and a name taken already gets a numbered variant.
// A file is written without a name where the file system allows (O_TMPFILE) and named only once
// it is whole, so a stop or a crash never leaves part of a file under its name; elsewhere a file
// that cannot be finished is removed. A file counts as recovered only once its bytes are on the
// target's storage: one whose write-back fails is removed and reported failed.
class Recoverer {
public:
    // Opens the scanned volume afresh; null when it cannot be opened.
    using OpenVolume = std::function<std::unique_ptr<ntfs::VolumeReader>()>;

    // How a file's bytes are brought to storage before it counts.
    enum class WriteBack {
        EachFile,  // fdatasync before Recover returns: simple, but a disk's flush per file
        Batch,     // Recover leaves the file pending; Settle flushes the disk once where the file
                   // system allows, then asks each file for its own write-back error (elsewhere it
                   // starts the writing of the whole batch, then gives each file its fdatasync)
    };

    // Each file is read through a volume opened afresh for it, so that nothing read for one
    // file can stand in for the disk's present state; `reopenForEachFile` false keeps the first
    // volume for every file, for batches where opening is a large share of the work.
    Recoverer(OpenVolume openVolume, os::OutputFolder& folder, bool reopenForEachFile = true,
              WriteBack writeBack = WriteBack::EachFile);
    ~Recoverer();  // settles files still pending, removing those that failed (no one hears of them)

    // Recovers record `record`, listed by a scan under `name`. The record must still be deleted
    // and still carry that name. The new file takes the stored modification time. Progress
    // returning false stops the copy after the current piece: the file is dropped (Stopped).
    RecoveryResult Recover(ntfs::RecordNumber record, std::u16string_view name,
                           const StreamCopier::Progress& progress = {}, const RecoveryPlace& place = {});
    // The same, the file taking `fileName` in its folder (numbered only if that is taken by now),
    // as a RecoveryPlan settled it; an empty `fileName` takes the stored name, as Recover does.
    // `storedRecord`, when given, is the record as a scan read it from the volume just now (see
    // FileRecordReader::OpenStream), so it is not read again.
    RecoveryResult RecoverAs(ntfs::RecordNumber record, std::u16string_view name, const std::string& fileName,
                             const StreamCopier::Progress& progress = {}, const RecoveryPlace& place = {},
                             const std::uint8_t* storedRecord = nullptr);

    // Clusters that deleted files claim, found by a scan of the whole volume (resolved); files
    // that lost clusters to a later deleted file get zeros there. Null forgets them.
    void SetClaims(const ClaimMap* claims) { claims_ = claims; }
    // $Bitmap, read on first use and kept for the recoverer's life (a run): recoverers on several
    // threads can share one. Null goes back to the recoverer's own.
    void ShareBitmap(ClusterBitmap* bitmap) { bitmap_ = bitmap; }
    // Flushes of the output folder's file system shared with recoverers on other threads (see
    // GroupFlush); null flushes for this recoverer alone.
    void ShareFlush(GroupFlush* flush) { flush_ = flush; }
    // Hashes each file's bytes as they are copied (RecoveryResult::hashes).
    void SetHashes(std::vector<os::ContentDigest::Kind> kinds) { hashes_ = std::move(kinds); }
    // Gives each result the byte runs of the stream it copied.
    void SetByteRuns(bool on) { byteRuns_ = on; }

    // Batch: true when enough files or bytes wait that Settle (or Submit) should run now.
    bool SettleDue() const;
    // Batch: names the pending files, brings them to storage and closes them. Returns their
    // final results in the order Recover gave them (pending cleared), after those of batches
    // submitted and not yet collected; a file whose write-back failed is removed and comes back
    // Failed with WriteBackFailed and its errno.
    std::vector<RecoveryResult> Settle();
    // Batch: Settle in two halves. Submit names the pending files and, where the shared flush
    // (ShareFlush) brings them to storage, asks for it and returns without waiting, the files
    // still open; elsewhere it settles them at once. Collect gives the results of the batch
    // submitted first and not collected yet, as Settle would have, waiting for its flush; empty
    // when none is left. Between the two the next batch can be copied while the flush runs.
    void Submit();
    std::vector<RecoveryResult> Collect();
    // True when a batch is submitted and Collect would not wait for it.
    bool Collectable() const;

    // Batch limits: files open at once, and bytes written but not flushed.
    static constexpr std::size_t batchFiles = 128;
    static constexpr std::uint64_t batchBytes = 256ull << 20;
    // Files open at once where one flush of the file system settles a batch (Flush::Together).
    // There the flushes set the pace: into ext4 on a loop device, 64 flushes of 27 ms each took
    // up the whole run of 25,878 files in batches of 128; batches of 512 made it 12 % faster.
    static constexpr std::size_t flushedBatchFiles = 512;

    // Holds at most about `descriptors` descriptors open at once, for a run on many threads under
    // a low limit: fewer files wait for each flush and fewer folders stay open. At least one of
    // each is allowed, whatever `descriptors` says. `batches`: how many batches the caller holds
    // open at once, submitted and uncollected or being filled.
    void LimitOpenFiles(std::size_t descriptors, std::size_t batches = 1);

private:
    struct Pending {
        std::unique_ptr<os::OutputFile> file;
        std::string wantedName;
        RecoveryResult result;
        os::OutputFolder* folder;                // where it gets its name
        std::shared_ptr<os::OutputFolder> keep;  // holds that folder open
        ntfs::RecordNumber record = ntfs::noRecord;
        bool unnamedStream = true;  // the record's data, not one of its named streams
    };
    // The named stream `stream` of the file being made for record `number` in `folder`, where
    // StreamPlacement says it goes there (see RecoveryPlace); null otherwise.
    std::unique_ptr<os::OutputFile> StreamOfPending(ntfs::RecordNumber number, os::OutputFolder& folder,
                                                    std::u16string_view stream);
    // Names the file (if it has no name yet), gets it to storage when `sync`, and closes it;
    // on failure the file is removed and `result` says why.
    void Finish(Pending& pending, bool sync);
    // Gives each pending file without a name its name; a file that cannot have it is removed
    // and failed.
    void NamePending();
    // How the pending files still open can be brought to storage: one flush, or none, only where
    // they all lie on one file system that allows it; EachFile otherwise.
    os::OutputFolder::Flush PendingFlush() const;
    // Brings the pending files to storage with one flush of their file system (Flush::Together),
    // then removes and fails those whose own data could not be written. False when the flush
    // failed: each file left open needs its own fdatasync then.
    bool FlushTogether();
    // After a flush that covered `files`: removes and fails each whose own write-back failed.
    void CheckWriteBacks(std::vector<Pending>& files);
    // Finishes each file still open (with its own fdatasync when `eachOwnSync`); their results.
    std::vector<RecoveryResult> FinishAll(std::vector<Pending>& files, bool eachOwnSync);
    static const Pending* FirstOpen(const std::vector<Pending>& files);
    // Files submitted together: waiting for the shared flush, or settled already.
    struct SubmittedBatch {
        std::vector<Pending> files;
        GroupFlush::Ticket ticket;
        bool flushing = false;
        std::vector<RecoveryResult> results;  // when settled at once
    };
    // Files a batch holds into `folder` when descriptors are plenty.
    static std::size_t DefaultBatchFiles(const os::OutputFolder& folder);

    OpenVolume openVolume_;
    os::OutputFolder& folder_;
    OutputTree tree_;  // the folders beneath folder_
    bool reopenForEachFile_;
    WriteBack writeBack_;
    std::unique_ptr<ntfs::VolumeReader> kept_;
    const ClaimMap* claims_ = nullptr;
    ClusterBitmap ownBitmap_;  // read once, not for every file
    ClusterBitmap* bitmap_ = nullptr;
    std::vector<Pending> pending_;
    std::deque<SubmittedBatch> submitted_;
    std::uint64_t pendingBytes_ = 0;
    GroupFlush* flush_ = nullptr;
    std::size_t batchFiles_;  // batchFiles, or flushedBatchFiles, as the output folder is flushed
    std::vector<os::ContentDigest::Kind> hashes_;
    bool byteRuns_ = false;
};

}  // namespace recovery
