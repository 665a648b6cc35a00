#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace os {

// The storage a scanned source occupies, to refuse a target folder whose writes would land on
// it: files written there could take the very clusters being recovered.
class SourceStorage {
public:
    // Examines `path` (a device, a volume or an image file) as it is now: what it is and what
    // storage lies beneath it, as far as the system tells. A path that cannot be examined holds
    // nothing.
    explicit SourceStorage(const std::string& path);

    // What the system told about a source; each system keeps its own (os/linux, os/win32).
    class Found;
    explicit SourceStorage(std::shared_ptr<const Found> found);

    // True when writes to the file system with identity `folderDevice` (an OutputFolder's
    // DeviceId()) land on the source: it lies on the source, on a part of it or on the disk it is
    // a part of, or is the source image itself; and when that cannot be told because the storage
    // beneath it goes deeper than real storage could.
    bool Holds(std::uint64_t folderDevice) const;

    // Holds for the file system that the folder `path` lies on, or would lie on once made in its
    // parent; false when neither can be examined (a create there would then say why).
    bool HoldsFolder(const std::string& path) const;

    // Whether `path` (a device, or a file on a file system) lies on rotational storage, where
    // reads in disk order beat reads at once; false where it cannot be told.
    static bool OnRotationalStorage(const std::string& path);

private:
    std::shared_ptr<const Found> found_;
};

}  // namespace os
