#pragma once

#include "os/Device.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace os {

// libqcow, libvhdi and libvmdk read their images alike: a handle opened on a path, given the
// handle of its parent (backing) image, oldest first, asked for its media size and read at
// offsets; their errors print themselves. LibyalChain is such an image and its parents as one
// device, the image first and each parent after its child. `Api` says how for one library:
//
//   using Handle = ...; using Error = ...;
//   static constexpr const char* parent = "parent";    // what the format calls one, and
//   static constexpr const char* parents = "parents";  // more than one
//   // Opens `path` into *handle (left null when none was made) and gives the path of its
//   // parent ("" for none); adds the files it reads to `files`, when given. False with *why.
//   static bool Open(const std::string& path, Handle** handle, std::string* parentPath,
//                    std::vector<std::string>* files, std::string* why);
//   static int SetParent(Handle* child, Handle* parent, Error** error);  // 1 when done
//   static int MediaSize(Handle* handle, std::uint64_t* size, Error** error);  // 1 when known
//   static long long Read(Handle* handle, void* buffer, std::size_t count, std::uint64_t offset);
//   static void Close(Handle* handle);  // closes and frees it
//   static void Print(Error* error, char* text, std::size_t size);
//   static void Free(Error** error);
//
// One thread at a time.
template <typename Api>
class LibyalChain final : public Device {
public:
    using Handle = typename Api::Handle;
    using Error = typename Api::Error;

    ~LibyalChain() override {
        for (Handle* handle : chain_) Api::Close(handle);
    }
    LibyalChain(const LibyalChain&) = delete;
    LibyalChain& operator=(const LibyalChain&) = delete;

    // Null with *why set when the image or a parent cannot be opened, or a parent does not fit.
    static std::unique_ptr<Device> Open(const std::string& path, std::string* why) {
        std::unique_ptr<LibyalChain> chain(new LibyalChain);
        if (!chain->OpenChain(path, nullptr, why) || !chain->Link(why)) return nullptr;
        return chain;
    }

    // The files the image is read from, each once, as far as they can be found; `path` at least.
    static std::vector<std::string> Files(const std::string& path) {
        LibyalChain chain;
        std::vector<std::string> files;
        std::string ignored;
        chain.OpenChain(path, &files, &ignored);
        if (files.empty()) files.push_back(path);
        std::vector<std::string> once;
        for (const std::string& file : files)
            if (std::find(once.begin(), once.end(), file) == once.end()) once.push_back(file);
        return once;
    }

    // The library's words for `error` (which it frees): the innermost reason, on one line.
    static std::string Words(Error* error) {
        if (error == nullptr) return "unknown error";
        char text[1024] = {};
        Api::Print(error, text, sizeof text);
        Api::Free(&error);
        std::string words(text);
        while (!words.empty() && (words.back() == '\n' || words.back() == ' ')) words.pop_back();
        const std::size_t last = words.rfind('\n');  // each caller stacks a line of its own
        return last == std::string::npos ? words : words.substr(last + 1);
    }

    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        if (offset > size_ || count > size_ - offset) return false;
        auto* out = static_cast<unsigned char*>(buffer);
        while (count > 0) {
            const long long got = Api::Read(chain_.front(), out, count, offset);
            if (got <= 0) return false;
            out += got;
            offset += static_cast<std::uint64_t>(got);
            count -= static_cast<std::size_t>(got);
        }
        return true;
    }
    std::uint64_t Size() const override { return size_; }

private:
    LibyalChain() = default;

    bool OpenChain(const std::string& path, std::vector<std::string>* files, std::string* why) {
        constexpr std::size_t mostParents = 64;  // a loop of parents naming each other ends here
        std::string current = path;
        for (std::size_t depth = 0; depth <= mostParents; ++depth) {
            Handle* handle = nullptr;
            std::string parent;
            const bool opened = Api::Open(current, &handle, &parent, files, why);
            if (handle) {
                chain_.push_back(handle);
                paths_.push_back(current);
            }
            if (!opened) {
                std::error_code error;
                if (depth != 0 && !std::filesystem::exists(current, error))
                    *why = std::string(Api::parent) + " " + current + " is missing";
                else if (depth != 0)
                    *why = std::string(Api::parent) + " " + current + ": " + *why;
                return false;
            }
            if (parent.empty()) return true;
            current = parent;
        }
        *why = std::string("more than 64 ") + Api::parents;
        return false;
    }

    // Gives each parent to its child, from the oldest on, as the libraries want them.
    bool Link(std::string* why) {
        for (std::size_t i = chain_.size() - 1; i > 0; --i) {
            Error* error = nullptr;
            if (Api::SetParent(chain_[i - 1], chain_[i], &error) != 1) {
                *why = std::string(Api::parent) + " " + paths_[i] + " does not match: " + Words(error);
                return false;
            }
        }
        Error* error = nullptr;
        if (Api::MediaSize(chain_.front(), &size_, &error) != 1) {
            *why = Words(error);
            return false;
        }
        return true;
    }

    std::vector<Handle*> chain_;
    std::vector<std::string> paths_;  // each handle's file
    std::uint64_t size_ = 0;
};

}  // namespace os
