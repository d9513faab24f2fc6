#include "platform/crypto/Hash.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <utility>

#include "platform/core/Hex.h"
#include "platform/crypto/Random.h"

namespace Rivulo::Platform {

namespace Detail {

struct Algorithm {
    EVP_MD* md;
};

}  // namespace Detail

namespace {

[[noreturn]] void Fail(const char* what) {
    unsigned long code = ERR_get_error();
    char buffer[256] = {0};
    if (code != 0) {
        ERR_error_string_n(code, buffer, sizeof buffer);
    }
    ERR_clear_error();
    throw CryptoError(std::string(what) + (code != 0 ? std::string(": ") + buffer : std::string()));
}

const Detail::Algorithm& Fetch(const char* name) {
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    if (md == nullptr) {
        Fail("EVP_MD_fetch failed");
    }
    // Lives for the process.
    return *new Detail::Algorithm{md};
}

const Detail::Algorithm& Sha1Algorithm() {
    static const Detail::Algorithm& a = Fetch("SHA1");
    return a;
}

const Detail::Algorithm& Md5Algorithm() {
    static const Detail::Algorithm& a = Fetch("MD5");
    return a;
}

EVP_MD_CTX* Ctx(void* p) { return static_cast<EVP_MD_CTX*>(p); }

// OpenSSL loads its configuration on first use and leaves per-thread error state on the thread
// that did it; a worker thread that lives as long as the process never gives it back. Load it,
// and fetch the digests, on the thread that starts the program.
// Not torn down at exit: worker threads may still hash or draw random bytes then, and OpenSSL's exit
// handler would free what they use (and, run before the pool's threads end, it drops the key that
// frees each thread's own random generators as the thread ends). The process's end frees it all.
[[maybe_unused]] const bool kReadyAtStart = [] {
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr);
    try {
        Sha1Algorithm();
        Md5Algorithm();
    } catch (const CryptoError&) {
        // Reported again where a hash is made.
    }
    return true;
}();

}  // namespace

template <size_t N>
Hasher<N>::Hasher(const Detail::Algorithm& algorithm) : algorithm_(&algorithm), context_(EVP_MD_CTX_new()) {
    if (context_ == nullptr) {
        Fail("EVP_MD_CTX_new failed");
    }
    if (EVP_MD_get_size(algorithm.md) != static_cast<int>(N)) {
        EVP_MD_CTX_free(Ctx(context_));
        throw CryptoError("digest size mismatch");
    }
    Reset();
}

template <size_t N>
Hasher<N>::Hasher(Hasher&& other) noexcept
    : algorithm_(other.algorithm_), context_(std::exchange(other.context_, nullptr)) {}

template <size_t N>
Hasher<N>& Hasher<N>::operator=(Hasher&& other) noexcept {
    if (this != &other) {
        EVP_MD_CTX_free(Ctx(context_));
        algorithm_ = other.algorithm_;
        context_ = std::exchange(other.context_, nullptr);
    }
    return *this;
}

template <size_t N>
Hasher<N>::~Hasher() {
    EVP_MD_CTX_free(Ctx(context_));
}

template <size_t N>
void Hasher<N>::Reset() {
    if (context_ == nullptr || EVP_DigestInit_ex2(Ctx(context_), algorithm_->md, nullptr) != 1) {
        Fail("EVP_DigestInit_ex2 failed");
    }
}

template <size_t N>
void Hasher<N>::Append(std::span<const uint8_t> data) {
    if (data.empty()) {
        return;
    }
    if (context_ == nullptr || EVP_DigestUpdate(Ctx(context_), data.data(), data.size()) != 1) {
        Fail("EVP_DigestUpdate failed");
    }
}

template <size_t N>
typename Hasher<N>::Digest Hasher<N>::Finish() {
    Digest out{};
    unsigned int length = 0;
    if (context_ == nullptr || EVP_DigestFinal_ex(Ctx(context_), out.data(), &length) != 1 || length != N) {
        Fail("EVP_DigestFinal_ex failed");
    }
    Reset();
    return out;
}

template class Hasher<20>;
template class Hasher<16>;

Sha1::Sha1() : Hasher<20>(Sha1Algorithm()) {}

Sha1::Digest Sha1::Compute(std::span<const uint8_t> data) {
    Digest out{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, Sha1Algorithm().md, nullptr) != 1 ||
        length != out.size()) {
        Fail("EVP_Digest failed");
    }
    return out;
}

Md5::Md5() : Hasher<16>(Md5Algorithm()) {}

Md5::Digest Md5::Compute(std::span<const uint8_t> data) {
    Digest out{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, Md5Algorithm().md, nullptr) != 1 ||
        length != out.size()) {
        Fail("EVP_Digest failed");
    }
    return out;
}

std::string ToHex(std::span<const uint8_t> bytes) {
    return Hex::Encode(bytes, Hex::Case::Lower);
}

void RandomBytes(std::span<uint8_t> out) {
    // RAND_bytes takes an int count: fill in chunks.
    size_t done = 0;
    while (done < out.size()) {
        size_t chunk = std::min<size_t>(out.size() - done, 1 << 30);
        if (RAND_bytes(out.data() + done, static_cast<int>(chunk)) != 1) {
            Fail("RAND_bytes failed");
        }
        done += chunk;
    }
}

std::vector<uint8_t> RandomBytes(size_t count) {
    std::vector<uint8_t> out(count);
    RandomBytes(out);
    return out;
}

uint32_t RandomUInt32() {
    uint8_t bytes[4];
    RandomBytes(bytes);
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

}  // namespace Rivulo::Platform
