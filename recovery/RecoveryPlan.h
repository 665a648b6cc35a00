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
    // Tells whether the output folder holds `name` now.
    using FolderHolds = std::function<bool(const std::string& name)>;

    explicit RecoveryPlan(FolderHolds folderHolds);

    // The name for the next file, whose stored name is `stored`.
    std::string Name(std::u16string_view stored);
    // The file given `name` is done: named on storage when `named`, else it failed and left no file.
    void Done(const std::string& name, bool named);

private:
    bool Taken(const std::string& name) const;

    FolderHolds folderHolds_;
    std::unordered_set<std::string> copying_;  // given, not yet done
    std::unordered_set<std::string> failed_;
    std::unordered_map<std::string, unsigned> nextNumber_;  // a speed-up only, cleared when large
};

}  // namespace recovery
