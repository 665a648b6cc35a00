#include "recovery/Recoverer.h"

#include "ntfs/MftRecord.h"
#include "ntfs/StandardInfoAttribute.h"
#include "ntfs/VolumeReader.h"
#include "os/FileTime.h"
#include "os/OutputFile.h"
#include "os/OutputFolder.h"
#include "os/TerminalText.h"
#include "os/Utf16.h"
#include "recovery/FileRecordReader.h"

#include <cerrno>
#include <cstring>

namespace recovery {

namespace {

constexpr std::size_t maxNameBytes = 255;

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

// Cuts `text` to at most `bytes` bytes without splitting a UTF-8 sequence.
std::string CutUtf8(const std::string& text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

Recoverer::Recoverer(OpenVolume openVolume, os::OutputFolder& folder, bool reopenForEachFile, WriteBack writeBack)
    : openVolume_(std::move(openVolume)), folder_(folder), reopenForEachFile_(reopenForEachFile),
      writeBack_(writeBack) {}

Recoverer::~Recoverer() { Settle(); }

std::string Recoverer::SafeFileName(std::u16string_view stored) {
    // Controls and bidirectional overrides (all in the BMP) would act on whoever lists the folder.
    std::u16string safe(stored);
    for (char16_t& c : safe)
        if (c == u'/' || os::TerminalText::IsControl(c)) c = u'_';
    std::string name = os::Utf16::ToUtf8(safe);
    if (name.empty() || name == "." || name == "..") name = "_" + name;
    if (name.size() <= maxNameBytes) return name;
    // Keep a short extension, so the file still opens with the right program.
    const std::size_t dot = name.rfind('.');
    const std::string extension = dot != std::string::npos && dot > 0 && name.size() - dot <= 16 ? name.substr(dot) : "";
    return CutUtf8(name.substr(0, name.size() - extension.size()), maxNameBytes - extension.size()) + extension;
}

RecoveryResult Recoverer::Recover(ntfs::RecordNumber number, std::u16string_view name,
                                  const StreamCopier::Progress& progress) {
    std::unique_ptr<ntfs::VolumeReader> fresh;
    if (reopenForEachFile_ || !kept_) fresh = openVolume_();
    if (!reopenForEachFile_ && fresh) kept_ = std::move(fresh);
    ntfs::VolumeReader* volume = reopenForEachFile_ ? fresh.get() : kept_.get();
    if (!volume) return Failed(Reason::VolumeUnopenable);

    FileRecordReader reader(*volume);
    Reason why = Reason::None;
    ntfs::Attribute* stream = reader.OpenUnnamedStream(number, &why);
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
    const std::string wantedName = SafeFileName(name);
    std::unique_ptr<os::OutputFile> file = folder_.CreateUnnamed(&error);
    if (!file && error == EOPNOTSUPP) file = folder_.CreateWithFreeName(wantedName, &error);
    if (!file) return Failed(Reason::CreateFailed, error);

    RecoveryResult result;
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
    result.reason = result.damage != Reason::None ? result.damage
                    : result.unreadable != 0     ? Reason::DataUnreadable
                                                 : Reason::None;
    result.outcome = result.reason != Reason::None ? RecoveryResult::Outcome::Incomplete
                                                   : RecoveryResult::Outcome::Recovered;

    Pending done{std::move(file), wantedName, result};
    if (writeBack_ == WriteBack::Batch) {
        done.result.pending = true;
        pending_.push_back(std::move(done));
        pendingBytes_ += copy.size;
        return pending_.back().result;
    }
    Finish(done, true);
    return done.result;
}

void Recoverer::Finish(Pending& p, bool sync) {
    int error = 0;
    auto fail = [&](Reason reason) {
        int ignored = 0;
        p.file->Remove(&ignored);
        Discarded(p.result, reason, error);
    };
    p.result.pending = false;
    if (p.file->Name().empty() && !folder_.LinkWithFreeName(*p.file, p.wantedName, &error))
        return fail(Reason::CreateFailed);
    p.result.fileName = p.file->Name();
    // A write-back error (EIO, or ENOSPC found late) shows here or at close, not at write().
    if (sync && !p.file->Sync(&error)) return fail(Reason::WriteBackFailed);
    if (!p.file->Close(&error)) return fail(Reason::WriteBackFailed);
}

bool Recoverer::SettleDue() const { return pending_.size() >= batchFiles || pendingBytes_ >= batchBytes; }

std::vector<RecoveryResult> Recoverer::Settle() {
    std::vector<RecoveryResult> results;
    if (pending_.empty()) return results;
    // Name them all, start the writing of all, then wait for each: the disk works on the whole
    // batch at once, and each fdatasync reports that file's own write-back error. (A syncfs
    // instead would also wait for whatever other programs have written to that disk.)
    for (Pending& p : pending_) {
        int error = 0;
        if (p.file->Name().empty() && !folder_.LinkWithFreeName(*p.file, p.wantedName, &error)) {
            int ignored = 0;
            p.file->Remove(&ignored);
            Discarded(p.result, Reason::CreateFailed, error);
        }
        if (p.file->IsOpen()) p.file->StartWriteBack();
    }
    for (Pending& p : pending_) {
        if (p.file->IsOpen()) Finish(p, true);
        p.result.pending = false;
        results.push_back(p.result);
    }
    pending_.clear();
    pendingBytes_ = 0;
    return results;
}

}  // namespace recovery
