#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace recovery {

// The folders known of one volume, by the reference that names each, for PathResolvers on any
// number of threads to share: what one has read from the volume the others find. Folders are
// only ever added, and keep their addresses, so a folder found stays valid as long as the table.
class FolderTable {
public:
    // A folder: its name and the folder it lies in. Paths are put together from these when
    // asked for, so memory grows with the folders, not with their depth.
    struct Node {
        std::u16string name;
        const Node* parent = nullptr;  // null for the root
        std::uint32_t depth = 0;       // 0 for the root
        bool orphan = false;
    };

    // `orphanName` is the root's folder that broken chains go on from.
    explicit FolderTable(std::u16string_view orphanName);
    FolderTable(const FolderTable&) = delete;
    FolderTable& operator=(const FolderTable&) = delete;

    const Node* Root() const { return &root_; }
    const Node* Orphans() const { return &orphans_; }

    // The folder `reference` names, or null when none was added for it.
    const Node* Find(std::uint64_t reference) const;
    // Makes `reference` name `folder` (whose parent is a node of this table), unless another
    // thread added one for it first; returns the one it names.
    const Node* Add(std::uint64_t reference, Node folder);
    // Makes `reference` a broken link: it names the orphan folder.
    const Node* AddBroken(std::uint64_t reference);

    // References known, broken links included.
    std::size_t Size() const;

private:
    mutable std::shared_mutex mutex_;
    std::deque<Node> nodes_;
    std::unordered_map<std::uint64_t, const Node*> byReference_;
    Node root_;
    Node orphans_;
};

}  // namespace recovery
