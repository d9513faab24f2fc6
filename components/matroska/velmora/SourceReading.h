#pragma once

// What the source's opening, block reading and seeking share: the byte stream as the reader sees it
// (it remembers the first failed read, so the reading can tell a broken or closed stream from the end
// of the data), the test for a block element, and block times in 100-ns units, computed with checked
// arithmetic. Internal to Velmora.

#include <atomic>
#include <cstdint>

#include "components/matroska/reader/Block.h"
#include "components/matroska/reader/Element.h"
#include "components/matroska/reader/Ids.h"
#include "platform/media/ByteStream.h"

namespace Velmora {

namespace Id = MatroskaReader::Id;
using MatroskaReader::CBlock;
using MatroskaReader::CElement;
using MatroskaReader::RecordList;

class RecordingByteStream final : public IMFByteStream {
public:
    explicit RecordingByteStream(IMFByteStream* inner) : inner_(inner) {}
    HRESULT GetCapabilities(std::uint32_t* c) override { return inner_->GetCapabilities(c); }
    HRESULT GetLength(std::uint64_t* l) override { return Note(inner_->GetLength(l)); }
    HRESULT GetCurrentPosition(std::uint64_t* p) override { return inner_->GetCurrentPosition(p); }
    HRESULT SetCurrentPosition(std::uint64_t p) override { return inner_->SetCurrentPosition(p); }
    HRESULT IsEndOfStream(bool* e) override { return inner_->IsEndOfStream(e); }
    HRESULT Read(std::uint8_t* b, std::uint32_t c, std::uint32_t* r) override { return Note(inner_->Read(b, c, r)); }
    HRESULT Seek(MFBYTESTREAM_SEEK_ORIGIN o, std::int64_t off, std::uint32_t f, std::uint64_t* cur) override {
        return Note(inner_->Seek(o, off, f, cur));
    }
    HRESULT Close() override { return inner_->Close(); }
    HRESULT Failure() const { return failure_.load(); }

private:
    HRESULT Note(HRESULT hr) {
        if (FAILED(hr)) {
            HRESULT expected = S_OK;
            failure_.compare_exchange_strong(expected, hr);
        }
        return hr;
    }
    Ref<IMFByteStream> inner_;
    std::atomic<HRESULT> failure_{S_OK};
};

inline bool IsBlock(const MatroskaReader::CElement& e) {
    return e.ID.Value == MatroskaReader::Id::SimpleBlock || e.ID.Value == MatroskaReader::Id::BlockGroup;
}

// ticks × scale / 100 (nanoseconds per tick to 100-ns units); false when the result leaves 64 bits.
__extension__ typedef __int128 WideTime;  // holds any 64-bit tick count times any 64-bit scale

inline bool Ticks(std::int64_t ticks, std::uint64_t scale, std::int64_t* out) {
    const WideTime time = static_cast<WideTime>(ticks) * static_cast<WideTime>(scale) / 100;
    if (time > INT64_MAX || time < INT64_MIN) {
        return false;
    }
    *out = static_cast<std::int64_t>(time);
    return true;
}

// The time of a block: (cluster Timestamp + block timecode) in ticks, made 100-ns units; false on any
// overflow, which makes the block undecodable.
inline bool BlockTicks(std::uint64_t clusterTimestamp, std::int64_t timecode, std::uint64_t scale, std::int64_t* out) {
    std::int64_t ticks = 0;
    if (clusterTimestamp > static_cast<std::uint64_t>(INT64_MAX) ||
        __builtin_add_overflow(static_cast<std::int64_t>(clusterTimestamp), timecode, &ticks)) {
        return false;
    }
    return Ticks(ticks, scale, out);
}

}  // namespace Velmora
