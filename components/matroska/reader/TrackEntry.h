#pragma once

// The track model: one CTrackEntry per TrackEntry, with its video and audio settings and its content
// encodings, and DecodeContent, which undoes the encodings of a frame or of the codec private data.
//
// DecodeContent undoes every encoding in scope, from the highest ContentEncodingOrder down: header
// stripping and zlib are decoded (zlib output capped at MaxFrameSize for frames and MaxValueSize for
// codec private data); bzlib, lzo1x and encryption answer E_NOTIMPL, so no caller takes such data
// for decoded. The buffer changes only when the whole chain succeeded.

#include <cstdint>
#include <string>

#include "components/matroska/reader/Common.h"
#include "components/matroska/reader/Values.h"

namespace MatroskaReader {

class CElement;

// ContentEncodingScope bits.
inline constexpr std::uint64_t ScopeFrame = 1;
inline constexpr std::uint64_t ScopeCodecPrivate = 2;

// ContentCompAlgo values.
inline constexpr std::uint64_t CompAlgoZlib = 0;
inline constexpr std::uint64_t CompAlgoHeaderStripping = 3;

class CContentEncoding {
public:
    HRESULT Parse(CElement* element);

    CUInt ContentEncodingOrder{0};
    CUInt ContentEncodingScope{1};
    CUInt ContentEncodingType{0};
    CUInt ContentCompAlgo{0};
    ByteArray ContentCompSettings;
    CUInt ContentEncAlgo{0};
    ByteArray ContentEncKeyID;
    ByteArray ContentSignature;
    ByteArray ContentSigKeyID;
    CUInt ContentSigAlgo{0};
    CUInt ContentSigHashAlgo{0};

private:
    HRESULT ParseCompression(CElement* element);
    HRESULT ParseEncryption(CElement* element);
};

class CVideo {
public:
    HRESULT Parse(CElement* element);

    CUInt FlagInterlaced{0};
    CUInt StereoMode{0};
    CUInt PixelWidth;
    CUInt PixelHeight;
    CUInt DisplayWidth;
    CUInt DisplayHeight;
    CUInt DisplayUnit{0};
    CUInt PixelCropBottom;
    CUInt PixelCropTop;
    CUInt PixelCropLeft;
    CUInt PixelCropRight;
    CUInt AspectRatioType{0};
    CUInt ColourSpace;
    CFloat GammaValue;
    CFloat FrameRate;
};

class CAudio {
public:
    HRESULT Parse(CElement* element);

    CFloat SamplingFrequency{8000.0};
    CFloat OutputSamplingFrequency;
    CUInt Channels{1};
    ByteArray ChannelPositions;
    CUInt BitDepth;
};

class CTrackEntry {
public:
    HRESULT Parse(CElement* element);

    // 1 when no encoding of the track applies to the scope bit, 0 when every one in scope was undone;
    // E_NOTIMPL for bzlib, lzo1x, an unknown algorithm or encryption; E_FAIL for data that does not
    // inflate or inflates past its cap; E_OUTOFMEMORY when the result cannot be allocated.
    HRESULT DecodeContent(ByteArray& buffer, std::uint64_t scope) const;

    // CodecID as text (the element's raw bytes).
    std::string CodecIDString() const { return std::string(CodecID.begin(), CodecID.end()); }

    CUInt TrackNumber;
    CUInt TrackUID;
    CUInt TrackType;
    CUInt FlagEnabled{1};
    CUInt FlagDefault{1};
    CUInt FlagLacing{1};
    CUInt FlagForced{0};
    CUInt MinCache{0};
    CUInt MaxCache;
    std::string Name;
    std::string Language{"eng"};
    ByteArray CodecID;
    ByteArray CodecPrivate;
    std::string CodecName;
    std::string CodecSettings;
    std::string CodecInfoURL;
    std::string CodecDownloadURL;
    CUInt CodecDecodeAll{1};
    CUInt TrackOverlay;
    CUInt DefaultDuration;
    CFloat TrackTimestampScale{1.0};
    CVideo Video;
    CAudio Audio;
    RecordList<CContentEncoding> ContentEncodings;
};

// One CTrackEntry per TrackEntry child of a Tracks element, appended to tracks.
HRESULT ReadTracks(RecordList<CTrackEntry>& tracks, CElement* element);

// Inflates a zlib stream; E_FAIL when it is damaged, incomplete or inflates past limit bytes.
HRESULT InflateZlib(const ByteArray& input, std::uint64_t limit, ByteArray& output);

}  // namespace MatroskaReader
