#pragma once

// SHA-1 and MD5 on OpenSSL's EVP interface. The digest is fetched once per process and each hasher
// keeps its context for reuse. Every OpenSSL failure throws CryptoError.

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Rivulo::Platform {

class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace Detail {
struct Algorithm;
}

// An incremental hash: Append any number of times, Finish takes the value and resets.
template <size_t N>
class Hasher {
public:
    using Digest = std::array<uint8_t, N>;

    Hasher(Hasher&& other) noexcept;
    Hasher& operator=(Hasher&& other) noexcept;
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;
    ~Hasher();

    void Append(std::span<const uint8_t> data);
    void Append(std::string_view text) {
        Append(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }
    Digest Finish();
    void Reset();

protected:
    explicit Hasher(const Detail::Algorithm& algorithm);

private:
    const Detail::Algorithm* algorithm_;
    void* context_;  // EVP_MD_CTX
};

class Sha1 : public Hasher<20> {
public:
    Sha1();
    static Digest Compute(std::span<const uint8_t> data);
    static Digest Compute(std::string_view text) {
        return Compute(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }
};

class Md5 : public Hasher<16> {
public:
    Md5();
    static Digest Compute(std::span<const uint8_t> data);
};

extern template class Hasher<20>;
extern template class Hasher<16>;

// Lower-case hex of bytes.
std::string ToHex(std::span<const uint8_t> bytes);

}  // namespace Rivulo::Platform
