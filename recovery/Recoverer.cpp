#include "recovery/Recoverer.h"

#include "ntfs/MftRecord.h"
#include "ntfs/NonResidentAttribute.h"
#include "ntfs/StandardInfoAttribute.h"
#include "ntfs/VolumeReader.h"
#include "os/FileTime.h"
#include "os/OutputFile.h"
#include "os/OutputFolder.h"
#include "os/StreamPlacement.h"
#include "os/FileNameRules.h"
#include "os/Utf16.h"
#include "recovery/ClusterBitmap.h"
#include "recovery/FileRecordReader.h"
#include "recovery/OlderGeneration.h"
#include "recovery/UnreadClusters.h"
#include "recovery/StreamLayout.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace recovery {

namespace {

RecoveryResult Failed(Reason reason, int error = 0) {
    RecoveryResult r;
    r.reason = reason;
    r.error = error;
    return r;
}

// `result` turned into a failure whose file was removed; the sizes stay for the message.
RecoveryResult& Discarded(RecoveryResult& result, Reason reason, int error) {
    result.outcome = RecoveryResult::Outcome::Failed;
    result.reason = reason;
    result.error = error;
    result.fileName.clear();
    result.pending = false;
    return result;
}

bool AllZeros(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    return size == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, size - 1) == 0);
}

// True when the record says the stream's bytes lie in clusters: initialized bytes in a run
// that is not sparse.
bool HoldsStoredData(ntfs::Attribute& stream) {
    ntfs::NonResidentAttribute* runs = stream.AsNonResident();
    if (!runs || runs->Compressed()) return false;
    const std::uint64_t held = runs->InitializedClusters();
    for (const ntfs::DataRun* run : runs->runs)
        if (run->ClustersBelow(held) != 0) return true;
    return false;
}

// Byte ranges of `stream` whose clusters hold other data now: those $Bitmap marks in use (a live
// file took them) and those a later deleted file claims. Sorted and merged. Only clusters that
// hold initialized bytes count. `result.unchecked` tells when $Bitmap could not say.
std::vector<StreamCopier::Range> Overwritten(ntfs::VolumeReader& volume, ntfs::NonResidentAttribute& stream,
                                             ClusterBitmap& bitmap, const ClaimMap* claims, ntfs::RecordNumber number,
                                             RecoveryResult& result) {
    std::vector<StreamCopier::Range> ranges;
    const std::uint64_t c = stream.clusterSize;
    constexpr std::uint64_t most = ~std::uint64_t{0};
    // Hostile run lists can name VCNs whose byte offsets do not fit: those saturate.
    auto bytes = [c](std::uint64_t vcn) { return vcn > most / c ? most : vcn * c; };
    auto end = [](std::uint64_t first, std::uint64_t count) { return first + count < first ? most : first + count; };
    const std::uint64_t held = stream.InitializedClusters();
    // Clusters [lcn, lcn + count) of the volume, as bytes of the stream wherever its runs map them.
    auto add = [&](std::uint64_t lcn, std::uint64_t count) {
        for (std::uint32_t i = 0; i < stream.runs.Count(); ++i) {
            const ntfs::DataRun& run = *stream.runs.At(i);
            const std::uint64_t clusters = run.ClustersBelow(held);
            if (clusters == 0) continue;
            const auto first = static_cast<std::uint64_t>(run.lcn);
            const std::uint64_t from = std::max(first, lcn);
            const std::uint64_t to = std::min(end(first, clusters), end(lcn, count));
            if (from >= to) continue;
            const std::uint64_t vcn = run.startVcn + (from - first);
            ranges.push_back({bytes(vcn), bytes(end(vcn, to - from))});
        }
    };
    bool inUse = false;
    for (std::uint32_t i = 0; i < stream.runs.Count(); ++i) {
        const ntfs::DataRun& run = *stream.runs.At(i);
        const std::uint64_t clusters = run.ClustersBelow(held);
        if (clusters == 0) continue;
        const auto first = static_cast<std::uint64_t>(run.lcn);
        const bool known = bitmap.InUse(volume, first, clusters, [&](std::uint64_t lcn, std::uint64_t count) {
            inUse = true;
            const std::uint64_t vcn = run.startVcn + (lcn - first);
            ranges.push_back({bytes(vcn), bytes(end(vcn, count))});
        });
        if (!known) result.unchecked = true;
    }
    Reason why = inUse ? Reason::ClustersInUse : Reason::None;
    if (claims) {
        for (const ClaimMap::Loss& loss : claims->LossesOf(number)) {
            const std::size_t before = ranges.size();
            add(loss.lcn, loss.count);
            if (ranges.size() == before) continue;  // clusters past the initialized bytes
            if (result.overwrittenBy == ntfs::noRecord) result.overwrittenBy = loss.holder;
            if (why == Reason::None || why == Reason::ClustersReclaimed)
                why = loss.uncertain ? Reason::ClustersShared : Reason::ClustersReclaimed;
        }
    }
    result.reason = why;  // kept until the copy says more
    return StreamCopier::Merged(std::move(ranges));
}

}  // namespace

