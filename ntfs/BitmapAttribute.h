#pragma once

#include "ntfs/NonResidentAttribute.h"
#include "ntfs/ResidentAttribute.h"

#include <vector>

namespace ntfs {

// $BITMAP: which index blocks (or records) are in use. The resident form keeps a full copy;
// the non-resident form a one-cluster buffer that nothing fills yet.
template <typename Base>
class BitmapAttribute : public Base {
public:
    BitmapAttribute(ByteView attribute, const MftRecord& owner) : Base(attribute, owner) {
        if (!this->RunsValid()) return;
        bitmapSize = this->GetDataSize(nullptr);
        if (this->IsNonResident()) {
            bitmapBuffer.resize(this->clusterSize);
            hasBuffer = true;
            return;
        }
        // A resident value is at most a record long, so it fits a 32-bit read.
        bitmapBuffer.resize(bitmapSize);
        std::uint32_t got = 0;
        hasBuffer =
            bitmapSize == 0 ||
            (this->ReadData(0, bitmapBuffer.data(), static_cast<std::uint32_t>(bitmapSize), &got) && got == bitmapSize);
        if (!hasBuffer) bitmapBuffer.clear();
    }

    std::uint64_t bitmapSize = 0;
    std::vector<std::uint8_t> bitmapBuffer;
    bool hasBuffer = false;
    std::int64_t cachedCluster = -1;
};

}  // namespace ntfs
