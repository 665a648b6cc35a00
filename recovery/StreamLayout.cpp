#include "recovery/StreamLayout.h"

#include "ntfs/Attribute.h"
#include "ntfs/NonResidentAttribute.h"

#include <algorithm>

namespace recovery {

std::vector<ByteRun> StreamLayout::Of(const ntfs::Attribute& stream, std::uint64_t size) {
    std::vector<ByteRun> runs;
    const ntfs::NonResidentAttribute* stored = stream.AsNonResident();
    if (!stored) {
        if (size != 0) runs.push_back({0, 0, size, ByteRun::Kind::Resident});
        return runs;
    }
    if (!stored->RunsValid() || stored->Compressed()) return runs;
    const std::uint64_t c = stored->clusterSize;
    constexpr std::uint64_t most = ~std::uint64_t{0};
    for (std::uint32_t i = 0; i < stored->runs.Count(); ++i) {
        const ntfs::DataRun& run = *stored->runs.At(i);
        // Hostile run lists can name offsets that do not fit: nothing past them is located.
        if (run.startVcn > most / c || run.clusters > most / c) break;
        const std::uint64_t from = run.startVcn * c;
        if (from >= size) break;
        const std::uint64_t length = std::min(run.clusters * c, size - from);
        if (run.Sparse()) {
            runs.push_back({from, 0, length, ByteRun::Kind::Sparse});
            continue;
        }
        const auto lcn = static_cast<std::uint64_t>(run.lcn);
        if (lcn > most / c) break;
        runs.push_back({from, lcn * c, length, ByteRun::Kind::Stored});
    }
    return runs;
}

}  // namespace recovery