Recoverer::Recoverer(OpenVolume openVolume, os::OutputFolder& folder, bool reopenForEachFile, WriteBack writeBack)
    : openVolume_(std::move(openVolume)),
      tree_(folder),
      reopenForEachFile_(reopenForEachFile),
      writeBack_(writeBack),
      queue_(folder) {}

Recoverer::~Recoverer() { Settle(); }

RecoveryResult Recoverer::Recover(ntfs::RecordNumber number, std::u16string_view name,
                                  const StreamCopier::Progress& progress, const RecoveryPlace& place) {
    return RecoverAs(number, name, {}, progress, place);
}

// Why the record opened as `reader` cannot give back file `name` any more, or nothing when it can.
std::optional<Reason> Recoverer::Refusal(FileRecordReader& reader, const ntfs::Attribute* stream, Reason why,
                                         std::u16string_view name, const RecoveryPlace& place) {
    ntfs::MftRecord& record = reader.Record();
    if (record.Bytes().Empty()) return why;
    // A record reused since the scan holds another file now: copying it would give wrong bytes.
    // An older generation's record is nobody's now, live then or not.
    if ((record.Flags() & ntfs::record::inUse) && !place.older) return Reason::InUse;
    if (record.Flags() & ntfs::record::directory) return Reason::DirectoryNow;
    if (place.sequence && record.SequenceNumber() != *place.sequence) return Reason::RecordChanged;
    if (!reader.Parsed()) return why;  // compressed or encrypted now, or damaged
    char16_t current[ntfs::filename::bufferUnits];
    const int length = record.GetFileName(current, ntfs::filename::bufferUnits);
    if (length <= 0 || std::u16string_view(current, static_cast<std::size_t>(length)) != name)
        return Reason::NameChanged;
    if (!stream) return why;
    return std::nullopt;
}

ntfs::VolumeReader* Recoverer::VolumeForFile(std::unique_ptr<ntfs::VolumeReader>* fresh) {
    if (reopenForEachFile_ || !kept_) *fresh = openVolume_();
    if (!reopenForEachFile_ && *fresh) kept_ = std::move(*fresh);
    return reopenForEachFile_ ? fresh->get() : kept_.get();
}

std::unique_ptr<os::OutputFile> Recoverer::MakeFile(ntfs::RecordNumber number, os::OutputFolder& folder,
                                                    std::u16string_view stream, const std::string& wantedName,
                                                    int* error) {
    std::unique_ptr<os::OutputFile> file = StreamOfPending(number, folder, stream);
    if (!file) file = folder.CreateUnnamed(error);
    if (!file && *error == EOPNOTSUPP) file = folder.CreateWithFreeName(wantedName, error);
    return file;
}

CopyResult Recoverer::CopyInto(os::OutputFile& file, ntfs::Attribute& stream, const StreamCopier::Progress& progress,
                               const std::vector<StreamCopier::Range>& overwritten, bool* zeros, RecoveryResult& result,
                               int* error) const {
    // Holes and pieces of zeros become holes of the file, so a large sparse file takes no more
    // room than it did on the volume, and a hole of any size costs one call.
    auto write = [&](const void* data, std::uint64_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        const bool hole = !data || (size > 0 && bytes[0] == 0 && std::memcmp(bytes, bytes + 1, size - 1) == 0);
        return hole ? file.WriteZeros(size, error) : file.WriteAll(data, static_cast<std::size_t>(size), error);
    };
    // Hashed and looked at on the way to the file, so that nothing is read twice.
    os::ContentDigest digest(hashes_);
    *zeros = true;
    // A hole (no data) is zeros of any size: hashing it is the one cost that grows with it.
    auto sink = [&](const void* data, std::uint64_t size) {
        if (!data) {
            digest.UpdateZeros(size);
        } else {
            digest.Update(data, static_cast<std::size_t>(size));
            *zeros = *zeros && AllZeros(data, static_cast<std::size_t>(size));
        }
        return write(data, size);
    };
    const CopyResult copy = StreamCopier::Copy(stream, sink, progress, overwritten);
    result.hashes = digest.Finish();
    if (byteRuns_) result.runs = StreamLayout::Of(stream, copy.copied);
    result.size = copy.size;
    result.copied = copy.copied;
    result.unreadable = copy.zeroFilled;
    result.overwritten = copy.overwritten;
    result.zeroFilled = copy.zeroFilled + copy.overwritten;
    result.damage = copy.damage;
    if (copy.overwritten == 0) result.overwrittenBy = ntfs::noRecord;
    return copy;
}

