#pragma once

#include "os/OutputFile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace os {

// A directory that recovered files are written into. Files are created only anew: an existing
// name is never truncated or overwritten and no symbolic link is followed.
class OutputFolder {
public:
    // Opens `path` as a directory. Null on failure with the errno in *error (ENOTDIR, ENOENT ...).
    // With `followLink` false a symbolic link in the last component is refused (ENOTDIR): for a
    // folder just made, so that nobody can swap it for a link in between.
    static std::unique_ptr<OutputFolder> Open(const std::string& path, int* error, bool followLink = true);

    // Makes the directory `path` (mode 0700: recovered data may be someone's secrets) unless it
    // exists already; its parent must exist. False with the errno in *error otherwise; *made
    // (when given) tells whether this call made it.
    static bool MakeDirectory(const std::string& path, int* error, bool* made = nullptr);

    // True when files can be made in the folder; false with the errno (EACCES, EROFS ...) when not.
    // Tries an unnamed file where the file system has them, else asks the kernel for access.
    bool CheckWritable(int* error) const;

    // Creates `name` (one path component) with mode 0600 less the umask. EEXIST when the name
    // is taken by anything, a dangling link included; EINVAL for "", ".", ".." or a name with '/'.
    std::unique_ptr<OutputFile> CreateExclusive(const std::string& name, int* error);

    // Creates a file without a name (O_TMPFILE, mode 0600) that no one sees until LinkWithFreeName
    // gives it one, and that vanishes if the program ends before. Null with *error set when it
    // cannot be made; EOPNOTSUPP when the file system has no unnamed files (FUSE, some network
    // file systems), which is remembered so later calls fail at once. Windows has no unnamed
    // files: there it is made under a temporary name of its own, marked to go when it is closed.
    std::unique_ptr<OutputFile> CreateUnnamed(int* error);

    // Gives a file from CreateUnnamed the name `name`, or a numbered variant when it is taken
    // (as CreateWithFreeName picks them), never replacing anything. False with *error set; the
    // file keeps no name then. For a stream from CreateStream: it takes its file's name
    // ("name:stream") once the file has one, and ENOENT while the file has none.
    bool LinkWithFreeName(OutputFile& file, const std::string& name, int* error);

    // True when the folder's file system keeps named data streams beside a file's data (NTFS on
    // Windows: the volume says FILE_NAMED_STREAMS); false on Linux.
    bool NamedStreams() const { return namedStreams_; }

    // Creates the named data stream `stream` of `file`, an open file from CreateUnnamed of this
    // folder that has no name yet, so that nothing is added to a file that was there before:
    // it is named, and goes, with that file. `file` must outlive what this returns. EOPNOTSUPP
    // where the file system has no named streams; EEXIST when the file has that stream.
    std::unique_ptr<OutputFile> CreateStream(OutputFile& file, const std::string& stream, int* error);

    // Like CreateExclusive, but when the name is taken tries "name (2).ext", "name (3).ext" ...
    // each with its own exclusive create, so two writers never get the same file. The folder
    // remembers the next number to try for each name it found taken (only those: memory does not
    // grow with the files made), so a run of files of one name costs one create each; the
    // numbers have no upper limit.
    std::unique_ptr<OutputFile> CreateWithFreeName(const std::string& name, int* error);

    // True when anything is at `name` (one component, or "a/b/name" beneath the folder, of any
    // length), a dangling link included. False when nothing is there, and when it cannot be told
    // (a folder on the way missing or not one, a loop of links, no right to search): a create
    // there would say why, while a name reported taken would only be numbered in vain.
    bool Holds(const std::string& name) const;
    // True when the folder holds no entry at all; false when it holds one or cannot be listed.
    bool HoldsNothing() const;

    // The n-th alternative of a name: "report (2).doc", ".profile (2)", "archive.tar (3).gz";
    // the stem is shortened (at a UTF-8 boundary) to keep within 255 bytes.
    static std::string NumberedName(const std::string& name, std::uint64_t n);

    // Enters the folder `name` (one path component) inside this one, making it first (mode 0700
    // less the umask) when it does not exist. An existing folder is entered as it is; a link,
    // even to a folder, is never followed (ELOOP), and anything else of that name gives ENOTDIR.
    std::unique_ptr<OutputFolder> MakeSubfolder(const std::string& name, int* error);

    // Flushes the folder's whole file system (syncfs) and reports a write-back error seen there
    // since the folder was opened. Works for a folder that is writable but not readable, too.
    bool Sync(int* error);

    // Held while naming files in this folder from several threads. The kernel's lock on a directory
    // spins while its holder runs, so threads linking into one folder at once burn the machine's
    // time; taking turns here, a batch of names per turn, costs nothing.
    // Every handle of the same directory gets the same lock (it is chosen by device and inode).
    std::unique_lock<std::mutex> LockNaming() const;
    // The same, not waiting: a lock it does not own when another thread holds it now.
    std::unique_lock<std::mutex> TryLockNaming() const;

    // How the files written in this folder are brought to storage.
    enum class Flush {
        EachFile,  // each needs its own fdatasync: FUSE, network and FAT-family file systems, where
                   // syncfs may flush nothing or report nothing
        Together,  // one syncfs writes every file and name, empties the disk's cache and reports what
                   // failed: local disk file systems (ext2/3/4, XFS, Btrfs, F2FS); each file's own
                   // write-back error comes from OutputFile::CheckWriteBack
        Nothing,   // the files live in memory (tmpfs, ramfs): there is no storage to bring them to
    };
    Flush FlushKind() const { return flush_; }

    // Which file system the folder lies on: its st_dev on Linux, the volume's serial number on
    // Windows. Equal for two folders on one file system.
    std::uint64_t DeviceId() const { return device_; }

    const std::string& Path() const { return path_; }

private:
    OutputFolder(std::shared_ptr<const NativeHandle> fd, std::string path, std::uint64_t device, std::uint64_t inode,
                 bool pathOnly);
    static std::unique_ptr<OutputFolder> Adopt(NativeHandle fd, std::string path, bool pathOnly, int* error);
    // Calls `attempt` with `name`, then "name (2).ext", "name (3).ext" ... from the number this
    // folder remembers for it, while it gives EEXIST; returns what it gave last (0: done).
    int TryFreeNames(const std::string& name, const std::function<int(const std::string&)>& attempt);
    // The lock LockNaming takes.
    std::mutex& NamingLock() const;

    std::shared_ptr<const NativeHandle> fd_;
    std::string path_;
    std::uint64_t device_;
    std::uint64_t inode_;
    std::unordered_map<std::string, std::uint64_t> nextNumber_;  // per name: the next numbered variant to try
    bool pathOnly_;  // opened with O_PATH: good for *at calls only, not for syncfs
    bool noUnnamedFiles_ = false;
    bool namedStreams_ = false;
    Flush flush_ = Flush::EachFile;
};

}  // namespace os
