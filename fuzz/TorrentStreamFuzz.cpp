// A .torrent read from a stream must load exactly as the same bytes do from memory, whether the
// stream can seek or hands out its bytes a few at a time; TryLoad must agree with Load; and the
// three DecodeTorrent forms (bytes, stream, reader) must give the same dictionary or all refuse.
// The first input byte sets how many bytes the trickling stream hands out per read (1 to 256).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <memory>
#include <span>
#include <sstream>
#include <streambuf>
#include <string>

#include "engine/metainfo/BEncodedDictionary.h"
#include "engine/metainfo/BEncodingException.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/RawReader.h"
#include "engine/metainfo/Torrent.h"
#include "engine/metainfo/TorrentException.h"

namespace {

using Zelvano::BEncoding::BEncodedDictionary;
using Zelvano::Common::Torrent;

// Names the failed check, since a fuzzer's report shows only its stack.
void Fail(int line) {
    std::fprintf(stderr, "TorrentStreamFuzz.cpp:%d: check failed\n", line);
    std::abort();
}
#define Require(condition) ((condition) ? void() : Fail(__LINE__))

// A stream buffer that cannot seek and hands out at most `step` bytes per refill, as a pipe does.
class Trickle final : public std::streambuf {
public:
    Trickle(std::span<const uint8_t> bytes, size_t step) : bytes_(bytes), step_(step) {}

protected:
    int_type underflow() override {
        if (gptr() < egptr()) {
            return traits_type::to_int_type(*gptr());
        }
        if (position_ >= bytes_.size()) {
            return traits_type::eof();
        }
        const size_t n = std::min(step_, bytes_.size() - position_);
        chunk_.assign(reinterpret_cast<const char*>(bytes_.data() + position_), n);
        position_ += n;
        setg(chunk_.data(), chunk_.data(), chunk_.data() + n);
        return traits_type::to_int_type(*gptr());
    }

private:
    std::span<const uint8_t> bytes_;
    size_t step_;
    size_t position_ = 0;
    std::string chunk_;
};

// The loader's own refusals; anything else escaping is a fault.
template <typename F>
bool Refused(F&& load) {
    try {
        load();
        return false;
    } catch (const Zelvano::TorrentException&) {
    } catch (const Zelvano::BEncoding::BEncodingException&) {
    } catch (const Zelvano::ArgumentException&) {
    } catch (const Zelvano::InvalidCastException&) {
    }
    return true;
}

bool Same(const std::shared_ptr<BEncodedDictionary>& a, const std::shared_ptr<BEncodedDictionary>& b) {
    return (a == nullptr) == (b == nullptr) && (a == nullptr || a->Equals(*b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const size_t step = size_t{data[0]} + 1;
    const std::span<const uint8_t> bytes(data + 1, size - 1);
    const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());

    std::shared_ptr<Torrent> fromSpan;
    const bool spanRefused = Refused([&] { fromSpan = Torrent::Load(bytes); });

    // A seekable stream, read from an offset: left just after the value it loaded.
    std::istringstream seekable("xy" + text);
    seekable.seekg(2);
    std::shared_ptr<Torrent> fromStream;
    const bool streamRefused = Refused([&] { fromStream = Torrent::Load(seekable, "file.torrent"); });
    Require(spanRefused == streamRefused);
    if (!spanRefused) {
        Require(fromSpan->Equals(*fromStream));
        Require(fromStream->TorrentPath() == "file.torrent");
        Require(seekable.good());
        const auto used = static_cast<size_t>(seekable.tellg()) - 2;
        Require(used <= bytes.size());
        // The bytes it used load alone to the same torrent.
        Require(Torrent::Load(bytes.first(used))->Equals(*fromSpan));
    }

    Trickle trickle(bytes, step);
    std::istream slow(&trickle);
    std::shared_ptr<Torrent> fromTrickle;
    Require(Torrent::TryLoad(slow, fromTrickle) == !spanRefused);
    Require((fromTrickle != nullptr) == !spanRefused);
    if (fromTrickle) {
        Require(fromTrickle->Equals(*fromSpan));
    }
    std::shared_ptr<Torrent> tried;
    Require(Torrent::TryLoad(bytes, tried) == !spanRefused);

    // The three forms of DecodeTorrent read the same first value.
    std::shared_ptr<BEncodedDictionary> a;
    std::shared_ptr<BEncodedDictionary> b;
    std::shared_ptr<BEncodedDictionary> c;
    const bool aRefused = Refused([&] { a = BEncodedDictionary::DecodeTorrent(bytes); });
    std::istringstream stream(text);
    const bool bRefused = Refused([&] { b = BEncodedDictionary::DecodeTorrent(stream); });
    Trickle again(bytes, step);
    std::istream slowAgain(&again);
    Zelvano::BEncoding::RawReader reader(slowAgain, true);
    const bool cRefused = Refused([&] { c = BEncodedDictionary::DecodeTorrent(reader); });
    Require(bRefused == cRefused && Same(b, c));
    if (!aRefused) {
        Require(!bRefused && Same(a, b));
    }
    if (!spanRefused) {
        Require(!aRefused);
    }
    return 0;
}
