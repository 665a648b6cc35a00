#pragma once

#include "ntfs/Attribute.h"
#include "ntfs/DataRun.h"
#include "ntfs/ObjectList.h"

#include <vector>

namespace ntfs {

// An attribute whose value lies in clusters of the volume, located through its run list.
//
// A stream may be split over several attribute records (extents), each mapping its own range of
// virtual clusters. Run VCNs are absolute within the stream, so extents can be joined with
// AppendExtent into the attribute record that maps VCN 0 and carries the stream's sizes.
class NonResidentAttribute : public Attribute {
public:
    NonResidentAttribute(ByteView attribute, const MftRecord& owner);

    NonResidentAttribute* AsNonResident() override { return this; }
    bool RunsValid() const override { return runsValid; }
    std::uint64_t GetDataSize(std::uint64_t* allocatedSize) const override;
    bool ReadData(std::uint64_t offset, void* buffer, std::uint32_t length, std::uint32_t* bytesRead) override;

    // True when the header is long enough for the non-resident form and its run list starts inside it.
    static bool Fits(ByteView attribute);

    // Result of decoding one run-list element.
    struct DecodedRun {
        std::uint64_t length = 0;
        std::int64_t offsetDelta = 0;
        bool sparse = false;  // no offset field: only then does the run have no clusters
    };
    // Decodes the element at *cursor of `runList` and advances the cursor past it.
    // False for a nibble above 8, a negative length or an element that leaves the list.
    static bool DecodeRun(ByteView runList, std::size_t* cursor, DecodedRun* run);

    // Takes over the runs of `extent`, which must map the clusters right after this one's.
    // False (and nothing changes) when it does not continue this stream.
    bool AppendExtent(NonResidentAttribute& extent);

    // Bytes that the runs locate (sparse runs included), from the first VCN on: all a stream can
    // hold, whatever its header says. Saturates rather than wrapping.
    std::uint64_t MappedBytes() const;

    // Clusters from VCN 0 on that hold initialized bytes (the initialized size rounded up to
    // clusters): those past them read as zeros, whatever lies there now.
    static std::uint64_t InitializedClusters(std::uint64_t initializedSize, std::uint32_t clusterSize);
    std::uint64_t InitializedClusters() const;

    std::uint64_t FirstVcn() const { return vcnBegin_; }
    std::uint64_t EndVcn() const { return vcnEnd_; }
    // Reads `count` clusters from `vcn` on; see ReadData for the contract of *bytesRead.
    bool ReadVcns(std::uint64_t vcn, std::uint32_t count, void* buffer, std::size_t bufferSize, std::size_t* bytesRead);

    // True when the data is stored in compression units (the header's compressed flag).
    bool Compressed() const;
    // True for a compression unit this reader decodes: 2 to 256 clusters, at most 1 MiB.
    bool CompressionSupported() const;

    ObjectList<DataRun> runs;
    bool runsValid = false;

private:
    bool ParseRuns();
    // Reads `length` bytes at `offset` from the clusters, all of which lie inside the data.
    bool ReadStored(std::uint64_t offset, std::uint8_t* out, std::uint32_t length);
    // The same bytes read exactly as asked, with no rounding to clusters.
    bool ReadExact(std::uint64_t offset, std::uint8_t* out, std::uint32_t length, bool last = false);
    bool ReadClusters(void* buffer, std::uint64_t count, std::int64_t lcn);
    // Reads `length` bytes at `offset` of compressed data, unit by unit.
    bool ReadUnits(std::uint64_t offset, std::uint8_t* out, std::uint32_t length);
    // Decodes compression unit `unit` into unitBuffer_; false when it cannot be read or decoded.
    bool LoadUnit(std::uint64_t unit);
    // The cluster at `vcn`, read whole into the cluster buffer; null when it cannot be read.
    const std::uint8_t* PartialCluster(std::uint64_t vcn);

    std::uint64_t vcnBegin_;
    std::uint64_t vcnEnd_;  // one past the last virtual cluster mapped
    static constexpr std::uint64_t noVcn = ~std::uint64_t{0};
    std::vector<std::uint8_t> clusterBuffer_;  // allocated on the first partial-cluster read
    std::uint64_t bufferedVcn_ = noVcn;        // the cluster clusterBuffer_ holds
    // The cluster that last failed to read whole: the records or sectors inside it are read
    // exactly without asking for it again (a bad sector can take seconds to fail each time).
    std::uint64_t failedVcn_ = noVcn;
    std::vector<std::uint8_t> unitBuffer_;    // the last compression unit decoded
    std::vector<std::uint8_t> packedBuffer_;  // its clusters as stored
    std::uint64_t bufferedUnit_ = noVcn;
};

}  // namespace ntfs
