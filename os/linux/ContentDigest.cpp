/*
 * Computes several digests in one pass over the data, with one OpenSSL context for each kind asked
 * for. A null context marks a digest that could not be started: Update passes it by and Finish
 * reports it with length 0, so the others are unaffected. Finish ends the contexts, so it comes
 * once, after the last Update.
 */
#include "os/ContentDigest.h"

#include <openssl/evp.h>

namespace os {

struct ContentDigest::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();  // null when out of memory: the digest comes out empty
    State() = default;
    // A copy would share the context and free it a second time.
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

ContentDigest::ContentDigest(const std::vector<Kind>& kinds) {
    for (Kind kind : kinds) {
        auto state = std::make_unique<State>();
        // OpenSSL can refuse an algorithm, as it does MD5 in FIPS mode.
        if (state->context && EVP_DigestInit_ex(state->context, Algorithm(kind), nullptr) != 1) {
            EVP_MD_CTX_free(state->context);
            state->context = nullptr;
        }
        states_.emplace_back(kind, std::move(state));
    }
}

// Defined here because destroying the states needs the complete State type.
ContentDigest::~ContentDigest() = default;

void ContentDigest::Update(const void* data, std::size_t size) {
    for (auto& [kind, state] : states_)
        if (state->context) EVP_DigestUpdate(state->context, data, size);
}

std::vector<std::pair<std::string, std::string>> ContentDigest::Finish() {
    std::vector<std::pair<std::string, std::string>> digests;
    for (auto& [kind, state] : states_) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!state->context || EVP_DigestFinal_ex(state->context, digest, &length) != 1) length = 0;
        // A failed digest keeps its entry, so the results match the requested kinds in number and
        // order.
        digests.emplace_back(std::string(Name(kind)), Hex(digest, length));
    }
    return digests;
}

}  // namespace os
