#include "recovery/RecoveryPlan.h"

#include "os/FileNameRules.h"
#include "os/OutputFolder.h"

namespace recovery {

namespace {
constexpr std::size_t maxRemembered = 1 << 16;
constexpr std::uint64_t maxTries = 100'000;
constexpr std::size_t filterWords = std::size_t{1} << 19;  // 4 MiB of bits
constexpr std::size_t filterBits = filterWords * 64;
}  // namespace

RecoveryPlan::RecoveryPlan(FolderHolds folderHolds, bool startsEmpty) : folderHolds_(std::move(folderHolds)) {
    if (startsEmpty) doneNames_ = std::make_unique<std::atomic<std::uint64_t>[]>(filterWords);
}

void RecoveryPlan::FilterBits(const std::string& path, std::size_t bits[3]) {
    const std::uint64_t h = std::hash<std::string>{}(path);
    const std::uint64_t step = (h * 0x9E3779B97F4A7C15ULL) | 1;  // a second hash, odd
    for (std::size_t i = 0; i < 3; ++i) bits[i] = static_cast<std::size_t>((h + i * step) % filterBits);
}

bool RecoveryPlan::Holds(const std::string& path) const {
    if (doneNames_) {
        std::size_t bits[3];
        FilterBits(path, bits);
        for (std::size_t bit : bits)
            if ((doneNames_[bit / 64].load(std::memory_order_relaxed) & (std::uint64_t{1} << (bit % 64))) == 0)
                return false;  // never done here, and the folder held nothing else
    }
    return folderHolds_(path);
}

std::string RecoveryPlan::RelativePath(std::u16string_view folder, const std::string& name) {
    std::string path;
    while (!folder.empty()) {
        const std::size_t slash = folder.find(u'/');
        const std::u16string_view component = folder.substr(0, slash);
        if (!component.empty()) path += os::FileNameRules::SafeFileName(component) + "/";
        folder = slash == std::u16string_view::npos ? std::u16string_view() : folder.substr(slash + 1);
    }
    return path + name;
}

bool RecoveryPlan::Taken(const std::string& path) const { return Given(path) || Holds(path); }

bool RecoveryPlan::Given(const std::string& path) const {
    return copying_.count(path) != 0 || failed_.count(path) != 0;
}

RecoveryPlan::Look RecoveryPlan::LookAhead(std::u16string_view folder, std::u16string_view stored) const {
    Look look;
    // Read before the folder is asked: a name done in an earlier batch is in the folder by then.
    look.batch = batches_.load(std::memory_order_acquire);
    look.held = Holds(RelativePath(folder, os::FileNameRules::SafeFileName(stored)));
    return look;
}

std::string RecoveryPlan::Name(std::u16string_view folder, std::u16string_view stored) {
    const std::string base = os::FileNameRules::SafeFileName(stored);
    return NameFrom(folder, base, Taken(RelativePath(folder, base)));
}

std::string RecoveryPlan::Name(std::u16string_view folder, std::u16string_view stored, const Look& look) {
    const std::string base = os::FileNameRules::SafeFileName(stored);
    const std::string path = RelativePath(folder, base);
    // Done before the look: the folder held it then. Done since: remembered here.
    auto recent = recent_.find(path);
    const bool doneSince = recent != recent_.end() && recent->second >= look.batch;
    return NameFrom(folder, base, look.held || doneSince || Given(path));
}

void RecoveryPlan::EndBatch(std::uint64_t span) {
    const std::uint64_t ended = batches_.load(std::memory_order_relaxed) + 1;
    batches_.store(ended, std::memory_order_release);
    while (!recentOrder_.empty() && recentOrder_.front().first + span < ended) {
        auto it = recent_.find(recentOrder_.front().second);
        if (it != recent_.end() && it->second == recentOrder_.front().first) recent_.erase(it);
        recentOrder_.pop_front();
    }
}

std::string RecoveryPlan::NameFrom(std::u16string_view folder, const std::string& base, bool baseTaken) {
    std::string name = base;
    std::string path = RelativePath(folder, name);
    if (baseTaken) {
        // Numbers below the one remembered are all taken, and stay taken for the whole run.
        const std::string key = RelativePath(folder, base);
        auto next = nextNumber_.find(key);
        std::uint64_t n = next == nextNumber_.end() ? 2 : next->second;
        // Bounded as the folder's own numbering is: past that, the recoverer's create says why.
        for (std::uint64_t tries = 0; tries < maxTries; ++tries, ++n) {
            name = os::OutputFolder::NumberedName(base, n);
            path = RelativePath(folder, name);
            if (!Taken(path)) break;
        }
        if (nextNumber_.size() >= maxRemembered) nextNumber_.clear();
        nextNumber_[key] = n + 1;
    }
    copying_.insert(path);
    return name;
}

void RecoveryPlan::Done(std::u16string_view folder, const std::string& name, bool named) {
    const std::string path = RelativePath(folder, name);
    copying_.erase(path);
    if (!named) {
        failed_.insert(path);
        return;
    }
    if (doneNames_) {
        // Published to lookers by EndBatch's release of the batch count, as the folder's own
        // state is; a look made before that sees the name in recent_ instead.
        std::size_t bits[3];
        FilterBits(path, bits);
        for (std::size_t bit : bits)
            doneNames_[bit / 64].fetch_or(std::uint64_t{1} << (bit % 64), std::memory_order_relaxed);
    }
    const std::uint64_t batch = batches_.load(std::memory_order_relaxed);
    recent_[path] = batch;
    recentOrder_.emplace_back(batch, path);
}

}  // namespace recovery
