/*
 * Computes several digests in one pass over the data, with OpenSSL. The constructor sets up one
 * context per requested kind, Update and UpdateZeros feed the same bytes to all of them, and
 * Finish returns names with hexadecimal text in the order requested. Finish closes the contexts,
 * so it comes once, after the last update.
 */
#include "recovery/ContentDigest.h"

#include <algorithm>

#include <openssl/evp.h>

namespace recovery {

struct ContentDigest::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();  // null when out of memory: the digest comes out empty
    State() = default;
    // A copy would free the same context twice.
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() { EVP_MD_CTX_free(context); }
};

namespace {

const EVP_MD* Algorithm(ContentDigest::Kind kind) {
    switch (kind) {
        case ContentDigest::Kind::Sha256: return EVP_sha256();
        case ContentDigest::Kind::Sha1: return EVP_sha1();
        case ContentDigest::Kind::Md5: return EVP_md5();
    }
    return EVP_sha256();
}

}  // namespace

std::optional<ContentDigest::Kind> ContentDigest::Parse(std::string_view name) {
    // Compares with Name, so both directions share one spelling. Case matters: "SHA256" is not
    // found.
    for (Kind kind : {Kind::Sha256, Kind::Sha1, Kind::Md5})
        if (name == Name(kind)) return kind;
    return std::nullopt;
}

std::string_view ContentDigest::Name(Kind kind) {
    switch (kind) {
        case Kind::Sha256: return "sha256";
        case Kind::Sha1: return "sha1";
        case Kind::Md5: return "md5";
    }
    return "";
}

ContentDigest::ContentDigest(const std::vector<Kind>& kinds) {
    for (Kind kind : kinds) {
        auto state = std::make_unique<State>();
        // A context that fails to start is dropped and treated like one never allocated; the other
        // digests go on.
        if (state->context && EVP_DigestInit_ex(state->context, Algorithm(kind), nullptr) != 1) {
            EVP_MD_CTX_free(state->context);
            state->context = nullptr;
        }
        // Added even without a context, so that Finish still returns an entry for it.
        states_.emplace_back(kind, std::move(state));
    }
}

ContentDigest::~ContentDigest() = default;

void ContentDigest::Update(const void* data, std::size_t size) {
    for (auto& [kind, state] : states_)
        if (state->context) EVP_DigestUpdate(state->context, data, size);
}

void ContentDigest::UpdateZeros(std::uint64_t count) {
    if (states_.empty()) return;
    static const unsigned char zeros[64 * 1024] = {};
    while (count != 0) {
        // A count of 150000 goes in as 65536, 65536 and 18928 bytes.
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof zeros));
        Update(zeros, piece);
        count -= piece;
    }
}

std::vector<std::pair<std::string, std::string>> ContentDigest::Finish() {
    std::vector<std::pair<std::string, std::string>> digests;
    for (auto& [kind, state] : states_) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // Length 0 makes the text empty, which marks a digest that failed.
        if (!state->context || EVP_DigestFinal_ex(state->context, digest, &length) != 1) length = 0;
        static constexpr char hex[] = "0123456789abcdef";
        std::string text;
        for (unsigned int i = 0; i < length; ++i) {
            // High half first: byte 0xA7 becomes "a7".
            text += hex[digest[i] >> 4];
            text += hex[digest[i] & 15];
        }
        digests.emplace_back(std::string(Name(kind)), std::move(text));
    }
    return digests;
}

}  // namespace recovery
