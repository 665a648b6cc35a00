#pragma once

#include "ntfs/Layout.h"
#include "os/OutputFile.h"
#include "os/OutputFolder.h"
#include "recovery/GroupFlush.h"
#include "recovery/RecoveryResult.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace recovery {

// Recovered files on their way to the target's storage. A file is named once it is whole (or with
// its batch, where other threads are naming files in its folder), and counts only once its bytes
// are on storage: files wait in batches, each brought there with one
// flush of its file system where that allows, else with a write-back started for every file and
// then each file's own fdatasync. A file whose write-back fails is removed and comes back
// Failed (WriteBackFailed).
class WriteBackQueue {
public:
    // A file written whole, with what Recover found, to be named and brought to storage.
    struct File {
        std::unique_ptr<os::OutputFile> file;
        std::string wantedName;  // numbered only if it is taken by now
        RecoveryResult result;
        os::OutputFolder* folder;                // where it gets its name
        std::shared_ptr<os::OutputFolder> keep;  // holds that folder open
        ntfs::RecordNumber record = ntfs::noRecord;
        bool unnamedStream = true;  // the record's data, not one of its named streams
    };

    // Files beneath `root` (the output folder), whose results name them from there.
    explicit WriteBackQueue(os::OutputFolder& root);
    ~WriteBackQueue();  // settles files still waiting, removing those that failed (no one hears of them)
    WriteBackQueue(const WriteBackQueue&) = delete;
    WriteBackQueue& operator=(const WriteBackQueue&) = delete;

    // Names the file, brings it to storage and closes it at once: its final result.
    RecoveryResult Finish(File file);
    // Names the file, or leaves it to be named with its batch, and lets it wait for the batch's
    // flush: its result, pending, unless the name could not be given (then Failed, and the file
    // removed). `bytes` written to it.
    RecoveryResult Add(File file, std::uint64_t bytes);

    // The file of record `record`'s data waiting in `folder`, still open and without a name, that
    // its named streams may go into; null when there is none.
    os::OutputFile* BeingMade(ntfs::RecordNumber record, const os::OutputFolder& folder) const;
    // Flushes of the output folder's file system shared with queues on other threads (see
    // GroupFlush); null flushes for this queue alone.
    void ShareFlush(GroupFlush* flush) { flush_ = flush; }

    // True when enough files or bytes wait that Submit should run now.
    bool Due() const { return waiting_.size() >= batchFiles_ || waitingBytes_ >= batchBytes; }
    // Starts bringing the waiting files to storage as one batch: where the shared flush serves
    // them, it asks for it and returns without waiting, the files still open; elsewhere it
    // settles them at once.
    void Submit();
    // The results of the batch submitted first and not collected yet, in the order the files
    // came, waiting for its flush; empty when none is left.
    std::vector<RecoveryResult> Collect();
    // True when a batch is submitted and Collect would not wait for it.
    bool Collectable() const;
    // Submit, then Collect every batch: their results, one after the other.
    std::vector<RecoveryResult> Settle();

    // Holds at most about `descriptors` descriptors open at once, files and the folders they keep
    // open, for `batches` batches held at once (submitted and uncollected, or being filled).
    // Returns the share of `openFolders` folders the caller may keep open beside them. At least
    // one of each is allowed, whatever `descriptors` says.
    std::size_t LimitOpenFiles(std::size_t descriptors, std::size_t batches, std::size_t openFolders);
    // The descriptors the queue of a run with `batches` batches and `openFolders` folders kept
    // open at once would use at most.
    static std::size_t DescriptorsWanted(std::size_t batches, std::size_t openFolders);

    // Batch limits: files open at once, and bytes written but not flushed.
    static constexpr std::size_t batchFiles = 128;
    static constexpr std::uint64_t batchBytes = 256ull << 20;
    // Files open at once where one flush of the file system settles a batch (Flush::Together):
    // there the flushes set the pace, and larger batches make fewer of them.
    static constexpr std::size_t flushedBatchFiles = 512;

private:
    // Files submitted together: waiting for the shared flush, or settled already.
    struct Batch {
        std::vector<File> files;
        GroupFlush::Ticket ticket;
        bool flushing = false;
        std::vector<RecoveryResult> results;  // when settled at once
    };

    // Gives the file its name, if it has none yet; false (the file removed, the result failed)
    // when it cannot have it.
    bool Name(File& file);
    // Names the waiting files that have no name yet, a folder's files together.
    void NameWaiting();
    // Names the file (if need be), gets it to storage when `sync`, and closes it; on failure the
    // file is removed and its result says why.
    void Close(File& file, bool sync);
    // How the waiting files still open can be brought to storage: one flush, or none, only where
    // they all lie on one file system that allows it; EachFile otherwise.
    os::OutputFolder::Flush WaitingFlush() const;
    // Brings the waiting files to storage with one flush of their file system (Flush::Together),
    // then removes and fails those whose own data could not be written. False when the flush
    // failed: each file left open needs its own fdatasync then.
    bool FlushTogether();
    // After a flush that covered `files`: removes and fails each whose own write-back failed.
    static void CheckWriteBacks(std::vector<File>& files);
    // Closes each file still open (with its own fdatasync when `eachOwnSync`); their results.
    std::vector<RecoveryResult> CloseAll(std::vector<File>& files, bool eachOwnSync);
    static const File* FirstOpen(const std::vector<File>& files);
    // Files a batch holds into `folder` when descriptors are plenty.
    static std::size_t DefaultBatchFiles(const os::OutputFolder& folder);

    os::OutputFolder& root_;
    std::vector<File> waiting_;
    std::deque<Batch> submitted_;
    std::uint64_t waitingBytes_ = 0;
    GroupFlush* flush_ = nullptr;
    std::size_t batchFiles_;  // batchFiles, or flushedBatchFiles, as the output folder is flushed
};

}  // namespace recovery
