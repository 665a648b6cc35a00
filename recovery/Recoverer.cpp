#include "recovery/Recoverer.h"

#include "ntfs/MftRecord.h"
#include "ntfs/StandardInfoAttribute.h"
#include "ntfs/VolumeReader.h"
#include "os/FileTime.h"
#include "os/OutputFile.h"
#include "os/OutputFolder.h"
#include "os/Utf16.h"
#include "recovery/FileRecordReader.h"

#include <cstring>

namespace recovery {

namespace {

constexpr std::size_t maxNameBytes = 255;
// Folders kept open at once: past it they are closed (and entered again when needed), so a
// volume of many folders cannot run the process out of descriptors.
constexpr std::size_t maxOpenFolders = 256;

RecoveryResult Failed(Reason reason, int error = 0) {
    RecoveryResult r;
    r.reason = reason;
    r.error = error;
    return r;
}

// Cuts `text` to at most `bytes` bytes without splitting a UTF-8 sequence.
std::string CutUtf8(const std::string& text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

Recoverer::Recoverer(OpenVolume openVolume, os::OutputFolder& folder, bool reopenForEachFile)
    : openVolume_(std::move(openVolume)), folder_(folder), reopenForEachFile_(reopenForEachFile) {}

Recoverer::~Recoverer() = default;

std::string Recoverer::SafeFileName(std::u16string_view stored) {
    std::string name = os::Utf16::ToUtf8(stored);
    for (char& c : name)
        if (c == '/' || c == '\0') c = '_';
    if (name.empty() || name == "." || name == "..") name = "_" + name;
    if (name.size() <= maxNameBytes) return name;
    // Keep a short extension, so the file still opens with the right program.
    const std::size_t dot = name.rfind('.');
    const std::string extension = dot != std::string::npos && dot > 0 && name.size() - dot <= 16 ? name.substr(dot) : "";
    return CutUtf8(name.substr(0, name.size() - extension.size()), maxNameBytes - extension.size()) + extension;
}

os::OutputFolder* Recoverer::FolderFor(std::u16string_view path, int* error) {
    while (!path.empty() && path.back() == u'/') path.remove_suffix(1);
    if (path.empty()) return &folder_;
    if (auto hit = folders_.find(std::u16string(path)); hit != folders_.end()) return hit->second.get();
    const std::size_t slash = path.rfind(u'/');
    const std::u16string_view component = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
    os::OutputFolder* parent = FolderFor(slash == std::u16string_view::npos ? std::u16string_view() : path.substr(0, slash), error);
    if (!parent) return nullptr;
    if (component.empty()) return parent;
    std::unique_ptr<os::OutputFolder> made = parent->MakeSubfolder(SafeFileName(component), error);
    if (!made) return nullptr;
    if (folders_.size() >= maxOpenFolders) folders_.clear();  // `parent` is not used past here
    return folders_.emplace(std::u16string(path), std::move(made)).first->second.get();
}

RecoveryResult Recoverer::Recover(ntfs::RecordNumber number, std::u16string_view name,
                                  const StreamCopier::Progress& progress, const RecoveryPlace& place) {
    std::unique_ptr<ntfs::VolumeReader> fresh;
    if (reopenForEachFile_ || !kept_) fresh = openVolume_();
    if (!reopenForEachFile_ && fresh) kept_ = std::move(fresh);
    ntfs::VolumeReader* volume = reopenForEachFile_ ? fresh.get() : kept_.get();
    if (!volume) return Failed(Reason::VolumeUnopenable);

    FileRecordReader reader(*volume);
    Reason why = Reason::None;
    ntfs::Attribute* stream = reader.OpenStream(number, place.stream, &why);
    ntfs::MftRecord& record = reader.Record();
    if (record.Bytes().Empty()) return Failed(why);
    // A record reused since the scan holds another file now: copying it would give wrong bytes.
    if (record.Flags() & ntfs::record::inUse) return Failed(Reason::InUse);
    if (record.Flags() & ntfs::record::directory) return Failed(Reason::DirectoryNow);
    if (!reader.Parsed()) return Failed(why);  // compressed or encrypted now, or damaged
    char16_t current[260];
    const int length = record.GetFileName(current, 260);
    if (length <= 0 || std::u16string_view(current, static_cast<std::size_t>(length)) != name)
        return Failed(Reason::NameChanged);
    if (!stream) return Failed(why);

    int error = 0;
    os::OutputFolder* folder = FolderFor(place.folder, &error);
    if (!folder) return Failed(Reason::FolderFailed, error);
    const std::u16string stored = place.stream.empty() ? std::u16string(name) : std::u16string(name) + u":" + place.stream;
    std::unique_ptr<os::OutputFile> file = folder->CreateWithFreeName(SafeFileName(stored), &error);
    if (!file) return Failed(Reason::CreateFailed, error);

    RecoveryResult result;
    // Said from the output folder: "a/b/name" when the file went into a folder made for it.
    result.fileName = folder == &folder_ ? file->Name()
                                         : folder->Path().substr(folder_.Path().size() + 1) + "/" + file->Name();
    // Pieces of zeros (sparse runs, mostly) become holes, so a large sparse file takes no more
    // room than it did on the volume.
    auto write = [&](const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        const bool zeros = size > 0 && bytes[0] == 0 && std::memcmp(bytes, bytes + 1, size - 1) == 0;
        return zeros ? file->WriteZeros(size, &error) : file->WriteAll(data, size, &error);
    };
    const CopyResult copy = StreamCopier::Copy(*stream, write, progress);
    result.size = copy.size;
    result.copied = copy.copied;
    result.unreadable = copy.zeroFilled;
    result.zeroFilled = copy.zeroFilled;
    result.damage = copy.damage;

    auto discard = [&](Reason reason) {
        int ignored = 0;
        file->Remove(&ignored);
        result.outcome = RecoveryResult::Outcome::Failed;
        result.reason = reason;
        result.error = reason == Reason::WriteFailed ? error : 0;
        result.fileName.clear();
        return result;
    };
    if (copy.writeFailed) return discard(Reason::WriteFailed);
    if (copy.stopped) return discard(Reason::Stopped);

    if (ntfs::StandardInfoAttribute* info = record.StandardInformation()) {
        std::int64_t seconds = 0;
        std::uint32_t nanoseconds = 0;
        os::FileTime::ToUnixTime(info->ModificationTime(), &seconds, &nanoseconds);
        file->SetModificationTime(seconds, nanoseconds, &error);
    }
    if (!file->Close(&error)) return discard(Reason::WriteFailed);

    result.reason = result.damage != Reason::None ? result.damage
                    : result.unreadable != 0     ? Reason::DataUnreadable
                                                 : Reason::None;
    result.outcome = result.reason != Reason::None ? RecoveryResult::Outcome::Incomplete
                                                   : RecoveryResult::Outcome::Recovered;
    return result;
}

}  // namespace recovery
