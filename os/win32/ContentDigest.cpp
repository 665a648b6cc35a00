/*
 * Computes several digests of one byte stream in a single pass through Windows CNG. The
 * constructor starts one hash per requested kind, Update feeds the same bytes to each, and Finish
 * returns name and hex text pairs in the order of the request. A kind that fails to start keeps
 * its entry and ends as an empty digest, so callers see failure only there.
 */
#include "os/ContentDigest.h"

#include <algorithm>

#include <windows.h>

#include <bcrypt.h>

namespace os {

// One hash in progress through CNG; `hash` null when the system could not start it, so that the
// digest comes out empty.
struct ContentDigest::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        // The hash goes before the provider it was created from.
        if (hash) ::BCryptDestroyHash(hash);
        if (algorithm) ::BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

namespace {

LPCWSTR Algorithm(ContentDigest::Kind kind) {
    switch (kind) {
        case ContentDigest::Kind::Sha256: return BCRYPT_SHA256_ALGORITHM;
        case ContentDigest::Kind::Sha1: return BCRYPT_SHA1_ALGORITHM;
        case ContentDigest::Kind::Md5: return BCRYPT_MD5_ALGORITHM;
    }
    return BCRYPT_SHA256_ALGORITHM;
}

bool Succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

ContentDigest::ContentDigest(const std::vector<Kind>& kinds) {
    for (Kind kind : kinds) {
        auto state = std::make_unique<State>();
        // A failed open skips the create; either failure leaves a null hash, which Update and
        // Finish test for.
        if (!Succeeded(::BCryptOpenAlgorithmProvider(&state->algorithm, Algorithm(kind), nullptr, 0)) ||
            !Succeeded(::BCryptCreateHash(state->algorithm, &state->hash, nullptr, 0, nullptr, 0, 0)))
            state->hash = nullptr;
        states_.emplace_back(kind, std::move(state));
    }
}

ContentDigest::~ContentDigest() = default;

void ContentDigest::Update(const void* data, std::size_t size) {
    for (auto& [kind, state] : states_) {
        if (!state->hash) continue;
        const auto* bytes = static_cast<const unsigned char*>(data);
        // CNG takes at most 4 GiB a call.
        for (std::size_t done = 0; done < size;) {
            // Pieces are at most 1 GiB, which fits a ULONG: 2.5 GiB goes in as 1, 1 and 0.5 GiB.
            const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(size - done, 1u << 30));
            ::BCryptHashData(state->hash, const_cast<PUCHAR>(bytes + done), piece, 0);
            done += piece;
        }
    }
}

std::vector<std::pair<std::string, std::string>> ContentDigest::Finish() {
    std::vector<std::pair<std::string, std::string>> digests;
    for (auto& [kind, state] : states_) {
        // Room to spare: SHA-256 needs 32 bytes, SHA-1 20 and MD5 16.
        unsigned char digest[64];
        DWORD length = 0;
        ULONG got = 0;
        // Finishing spends the hash, as it was created without the reusable flag, so Finish
        // belongs after the last Update.
        if (!state->hash ||
            !Succeeded(::BCryptGetProperty(state->algorithm, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length),
                                           sizeof length, &got, 0)) ||
            length > sizeof digest || !Succeeded(::BCryptFinishHash(state->hash, digest, length, 0)))
            length = 0;
        digests.emplace_back(std::string(Name(kind)), Hex(digest, length));
    }
    return digests;
}

}  // namespace os
