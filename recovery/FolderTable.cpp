/*
 * Keeps one node for each reference under a reader-writer lock: lookups share it, additions hold
 * it alone.
 */
#include "recovery/FolderTable.h"

#include <mutex>
#include <utility>

namespace recovery {

FolderTable::FolderTable(std::u16string_view orphanName) : orphans_{std::u16string(orphanName), &root_, 1, true} {}

const FolderTable::Node* FolderTable::Find(std::uint64_t reference) const {
    std::shared_lock lock(mutex_);
    const auto hit = byReference_.find(reference);
    return hit == byReference_.end() ? nullptr : hit->second;
}

const FolderTable::Node* FolderTable::Add(std::uint64_t reference, Node folder) {
    std::unique_lock lock(mutex_);
    if (const auto hit = byReference_.find(reference); hit != byReference_.end()) return hit->second;
    // Growing a deque at its end moves no element, so pointers in the map and in children's
    // `parent` stay valid.
    const Node* node = &nodes_.emplace_back(std::move(folder));
    byReference_.emplace(reference, node);
    return node;
}

const FolderTable::Node* FolderTable::AddBroken(std::uint64_t reference) {
    std::unique_lock lock(mutex_);
    // An entry already there stays: a reference that names a real folder is not turned into a
    // broken one.
    return byReference_.try_emplace(reference, &orphans_).first->second;
}

std::size_t FolderTable::Size() const {
    std::shared_lock lock(mutex_);
    return byReference_.size();
}

}  // namespace recovery
