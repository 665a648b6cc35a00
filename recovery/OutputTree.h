#pragma once

#include "os/OutputFolder.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace recovery {

// The folders of recovered files beneath the output folder: a file's folder on the volume
// ("/a/b") made again there, each component under its safe name (os::FileNameRules), and kept
// open for the files that follow, up to a limit.
class OutputTree {
public:
    // Folders kept open at once by default: past it they are closed, and entered again when needed.
    static constexpr std::size_t openFolders = 256;

    explicit OutputTree(os::OutputFolder& root) : root_(root) {}

    // The output folder for `path`, each component made or entered in turn; "" and "/" are the
    // output folder itself. Null with the errno in *error when one cannot be. *keep holds the
    // folder open (empty for the output folder itself), also after the tree has let it go.
    os::OutputFolder* FolderFor(std::u16string_view path, std::shared_ptr<os::OutputFolder>* keep, int* error);

    // Keeps at most `folders` open, at least one.
    void LimitOpen(std::size_t folders) { limit_ = folders > 0 ? folders : 1; }

private:
    os::OutputFolder& root_;
    std::unordered_map<std::u16string, std::shared_ptr<os::OutputFolder>> open_;  // entered so far
    std::size_t limit_ = openFolders;
};

}  // namespace recovery
