#include "recovery/WriteBackQueue.h"

#include <algorithm>
#include <functional>
#include <mutex>

namespace recovery {

namespace {

// `result` turned into a failure whose file was removed; the sizes stay for the message.
void Discard(WriteBackQueue::File& f, Reason reason, int error) {
    int ignored = 0;
    f.file->Remove(&ignored);
    RecoveryResult& result = f.result;
    result.outcome = RecoveryResult::Outcome::Failed;
    result.reason = reason;
    result.error = error;
    result.fileName.clear();
    result.pending = false;
}

}  // namespace

WriteBackQueue::WriteBackQueue(os::OutputFolder& root) : root_(root), batchFiles_(DefaultBatchFiles(root)) {}

WriteBackQueue::~WriteBackQueue() { Settle(); }

std::size_t WriteBackQueue::DefaultBatchFiles(const os::OutputFolder& folder) {
    return folder.FlushKind() == os::OutputFolder::Flush::Together ? flushedBatchFiles : batchFiles;
}

RecoveryResult WriteBackQueue::Finish(File file) {
    Close(file, true);
    return file.result;
}

RecoveryResult WriteBackQueue::Add(File file, std::uint64_t bytes) {
    // Named as soon as it is whole, unless another thread is naming files in its folder now: then
    // with its batch, in one turn of the folder's lock, so that threads writing into one folder
    // do not queue for its lock file after file. Where files keep named streams, a file waits for
    // its batch, so that its streams can go into it before it has a name.
    if (!file.file->Name().empty() || file.folder->NamedStreams()) {
    } else if (std::unique_lock<std::mutex> naming = file.folder->TryLockNaming(); naming.owns_lock()) {
        int error = 0;
        if (!file.folder->LinkWithFreeName(*file.file, file.wantedName, &error)) {
            naming.unlock();
            Discard(file, Reason::CreateFailed, error);
            return file.result;
        }
    }
    file.result.pending = true;
    waiting_.push_back(std::move(file));
    waitingBytes_ += bytes;
    return waiting_.back().result;
}

os::OutputFile* WriteBackQueue::BeingMade(ntfs::RecordNumber record, const os::OutputFolder& folder) const {
    for (auto f = waiting_.rbegin(); f != waiting_.rend(); ++f)
        if (f->record == record && f->unnamedStream && f->folder == &folder)
            return f->file->IsOpen() && f->file->Name().empty() ? f->file.get() : nullptr;
    return nullptr;
}

bool WriteBackQueue::Name(File& f) {
    if (!f.file->Name().empty()) return true;
    int error = 0;
    std::unique_lock<std::mutex> naming = f.folder->LockNaming();
    if (f.folder->LinkWithFreeName(*f.file, f.wantedName, &error)) return true;
    naming.unlock();
    Discard(f, Reason::CreateFailed, error);
    return false;
}

void WriteBackQueue::Close(File& f, bool sync) {
    f.result.pending = false;
    if (!Name(f)) return;
    // Said from the output folder: "a/b/name" when the file went into a folder made for it.
    f.result.fileName =
        f.folder == &root_ ? f.file->Name() : f.folder->Path().substr(root_.Path().size() + 1) + "/" + f.file->Name();
    // A write-back error (EIO, or ENOSPC found late) shows here or at close, not at write().
    int error = 0;
    if (sync && !f.file->Sync(&error)) return Discard(f, Reason::WriteBackFailed, error);
    if (!f.file->Close(&error)) return Discard(f, Reason::WriteBackFailed, error);
}

os::OutputFolder::Flush WriteBackQueue::WaitingFlush() const {
    // One flush serves only a batch that lies on one file system.
    const os::OutputFolder* first = nullptr;
    for (const File& f : waiting_) {
        if (!f.file->IsOpen()) continue;
        if (!first) first = f.folder;
        if (f.folder->FlushKind() != first->FlushKind() || f.folder->DeviceId() != first->DeviceId())
            return os::OutputFolder::Flush::EachFile;
    }
    return first ? first->FlushKind() : os::OutputFolder::Flush::Nothing;
}

const WriteBackQueue::File* WriteBackQueue::FirstOpen(const std::vector<File>& files) {
    for (const File& f : files)
        if (f.file->IsOpen()) return &f;
    return nullptr;
}

bool WriteBackQueue::FlushTogether() {
    const File* first = FirstOpen(waiting_);
    if (!first) return true;
    // syncfs reports the errors seen since the descriptor it is given was opened: the file made
    // first saw every error of this batch.
    int error = 0;
    const bool flushed = first->file->SyncFileSystem(&error);
    CheckWriteBacks(waiting_);
    return flushed;
}

void WriteBackQueue::CheckWriteBacks(std::vector<File>& files) {
    // The flush's result does not pin an error to a file, and a flush that another worker asked
    // for may have reported it already: each file's own error mark tells.
    for (File& f : files) {
        int error = 0;
        if (!f.file->IsOpen() || f.file->CheckWriteBack(&error)) continue;
        Discard(f, Reason::WriteBackFailed, error);
    }
}

std::vector<RecoveryResult> WriteBackQueue::CloseAll(std::vector<File>& files, bool eachOwnSync) {
    std::vector<RecoveryResult> results;
    results.reserve(files.size());
    for (File& f : files) {
        if (f.file->IsOpen()) Close(f, eachOwnSync);
        f.result.pending = false;
        results.push_back(f.result);
    }
    return results;
}

std::size_t WriteBackQueue::DescriptorsWanted(std::size_t batches, std::size_t openFolders) {
    // Each file of the batches open and the folder it keeps open, the folders entered, and a
    // few for the volume.
    return 2 * flushedBatchFiles * std::max<std::size_t>(batches, 1) + openFolders + 8;
}

std::size_t WriteBackQueue::LimitOpenFiles(std::size_t descriptors, std::size_t batches, std::size_t openFolders) {
    const std::size_t files = DefaultBatchFiles(root_);
    const std::size_t needed = 2 * files * std::max<std::size_t>(batches, 1) + openFolders + 8;
    const std::size_t share = std::min(descriptors, needed);
    batchFiles_ = std::max<std::size_t>(1, files * share / needed);
    return std::max<std::size_t>(1, openFolders * share / needed);
}

void WriteBackQueue::NameWaiting() {
    // Each folder's files are named in one turn of its lock (see LockNaming), in the order they
    // came: a volume's records mix the files of many folders.
    std::vector<File*> unnamed;
    for (File& f : waiting_)
        if (f.file->IsOpen() && f.file->Name().empty()) unnamed.push_back(&f);
    std::stable_sort(unnamed.begin(), unnamed.end(), [](const File* a, const File* b) {
        return std::less<const os::OutputFolder*>()(a->folder, b->folder);
    });
    std::unique_lock<std::mutex> naming;
    const os::OutputFolder* turn = nullptr;
    for (File* f : unnamed) {
        if (f->folder != turn) {
            if (naming.owns_lock()) naming.unlock();  // never two folders' locks at once
            naming = f->folder->LockNaming();
            turn = f->folder;
        }
        int error = 0;
        if (!f->folder->LinkWithFreeName(*f->file, f->wantedName, &error)) Discard(*f, Reason::CreateFailed, error);
    }
}

void WriteBackQueue::Submit() {
    Batch batch;
    if (!waiting_.empty()) {
        NameWaiting();
        // On a local disk one flush serves the whole batch and writes it in one pass; it also
        // waits for what other programs have written to that file system. Elsewhere each file's
        // writing is started, so that the disk works on the whole batch while each is synced in
        // turn.
        const os::OutputFolder::Flush flush = WaitingFlush();
        const File* first = FirstOpen(waiting_);
        if (flush == os::OutputFolder::Flush::Together && flush_ && first &&
            first->folder->DeviceId() == flush_->Folder().DeviceId()) {
            batch.ticket = flush_->Ask();
            batch.flushing = true;
            batch.files = std::move(waiting_);
        } else {
            if (flush == os::OutputFolder::Flush::EachFile)
                for (File& f : waiting_)
                    if (f.file->IsOpen()) f.file->StartWriteBack();
            const bool eachOwnSync = flush == os::OutputFolder::Flush::EachFile ||
                                     (flush == os::OutputFolder::Flush::Together && !FlushTogether());
            batch.results = CloseAll(waiting_, eachOwnSync);
        }
        waiting_.clear();
        waitingBytes_ = 0;
    }
    submitted_.push_back(std::move(batch));
}

std::vector<RecoveryResult> WriteBackQueue::Collect() {
    if (submitted_.empty()) return {};
    Batch batch = std::move(submitted_.front());
    submitted_.pop_front();
    if (!batch.flushing) return std::move(batch.results);
    // Should the flush fail, the files that are left each get their own fdatasync, which tells
    // which of them it concerns.
    int error = 0;
    const bool flushed = flush_->Wait(batch.ticket, &error);
    CheckWriteBacks(batch.files);
    return CloseAll(batch.files, !flushed);
}

bool WriteBackQueue::Collectable() const {
    return !submitted_.empty() && (!submitted_.front().flushing || flush_->Finished(submitted_.front().ticket));
}

std::vector<RecoveryResult> WriteBackQueue::Settle() {
    Submit();
    std::vector<RecoveryResult> results;
    while (!submitted_.empty()) {
        std::vector<RecoveryResult> batch = Collect();
        results.insert(results.end(), batch.begin(), batch.end());
    }
    return results;
}

}  // namespace recovery
