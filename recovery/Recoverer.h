#pragma once

#include "ntfs/Layout.h"
#include "os/OutputFolder.h"
#include "recovery/ClaimMap.h"
#include "recovery/ClusterBitmap.h"
#include "os/ContentDigest.h"
#include "recovery/GroupFlush.h"
#include "recovery/OutputTree.h"
#include "recovery/Reason.h"
#include "recovery/RecoveryResult.h"
#include "recovery/ScanRow.h"
#include "recovery/StreamCopier.h"
#include "recovery/WriteBackQueue.h"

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

class FileRecordReader;
class OlderGeneration;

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
    Recoverer(const Recoverer&) = delete;
    Recoverer& operator=(const Recoverer&) = delete;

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
    void ShareFlush(GroupFlush* flush) { queue_.ShareFlush(flush); }
    // Hashes each file's bytes as they are copied (RecoveryResult::hashes).
    void SetHashes(std::vector<os::ContentDigest::Kind> kinds) { hashes_ = std::move(kinds); }
    // Gives each result the byte runs of the stream it copied.
    void SetByteRuns(bool on) { byteRuns_ = on; }

    // Batch: true when enough files or bytes wait that Settle (or Submit) should run now.
    bool SettleDue() const { return queue_.Due(); }
    // Batch: brings the pending files to storage and closes them. Returns their final results in
    // the order Recover gave them (pending cleared), after those of batches submitted and not yet
    // collected; a file whose write-back failed is removed and comes back Failed with
    // WriteBackFailed and its errno.
    std::vector<RecoveryResult> Settle() { return queue_.Settle(); }
    // Batch: Settle in two halves (see WriteBackQueue): between the two the next batch can be
    // copied while the flush runs.
    void Submit() { queue_.Submit(); }
    std::vector<RecoveryResult> Collect() { return queue_.Collect(); }
    // True when a batch is submitted and Collect would not wait for it.
    bool Collectable() const { return queue_.Collectable(); }

    // Holds at most about `descriptors` descriptors open at once, for a run on many threads under
    // a low limit: fewer files wait for each flush and fewer folders stay open. At least one of
    // each is allowed, whatever `descriptors` says. `batches`: how many batches the caller holds
    // open at once, submitted and uncollected or being filled.
    void LimitOpenFiles(std::size_t descriptors, std::size_t batches = 1) {
        tree_.LimitOpen(queue_.LimitOpenFiles(descriptors, batches, OutputTree::openFolders));
    }
    // The descriptors a recoverer holds open at most, for `batches` as LimitOpenFiles takes it.
    static std::size_t DescriptorsWanted(std::size_t batches) {
        return WriteBackQueue::DescriptorsWanted(batches, OutputTree::openFolders);
    }

private:
    static std::optional<Reason> Refusal(FileRecordReader& reader, const ntfs::Attribute* stream, Reason why,
                                         std::u16string_view name, const RecoveryPlace& place);
    // The volume this file is read from: opened afresh into *fresh, or the one kept.
    ntfs::VolumeReader* VolumeForFile(std::unique_ptr<ntfs::VolumeReader>* fresh);
    // The file that the stream `stream` of record `number` goes into, in `folder`: a named stream
    // of the file being made, or a file of its own without a name yet where the folder allows.
    std::unique_ptr<os::OutputFile> MakeFile(ntfs::RecordNumber number, os::OutputFolder& folder,
                                             std::u16string_view stream, const std::string& wantedName, int* error);
    // Copies `stream` into `file`, hashing it on the way, and sets the result's sizes and counts;
    // *zeros says whether every byte read was zero.
    CopyResult CopyInto(os::OutputFile& file, ntfs::Attribute& stream, const StreamCopier::Progress& progress,
                        const std::vector<StreamCopier::Range>& overwritten, bool* zeros, RecoveryResult& result,
                        int* error) const;
    // The result's reason and outcome from what the copy found.
    static void Conclude(RecoveryResult& result, Reason overwrittenWhy);
    // The named stream `stream` of the file being made for record `number` in `folder`, where
    // StreamPlacement says it goes there (see RecoveryPlace); null otherwise.
    std::unique_ptr<os::OutputFile> StreamOfPending(ntfs::RecordNumber number, os::OutputFolder& folder,
                                                    std::u16string_view stream);
    OpenVolume openVolume_;
    OutputTree tree_;  // the folders beneath the output folder
    bool reopenForEachFile_;
    WriteBack writeBack_;
    std::unique_ptr<ntfs::VolumeReader> kept_;
    const ClaimMap* claims_ = nullptr;
    ClusterBitmap ownBitmap_;  // read once, not for every file
    ClusterBitmap* bitmap_ = nullptr;
    WriteBackQueue queue_;  // files written, on their way to storage
    std::vector<os::ContentDigest::Kind> hashes_;
    bool byteRuns_ = false;
};

}  // namespace recovery
