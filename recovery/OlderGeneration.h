#pragma once

#include "ntfs/Layout.h"
#include "recovery/ClaimMap.h"
#include "recovery/StreamCopier.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace ntfs {
class Attribute;
class MftRecord;
class NonResidentAttribute;
class VolumeReader;
}  // namespace ntfs

namespace recovery {

class ClusterBitmap;
struct RecoveryResult;

// The file records of an older generation of a volume, found outside its current $MFT (after a
// quick format, the old $MFT's). Their runs count in their own cluster size, which may differ from
// the volume's; their files claim clusters against each other, and lose to the current
// generation: to what $Bitmap marks in use and to every deleted file of the current $MFT, all
// written since. Claims count in units of 512 bytes, which every cluster size is a multiple of.
// Volume, Add and Resolve are for one thread at a time; ClaimsOf, Overwritten, FreeShare and
// ShareLeft for any number of threads while nothing is added.
class OlderGeneration {
public:
    using OpenVolume = std::function<std::unique_ptr<ntfs::VolumeReader>()>;

    explicit OlderGeneration(OpenVolume open);
    ~OlderGeneration();

    // The volume, opened for records whose attributes count in clusters of `clusterSize` bytes
    // (0: the volume's own); null when it cannot be opened.
    ntfs::VolumeReader* Volume(std::uint32_t clusterSize);

    // The cluster size that the non-resident attributes of the loaded `record` give: each one's
    // allocated size over the clusters its runs map. 0 when the record has no such attribute;
    // false when one gives none that can be right, or two disagree.
    static bool DeriveClusterSize(const ntfs::MftRecord& record, std::uint32_t* clusterSize);

    // Stretches [first, first + count) of 512-byte units.
    using Units = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    // What `record` (number `number`, its attributes built through Volume(its cluster size), live
    // or not in its generation) claims: the units its non-resident attributes hold data in, for
    // its file (*file: its base record's for an extension record) with *evidence. Any thread.
    static void ClaimsOf(ntfs::RecordNumber number, const ntfs::MftRecord& record, ntfs::RecordNumber* file,
                         ClaimMap::Evidence* evidence, Units* units);
    // Adds those claims.
    void Add(ntfs::RecordNumber file, const ClaimMap::Evidence& evidence, const Units& units);
    // ClaimsOf and Add.
    void AddRecord(ntfs::RecordNumber number, const ntfs::MftRecord& record);
    // The volume opened by `open` for records whose attributes count in clusters of
    // `clusterSize` bytes (0: the volume's own); null when it cannot be opened.
    static std::unique_ptr<ntfs::VolumeReader> OpenSized(const OpenVolume& open, std::uint32_t clusterSize);
    // Adds the claims of the current generation's deleted files, in clusters of `clusterSize`.
    void AddNewer(const ClaimMap& current, std::uint32_t clusterSize);
    void Resolve();

    // Byte ranges of `stream` (of record `number` of this generation, built through Volume)
    // whose bytes another file holds now, sorted and merged; as Recoverer does for any deleted
    // file, with result.reason, overwrittenBy and unchecked set. `current` is the volume as it is.
    std::vector<StreamCopier::Range> Overwritten(ntfs::VolumeReader& current, ClusterBitmap& bitmap,
                                                 ntfs::NonResidentAttribute& stream, ntfs::RecordNumber number,
                                                 RecoveryResult& result) const;
    // Percentage of the stream's initialized bytes that no file holds now (see Overwritten); -1
    // when $Bitmap cannot tell. Before Resolve only $Bitmap counts.
    int FreeShare(ntfs::VolumeReader& current, ClusterBitmap& bitmap, ntfs::Attribute& stream,
                  ntfs::RecordNumber number) const;
    // What the claims take off a free share `share` of record `number`'s files.
    int ShareLeft(ntfs::RecordNumber number, int share) const;

    // Claims of the current generation carry this bit above the record number.
    static constexpr ntfs::RecordNumber newerTag = ntfs::RecordNumber{1} << 48;
    static constexpr std::uint64_t unit = 512;

private:
    OpenVolume open_;
    std::map<std::uint32_t, std::unique_ptr<ntfs::VolumeReader>> volumes_;
    ClaimMap claims_;
    bool resolved_ = false;
};

}  // namespace recovery
