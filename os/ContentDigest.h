#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace os {

// Hashes of a file's bytes, taken as they pass on their way to the file, so that nothing is read
// twice: OpenSSL's EVP on Linux, the system's CNG (BCrypt) on Windows.
class ContentDigest {
public:
    enum class Kind { Sha256, Sha1, Md5 };
    // "sha256", "sha1" or "md5" (as DFXML names them); none for another name.
    static std::optional<Kind> Parse(std::string_view name);
    static std::string_view Name(Kind kind);

    explicit ContentDigest(const std::vector<Kind>& kinds);
    ~ContentDigest();
    ContentDigest(const ContentDigest&) = delete;
    ContentDigest& operator=(const ContentDigest&) = delete;

    void Update(const void* data, std::size_t size);
    // `count` zero bytes: a hole of the file. Costs nothing when no hash is taken.
    void UpdateZeros(std::uint64_t count);
    // Each kind's name and digest in lower-case hex, in the order given; ends the digest.
    std::vector<std::pair<std::string, std::string>> Finish();

private:
    struct State;
    // The digest's bytes in lower-case hex.
    static std::string Hex(const unsigned char* digest, std::size_t length);
    std::vector<std::pair<Kind, std::unique_ptr<State>>> states_;
};

}  // namespace os
