#include "recovery/RecoveryPlan.h"

#include "os/OutputFolder.h"
#include "recovery/Recoverer.h"

namespace recovery {

namespace {
constexpr std::size_t maxRemembered = 1 << 16;
}

RecoveryPlan::RecoveryPlan(FolderHolds folderHolds) : folderHolds_(std::move(folderHolds)) {}

bool RecoveryPlan::Taken(const std::string& name) const {
    return copying_.count(name) != 0 || failed_.count(name) != 0 || folderHolds_(name);
}

std::string RecoveryPlan::Name(std::u16string_view stored) {
    const std::string base = Recoverer::SafeFileName(stored);
    std::string name = base;
    if (Taken(name)) {
        // Numbers below the one remembered are all taken, and stay taken for the whole run.
        auto next = nextNumber_.find(base);
        unsigned n = next == nextNumber_.end() ? 2 : next->second;
        while (Taken(name = os::OutputFolder::NumberedName(base, n))) ++n;
        if (nextNumber_.size() >= maxRemembered) nextNumber_.clear();
        nextNumber_[base] = n + 1;
    }
    copying_.insert(name);
    return name;
}

void RecoveryPlan::Done(const std::string& name, bool named) {
    copying_.erase(name);
    if (!named) failed_.insert(name);
}

}  // namespace recovery
