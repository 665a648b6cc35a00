/*
 * Finds or makes the folder for a path by recursion: each call gets its parent first, down to the
 * root or a folder already open, then makes one component beneath it and remembers it.
 */
#include "recovery/OutputTree.h"

#include "os/FileNameRules.h"

#include <utility>

namespace recovery {

os::OutputFolder* OutputTree::FolderFor(std::u16string_view path, std::shared_ptr<os::OutputFolder>* keep, int* error) {
    while (!path.empty() && path.back() == u'/') path.remove_suffix(1);
    keep->reset();
    if (path.empty()) return &root_;
    if (auto hit = open_.find(std::u16string(path)); hit != open_.end()) {
        *keep = hit->second;
        return keep->get();
    }
    const std::size_t slash = path.rfind(u'/');
    const std::u16string_view component = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
    std::shared_ptr<os::OutputFolder> parentKeep;
    // "/a/b" asks for "/a", which asks for "" and gets the root.
    os::OutputFolder* parent = FolderFor(
        slash == std::u16string_view::npos ? std::u16string_view() : path.substr(0, slash), &parentKeep, error);
    if (!parent) return nullptr;
    if (component.empty()) {
        *keep = std::move(parentKeep);
        return parent;
    }
    std::unique_ptr<os::OutputFolder> made = parent->MakeSubfolder(os::FileNameRules::SafeFileName(component), error);
    if (!made) return nullptr;
    // Files still waiting for their names keep their folders open themselves.
    if (open_.size() >= limit_) open_.clear();
    *keep = std::move(made);
    // The key is the path as given, not the safe name. A failure stores nothing, so the next file
    // there tries again.
    open_.emplace(std::u16string(path), *keep);
    return keep->get();
}

}  // namespace recovery
