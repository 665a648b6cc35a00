#include "recovery/PathResolver.h"

#include "ntfs/FileNameValue.h"
#include "ntfs/VolumeReader.h"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

namespace recovery {

namespace {
// $ATTRIBUTE_LIST and $FILE_NAME: all a folder's name needs.
constexpr ntfs::AttributeMask nameMask =
    (1u << ntfs::ListIndex(ntfs::attr::attributeList)) | (1u << ntfs::ListIndex(ntfs::attr::fileName));

// A stored name is one component of a path, whatever it holds: a '/' inside it becomes '_', as
// in the recovered file's name, so that no one splits it into folders that never existed.
void OneComponent(std::u16string::iterator begin, std::u16string::iterator end) {
    std::replace(begin, end, u'/', u'_');
}

std::uint16_t SequenceOf(std::uint64_t reference) {
    return static_cast<std::uint16_t>(reference >> ntfs::record::referenceSequenceShift);
}
}  // namespace

PathResolver::PathResolver(ntfs::VolumeReader& volume, FolderTable* shared)
    : record_(volume),
      own_(shared ? nullptr : std::make_unique<FolderTable>(orphanFolder)),
      table_(shared ? shared : own_.get()),
      recent_(recentSlots) {
    record_.attributeMask = nameMask;
}

bool PathResolver::RootReadable() {
    return record_.Load(ntfs::sysrec::root) || record_.loadFault != ntfs::RecordFault::Unreadable;
}

bool PathResolver::LoadFolder(std::uint64_t reference, std::u16string* name, std::uint64_t* parent) {
    const ntfs::RecordNumber number = reference & ntfs::record::referenceMask;
    if (!record_.Load(number)) return false;
    const std::uint16_t flags = record_.Flags();
    if (!(flags & ntfs::record::directory)) return false;
    if (record_.Bytes().U64(ntfs::record::baseRecordOffset) & ntfs::record::referenceMask) return false;
    const std::uint16_t want = SequenceOf(reference);
    const std::uint16_t now = record_.SequenceNumber();
    const bool live = flags & ntfs::record::inUse;
    if (now != want && (live || now != static_cast<std::uint16_t>(want + 1))) return false;
    record_.ParseAttributes();  // a name built before a damaged attribute still counts
    const ntfs::FileNameValue* value = record_.FileNameSource();
    if (!value) return false;
    char16_t buffer[256];
    const int length = value->GetFileName(buffer, 256);
    if (length <= 0) return false;
    name->assign(buffer, static_cast<std::size_t>(length));
    OneComponent(name->begin(), name->end());
    *parent = value->ParentReference();
    return true;
}

const PathResolver::Node* PathResolver::Find(std::uint64_t parentReference) {
    if ((parentReference & ntfs::record::referenceMask) == ntfs::sysrec::root) return table_->Root();
    if (auto hit = known_.find(parentReference); hit != known_.end()) return hit->second;

    // Walk up until a folder already known, the root or a break; then fill in the way down.
    std::vector<std::pair<std::uint64_t, std::u16string>> chain;
    std::unordered_set<std::uint64_t> seen;
    const Node* base = nullptr;
    for (std::uint64_t at = parentReference;;) {
        if ((at & ntfs::record::referenceMask) == ntfs::sysrec::root) {
            base = table_->Root();
            break;
        }
        if (auto hit = known_.find(at); hit != known_.end()) {
            base = hit->second;
            break;
        }
        if (const Node* found = table_->Find(at)) {
            base = known_[at] = found;
            break;
        }
        std::u16string name;
        std::uint64_t parent = 0;
        if (!seen.insert(at).second) {  // a loop
            base = table_->Orphans();
            break;
        }
        if (!LoadFolder(at, &name, &parent)) {
            // A broken link is remembered as the orphan folder, so it is not read again.
            base = known_[at] = table_->AddBroken(at);
            break;
        }
        chain.emplace_back(at, std::move(name));
        at = parent;
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        // Past the deepest a path can be, the chain goes on from the orphan folder.
        const Node* parent = base->depth >= maxDepth ? table_->Orphans() : base;
        // Another thread may have added the folder meanwhile: the one added first is kept.
        base = known_[it->first] =
            table_->Add(it->first, Node{std::move(it->second), parent, parent->depth + 1, parent->orphan});
    }
    return base;
}

void PathResolver::AppendPath(const Node* node, std::u16string& out) {
    up_.clear();
    for (; node && node->parent; node = node->parent) up_.push_back(node);
    for (auto it = up_.rbegin(); it != up_.rend(); ++it) {
        out += u'/';
        out += (*it)->name;
    }
}

PathResolver::Folder PathResolver::Resolve(std::uint64_t parentReference) {
    const Node* node = Find(parentReference);
    Folder folder;
    AppendPath(node, folder.path);
    folder.orphan = node->orphan;
    return folder;
}

std::u16string PathResolver::PathOf(std::uint64_t parentReference, std::u16string_view name, bool* orphan) {
    std::u16string path;
    PathOf(parentReference, name, orphan, path);
    return path;
}

void PathResolver::PathOf(std::uint64_t parentReference, std::u16string_view name, bool* orphan, std::u16string& path) {
    // A folder's path never changes once known: the cache only ever gains folders.
    Recent& slot = recent_[parentReference % recentSlots];
    Folder resolved;
    const Folder* folder = &slot.folder;
    if (!slot.known || slot.reference != parentReference) {
        resolved = Resolve(parentReference);
        if (resolved.path.size() <= recentPathLimit)
            slot = {parentReference, true, std::move(resolved)};
        else
            folder = &resolved;
    }
    *orphan = folder->orphan;
    path.clear();
    path.reserve(folder->path.size() + 1 + name.size());
    path += folder->path;
    path += u'/';
    const std::size_t at = path.size();
    path += name;
    OneComponent(path.begin() + static_cast<std::ptrdiff_t>(at), path.end());
}

std::u16string PathResolver::FolderOf(const std::u16string& path) {
    const std::size_t slash = path.rfind(u'/');
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

}  // namespace recovery