void Recoverer::Conclude(RecoveryResult& result, Reason overwrittenWhy) {
    result.reason = result.damage != Reason::None ? result.damage
                    : result.overwritten != 0     ? overwrittenWhy
                    : result.notRead              ? Reason::NotReadByImager
                    : result.unreadable != 0      ? Reason::DataUnreadable
                    : result.unchecked            ? Reason::ClustersUnchecked
                                                  : Reason::None;
    result.outcome =
        result.reason != Reason::None ? RecoveryResult::Outcome::Incomplete : RecoveryResult::Outcome::Recovered;
}

RecoveryResult Recoverer::RecoverAs(ntfs::RecordNumber number, std::u16string_view name, const std::string& fileName,
                                    const StreamCopier::Progress& progress, const RecoveryPlace& place,
                                    const std::uint8_t* storedRecord) {
    std::unique_ptr<ntfs::VolumeReader> fresh;
    ntfs::VolumeReader* volume = VolumeForFile(&fresh);
    if (!volume) return Failed(Reason::VolumeUnopenable);
    ntfs::VolumeReader* reading = volume;
    if (place.older) {
        if (!storedRecord) return Failed(Reason::RecordUnreadable);
        reading = place.older->Volume(place.clusterSize == volume->clusterSize ? 0 : place.clusterSize);
        if (!reading) return Failed(Reason::VolumeUnopenable);
    }
    FileRecordReader reader(*reading);
    Reason why = Reason::None;
    ntfs::Attribute* stream = reader.OpenStream(number, place.stream, &why, storedRecord);
    if (const std::optional<Reason> refused = Refusal(reader, stream, why, name, place)) return Failed(*refused);
    ntfs::MftRecord& record = reader.Record();

    int error = 0;
    std::shared_ptr<os::OutputFolder> keep;
    os::OutputFolder* folder = tree_.FolderFor(place.folder, &keep, &error);
    if (!folder) return Failed(Reason::FolderFailed, error);
    const std::u16string stored =
        place.stream.empty() ? std::u16string(name) : std::u16string(name) + u":" + place.stream;
    const std::string wantedName = fileName.empty() ? os::FileNameRules::SafeFileName(stored) : fileName;
    std::unique_ptr<os::OutputFile> file = MakeFile(number, *folder, place.stream, wantedName, &error);
    if (!file) return Failed(Reason::CreateFailed, error);

    RecoveryResult result;
    std::vector<StreamCopier::Range> overwritten;
    ClusterBitmap& bitmap = bitmap_ ? *bitmap_ : ownBitmap_;
    if (auto* runs = dynamic_cast<ntfs::NonResidentAttribute*>(stream))
        overwritten = place.older ? place.older->Overwritten(*volume, bitmap, *runs, number, result)
                                  : Overwritten(*volume, *runs, bitmap, claims_, number, result);
    const Reason overwrittenWhy = result.reason;
    result.reason = Reason::None;
    bool zeros = true;
    const CopyResult copy = CopyInto(*file, *stream, progress, overwritten, &zeros, result, &error);
    result.sequence = record.SequenceNumber();
    // Bytes an imager left as its own zeros fail to read as a bad sector does; the map says which.
    result.notRead = result.unreadable != 0 && UnreadClusters::Touch(*volume, *stream);
    if (copy.writeFailed || copy.stopped) {
        int ignored = 0;
        file->Remove(&ignored);
        return Discarded(result, copy.stopped ? Reason::Stopped : Reason::WriteFailed, copy.stopped ? 0 : error);
    }
    if (ntfs::StandardInfoAttribute* info = record.StandardInformation()) {
        std::int64_t seconds = 0;
        std::uint32_t nanoseconds = 0;
        os::FileTime::ToUnixTime(info->ModificationTime(), &seconds, &nanoseconds);
        file->SetModificationTime(seconds, nanoseconds, &error);
    }
    Conclude(result, overwrittenWhy);
    // Read whole and all zeros though the record says it held data: on an SSD, TRIM after the deletion.
    result.zeroed =
        result.outcome == RecoveryResult::Outcome::Recovered && zeros && copy.copied != 0 && HoldsStoredData(*stream);

    WriteBackQueue::File done{std::move(file), wantedName,          result, folder, std::move(keep),
                              number,          place.stream.empty()};
    if (writeBack_ == WriteBack::Batch) return queue_.Add(std::move(done), copy.copied);
    return queue_.Finish(std::move(done));
}

std::unique_ptr<os::OutputFile> Recoverer::StreamOfPending(ntfs::RecordNumber number, os::OutputFolder& folder,
                                                           std::u16string_view stream) {
    if (stream.empty() || !folder.NamedStreams()) return nullptr;
    os::OutputFile* made = queue_.BeingMade(number, folder);
    if (os::StreamPlacement::For(true, made != nullptr, stream) != os::StreamPlacement::Form::NamedStream)
        return nullptr;
    int error = 0;
    return folder.CreateStream(*made, os::Utf16::ToUtf8(stream), &error);  // else a plain file after all
}

}  // namespace recovery
