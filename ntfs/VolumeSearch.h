#pragma once

#include "ntfs/VolumeReader.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace os {
class Device;
}

namespace ntfs {

// Which of a found volume's boot sectors were seen sound.
enum class FoundBoot {
    Primary,  // its first sector; its last holds no sound copy
    Backup,   // only its last sector: the first is gone
    Both,
};

// An NTFS volume found on a disk by its boot sector, where no partition table tells of it.
struct FoundVolume {
    std::uint64_t offset = 0;  // its first byte on the disk
    std::uint64_t length = 0;  // its bytes, the backup boot sector's sector included, as its boot sector gives them
    BootGeometry geometry;     // from the primary when it is sound, else from the backup
    FoundBoot boot = FoundBoot::Primary;
    std::uint64_t backupOffset = 0;  // where its backup boot sector lies on the disk, when seen
    // The found volume (an index into the list) whose bytes it starts inside, as a file of that
    // volume or a remnant of an older layout would; noVolume when none. `contained` when it ends
    // inside that volume too.
    std::size_t inside = noVolume;
    bool contained = false;

    static constexpr std::size_t noVolume = ~std::size_t{0};
};

// Looks at every sector of a disk for NTFS volumes: a boot sector where a volume starts, or a
// backup boot sector whose volume would start before it. A candidate counts only when it checks
// out: a sane geometry, $MFT's record 0 at the place it gives with a "FILE" signature and whole
// fixups, and, where present, $MFTMirr's record 0 and the other boot sector agreeing with it.
//
// The disk is read once, in order, in pieces of kPieceBytes; each candidate costs at most ten
// more reads of one record or sector each, so a disk of nothing but fake boot sectors costs time
// in proportion to its size. The list holds at most kMaxFound volumes: those found past it are
// only counted. Writes nothing.
class VolumeSearch {
public:
    static constexpr std::size_t kPieceBytes = 8u << 20;
    static constexpr std::size_t kMaxFound = 1024;
    // Where a piece cannot be read whole it is read in these, and what still fails is passed over.
    static constexpr std::size_t kRetryBytes = 64u << 10;

    // Told the bytes looked at so far; false stops the search.
    using Progress = std::function<bool(std::uint64_t done)>;

    explicit VolumeSearch(os::Device& disk) : disk_(disk) {}

    // Runs the search over the whole disk. False when `progress` stopped it (the list then holds
    // what was found before).
    bool Run(const Progress& progress = {});

    // The volumes found, by where they start; `inside` set.
    const std::vector<FoundVolume>& Found() const { return found_; }
    // Volumes that checked out after the list was full.
    std::uint64_t LeftOut() const { return leftOut_; }
    // Bytes of the disk that could not be read, and were not searched.
    std::uint64_t Unreadable() const { return unreadable_; }

    // Pure: whether the sector (at least boot::size bytes) is an NTFS boot sector of a sane
    // geometry; *g gets it.
    static bool IsBootSector(const std::uint8_t* sector, BootGeometry* g);

private:
    // The sector at `at` of the disk, a boot sector of geometry `g`: as a primary and as a backup.
    void Consider(std::uint64_t at, const BootGeometry& g);
    // Whether a volume of geometry `g` starting at `start` has its $MFT record 0 where `g`
    // places it, and $MFTMirr's record 0 agrees with it where it is sound.
    bool ChecksOut(std::uint64_t start, const BootGeometry& g);
    // The sound boot sector at `at`, when there is one.
    bool BootAt(std::uint64_t at, BootGeometry* g);
    bool ReadRecord(std::uint64_t at, std::uint32_t size, std::vector<std::uint8_t>* out);
    void Add(FoundVolume volume);
    void Reconcile();

    os::Device& disk_;
    std::vector<FoundVolume> found_;
    std::uint64_t leftOut_ = 0;
    std::uint64_t unreadable_ = 0;
    std::vector<std::uint8_t> record_, mirror_;
};

// True when two boot sectors place the same volume: sizes, $MFT and the volume's extent.
bool SamePlace(const BootGeometry& a, const BootGeometry& b);

}  // namespace ntfs
