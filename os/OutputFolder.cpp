#include "os/OutputFolder.h"

#include "os/Utf16.h"

#include <cerrno>
#include <iterator>

namespace os {

namespace {

// Consecutive names found taken in one call before giving up: only a folder that calls every
// name taken gets there.
constexpr std::uint64_t kMaxTakenInARow = 1'000'000;

// The longest name a file system takes, in bytes of UTF-8 on Linux; in UTF-16 units on Windows,
// of which a name within this many bytes never has more.
constexpr std::size_t kNameMax = 255;

}  // namespace

std::unique_ptr<OutputFile> OutputFolder::CreateWithFreeName(const std::string& name, int* error) {
    std::unique_ptr<OutputFile> file;
    TryFreeNames(name, [&](const std::string& candidate) {
        file = CreateExclusive(candidate, error);
        return file ? 0 : *error;
    });
    return file;
}

int OutputFolder::TryFreeNames(const std::string& name, const std::function<int(const std::string&)>& attempt) {
    auto remembered = nextNumber_.find(name);
    if (remembered == nextNumber_.end()) {
        // A name first asked for is remembered only once it is found taken: a run of distinct
        // names, the usual case, then costs no memory per file.
        const int result = attempt(name);
        if (result != EEXIST) return result;
        remembered = nextNumber_.emplace(name, 2).first;
    }
    std::uint64_t& next = remembered->second;
    int result = EEXIST;
    for (std::uint64_t tries = 0; tries < kMaxTakenInARow && result == EEXIST; ++tries) {
        result = attempt(NumberedName(name, next));
        if (result == 0 || result == EEXIST) ++next;
    }
    return result;
}

std::string OutputFolder::NumberedName(const std::string& name, std::uint64_t n) {
    const std::string suffix = " (" + std::to_string(n) + ")";
    std::string stem = name, extension;
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    if (suffix.size() + extension.size() >= kNameMax) {  // no room for a stem: number the whole
        stem = name;
        extension.clear();
    }
    return Utf16::CutUtf8(stem, kNameMax - suffix.size() - extension.size()) + suffix + extension;
}

std::mutex& OutputFolder::NamingLock() const {
    // Folders that share a lock only take turns with each other; a few dozen locks keep that rare.
    static std::mutex locks[64];
    return locks[std::hash<std::uint64_t>{}(inode_ * 31 + device_) % std::size(locks)];
}

std::unique_lock<std::mutex> OutputFolder::LockNaming() const { return std::unique_lock<std::mutex>(NamingLock()); }

std::unique_lock<std::mutex> OutputFolder::TryLockNaming() const {
    return std::unique_lock<std::mutex>(NamingLock(), std::try_to_lock);
}

}  // namespace os
