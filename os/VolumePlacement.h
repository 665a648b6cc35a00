#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace os {

// Whether a target folder lies on the scanned source, decided from what Windows tells of both:
// volume names (\\?\Volume{...}\) and the disk extents of volumes. The system calls that gather
// these live in the Windows SourceStorage; the decision is here, where it can be tested anywhere.
class VolumePlacement {
public:
    struct Extent {
        std::uint32_t disk = 0;  // the N of \\.\PhysicalDriveN
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };

    enum class Kind {
        Image,   // a file: what holds it is left alone, as on Linux
        Volume,  // \\.\X:, \\?\Volume{...}, \\.\HarddiskVolumeN
        Disk,    // \\.\PhysicalDriveN
    };

    // What the scanned source is.
    struct Source {
        Kind kind = Kind::Image;
        std::u16string volume;        // a volume source's unique name, when known
        std::vector<Extent> extents;  // a volume source's extents, when known
        std::uint32_t disk = 0;       // a disk source's number
    };

    // The volume a target folder lies on; both empty when it cannot be told.
    struct Target {
        std::u16string volume;
        std::vector<Extent> extents;
    };

    // The kind of source a path names (device paths in either "\\.\" or "\\?\" form, any case;
    // forward slashes count as backslashes); *disk gets the number of a PhysicalDrive.
    static Kind KindOf(std::u16string_view path, std::uint32_t* disk);

    // True when files written in the target would land on the source: a volume source that is the
    // target's volume (by name) or shares disk space with it (by extents), or a disk source that
    // the target's volume has an extent on. An image, or a target that cannot be told, holds nothing.
    static bool OnSource(const Source& source, const Target& target);

    // True when two extents share a byte of the same disk.
    static bool Overlap(const Extent& a, const Extent& b);

    // Volume names compared as Windows compares them: case-insensitively, a trailing backslash aside.
    static bool SameVolume(std::u16string_view a, std::u16string_view b);
};

}  // namespace os
