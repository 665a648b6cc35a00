#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace recovery {

// Settles, file after file in record order, the name each recovered file will take in the output
// folder, so that the names are the same however many workers copy the files and in whatever
// order they finish: a name the folder holds, or that an earlier file of this run was given, is
// numbered ("report (2).doc") as the folder would number it.
//
// Memory stays bounded: a name is remembered only while its file is being copied; once the file
// is named on storage the folder itself holds it. Only names of files that failed stay
// remembered, so that a later file is numbered the same whether the failure is known yet or not.
class RecoveryPlan {
public:
    // Tells whether the output folder holds `path` now: a name, or "a/b/name" beneath it.
    using FolderHolds = std::function<bool(const std::string& path)>;

    explicit RecoveryPlan(FolderHolds folderHolds);

    // The name for the next file, whose stored name is `stored` ("name" or "name:stream"), in the
    // output folder's subfolder `folder` ("/a/b" as on the volume; "" for the folder itself).
    std::string Name(std::u16string_view folder, std::u16string_view stored);
    // The file given `name` in `folder` is done: named on storage when `named`, else it failed
    // and left no file.
    void Done(std::u16string_view folder, const std::string& name, bool named);

    // "a/b/name": where a file of `name` in `folder` lies beneath the output folder, each folder
    // named as the recoverer makes it.
    static std::string RelativePath(std::u16string_view folder, const std::string& name);

private:
    bool Taken(const std::string& path) const;

    FolderHolds folderHolds_;
    // Keyed by the relative path.
    std::unordered_set<std::string> copying_;  // given, not yet done
    std::unordered_set<std::string> failed_;
    std::unordered_map<std::string, std::uint64_t> nextNumber_;  // a speed-up only, cleared when large
};

}  // namespace recovery
