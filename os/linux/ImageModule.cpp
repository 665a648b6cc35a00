#include "os/ImageModule.h"

#include "Version.h"

#include <dlfcn.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

namespace os {

namespace {

struct Loaded {
    const ImageReader* reader;
    std::string why;  // when there is no reader
};

// The folders a module is looked for in, in turn: where the build installs them, seen from the
// program's own folder (so that an installed tree can be moved whole); beside the program in the
// build folder; the folder the build installs them in.
std::vector<std::filesystem::path> Folders() {
    std::vector<std::filesystem::path> folders;
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        folders.push_back((program.parent_path() / VANTREO_IMAGE_MODULES_FROM_PROGRAM).lexically_normal());
        folders.push_back(program.parent_path() / VANTREO_IMAGE_MODULES_IN_BUILD);
    }
    const std::filesystem::path installed(VANTREO_IMAGE_MODULES_INSTALLED);
    bool again = false;
    for (const std::filesystem::path& folder : folders) again = again || folder == installed;
    if (!again) folders.push_back(installed);
    return folders;
}

// Opens the module's file in the first folder that has one of this build.
Loaded LoadOnce(const std::string& name) {
    const std::string file = "image-" + name + ".so";
    const std::vector<std::filesystem::path> folders = Folders();
    std::string why;
    for (const std::filesystem::path& folder : folders) {
        const std::string path = (folder / file).string();
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error)) continue;
        // Bound now, so that a library it needs, or a symbol of one, that is missing shows here
        // and not in the middle of a read.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            // The loader names the module itself only for some failures ("libewf.so.2: cannot
            // open shared object file" names only the library it needs).
            const char* text = ::dlerror();
            const std::string said = text != nullptr ? text : "it cannot be loaded";
            return {nullptr, said.rfind(path, 0) == 0 ? said : std::string(path).append(": ").append(said)};
        }
        const auto entry = reinterpret_cast<ImageReader::Entry>(::dlsym(handle, ImageReader::entry));
        const ImageReader* reader = entry != nullptr ? entry(vantreo::versionText, ImageReader::revision) : nullptr;
        if (reader != nullptr) return {reader, {}};  // kept loaded: the devices' code is in it
        ::dlclose(handle);
        if (why.empty()) why = path + " is of another build of the program";
    }
    if (!why.empty()) return {nullptr, why};
    why = file + " is not installed (looked for in ";
    for (std::size_t i = 0; i < folders.size(); ++i) why += (i == 0 ? "" : ", ") + folders[i].string();
    return {nullptr, why + ")"};
}

}  // namespace

const ImageReader* ImageModule::Load(const std::string& name, std::string* why) {
    static std::mutex mutex;
    static std::map<std::string, Loaded> loaded;
    const std::lock_guard<std::mutex> lock(mutex);
    auto it = loaded.find(name);
    if (it == loaded.end()) it = loaded.emplace(name, LoadOnce(name)).first;
    if (it->second.reader == nullptr) *why = it->second.why;
    return it->second.reader;
}

}  // namespace os
