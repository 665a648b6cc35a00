#pragma once

#include "os/NativeHandle.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace os {

// A file that an OutputFolder created and that this object alone writes. Not thread-safe.
class OutputFile {
public:
    ~OutputFile();  // closes a file still open; errors are lost then, so prefer Close()
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Writes all `count` bytes, retrying partial writes and EINTR (a bounded number of times in
    // a row). On false *error holds the errno (ENOSPC, EIO, EDQUOT, EFBIG, EINTR ...) and part
    // of the data may have been written.
    bool WriteAll(const void* data, std::size_t count, int* error);

    // Extends the file by `count` zero bytes without writing them, in one step whatever the
    // count, so that a run of zeros takes no space where the file system keeps holes. Same
    // contract as WriteAll; EFBIG (or EINVAL) when the file would be larger than the file system
    // allows.
    bool WriteZeros(std::uint64_t count, int* error);

    // Sets the modification time (the access time is left alone). Call after the last write,
    // since a later write moves it to the present again.
    bool SetModificationTime(std::int64_t unixSeconds, std::uint32_t nanoseconds, int* error);

    // Forces the data to the disk (fdatasync). Costly; OutputFolder::Sync once at the end of a
    // batch is the cheaper way to learn about write-back errors.
    bool Sync(int* error);

    // Starts writing the file's data to the disk without waiting (sync_file_range), so that the
    // Sync of many files after it overlaps their writes. Errors show at Sync.
    void StartWriteBack();

    // Waits for write-back already under way (a StartWriteBack, or a flush of the file system)
    // and reports this file's own write-back error since it was made (EIO, ENOSPC found late).
    // Writes nothing itself: after a SyncFileSystem that covered the file it only asks.
    bool CheckWriteBack(int* error);

    // Flushes the whole file system the file lies on (syncfs) and reports a write-back error seen
    // there since the file was made. One call can stand for many files' Sync, which then only
    // have to report their own errors (CheckWriteBack).
    bool SyncFileSystem(int* error);

    // Closes the file and reports an error the close brings up (as some network file systems do).
    // Only the first call closes; later calls return true. A stream (OutputFolder::CreateStream)
    // whose file was removed meanwhile reports ENOENT: it went with it.
    bool Close(int* error);

    // Closes the file if open and unlinks its name, provided the name still refers to the file
    // this object created (so nothing put there since is removed). A file without a name
    // (OutputFolder::CreateUnnamed) is only closed, and is gone with that.
    bool Remove(int* error);

    // The name inside the folder, as created (it may differ from the one asked for); empty for
    // a file from OutputFolder::CreateUnnamed until it is linked.
    const std::string& Name() const { return name_; }
    std::uint64_t BytesWritten() const { return written_; }
    bool IsOpen() const;

private:
    friend class OutputFolder;
    OutputFile(std::shared_ptr<const NativeHandle> folder, NativeHandle fd, std::string name, std::uint64_t device,
               std::uint64_t inode);

    std::shared_ptr<const NativeHandle> folder_;  // the folder's descriptor, kept open while files live
    NativeHandle fd_;
    std::string name_;
    std::uint64_t device_;
    std::uint64_t inode_;
    std::uint64_t written_ = 0;
    const OutputFile* host_ = nullptr;  // for a named stream: the file it is a stream of
    std::string stream_;                // and its name there
    bool removed_ = false;
};

}  // namespace os
