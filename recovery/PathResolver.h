#pragma once

#include "ntfs/MftRecord.h"
#include "recovery/FolderTable.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ntfs {
class VolumeReader;
}

namespace recovery {

// Finds the folder a file's name lies in, from the name's parent reference up through folder
// records (live or deleted) to the root. Each folder is looked up once, by its reference.
class PathResolver {
public:
    // Where files whose folder chain is broken are shown: a folder of the root, so a broken
    // chain is never taken for whatever holds its folder's record now.
    static constexpr std::u16string_view orphanFolder = u"$OrphanFiles";

    struct Folder {
        // "/a/b" from the root; "" for the root itself. A '/' inside a stored name shows as '_':
        // each name is one component.
        std::u16string path;
        bool orphan = false;  // the chain broke: path starts with "/$OrphanFiles"
    };

    // A folder deeper than this goes on from the orphan folder: no path Windows can use goes that
    // deep (32,767 characters), and a hostile chain cannot make paths without end.
    static constexpr std::uint32_t maxDepth = 2048;

    // The folder part of a path: "/a/b" of "/a/b/name", "" of a bare name.
    static std::u16string FolderOf(const std::u16string& path);

    // With `shared`, the folders are kept there, for resolvers on other threads to find;
    // otherwise in a table of its own.
    explicit PathResolver(ntfs::VolumeReader& volume, FolderTable* shared = nullptr);

    // The folder that `parentReference` (sequence number and record, as a $FILE_NAME holds it)
    // names. The chain breaks at a record that cannot be read, is no folder, carries another
    // sequence number (a live folder the same one, a deleted one that or the next: freeing a
    // record bumps it), or closes a loop; what resolved below the break stays under the orphan
    // folder.
    Folder Resolve(std::uint64_t parentReference);

    // The full path of `name` in the folder of `parentReference`, and whether it is an orphan; a
    // '/' in `name` shows as '_', as in the folders' names.
    std::u16string PathOf(std::uint64_t parentReference, std::u16string_view name, bool* orphan);
    // The same into `path`, whose memory is reused.
    void PathOf(std::uint64_t parentReference, std::u16string_view name, bool* orphan, std::u16string& path);

    // False when the root folder's record cannot be read from the volume. Paths go on from the
    // root all the same, since the root is that record on every volume; the caller names the fault.
    bool RootReadable();

    // Folders known (broken links included), to this resolver and those it shares them with.
    std::size_t CachedFolders() const { return table_->Size(); }

private:
    using Node = FolderTable::Node;

    // Loads the folder `reference` names; false for a broken link.
    bool LoadFolder(std::uint64_t reference, std::u16string* name, std::uint64_t* parent);
    const Node* Find(std::uint64_t parentReference);
    void AppendPath(const Node* node, std::u16string& out);

    ntfs::MftRecord record_;
    std::unique_ptr<FolderTable> own_;
    FolderTable* table_;
    // What this thread has found in the table: asked without its lock.
    std::unordered_map<std::uint64_t, const Node*> known_;
    std::vector<const Node*> up_;  // AppendPath's way up, kept from one call to the next
    // Folders PathOf was asked for lately, a slot for each (by record number): records side by
    // side tend to be files of a few folders. Memory stays bounded whatever the volume holds:
    // a path too long for a slot is put together again each time it is asked for.
    struct Recent {
        std::uint64_t reference = 0;
        bool known = false;
        Folder folder;
    };
    static constexpr std::size_t recentSlots = 256;
    static constexpr std::size_t recentPathLimit = 512;
    std::vector<Recent> recent_;
};

}  // namespace recovery
