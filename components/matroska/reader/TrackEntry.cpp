/*
 * Turns the children of a Tracks element into track records, and later undoes the content
 * encodings those records describe. Parsing is a chain of WalkChildren calls: ReadTracks makes a
 * record per track, its Parse hands nested elements to the video, audio and encoding parsers, and
 * each callback stores a value by element ID. A field that cannot be read does not stop the walk;
 * the fields after it are still parsed. DecodeContent then works from the stored encodings alone
 * and passes zlib data to InflateZlib. It is const and builds its result in a separate buffer, so
 * the track record stays as parsed.
 */
#include "components/matroska/reader/TrackEntry.h"

#include <algorithm>
#include <new>

#include <zlib.h>

#include "components/matroska/reader/Element.h"
#include "components/matroska/reader/Ids.h"
#include "components/matroska/reader/MatroskaFile.h"

namespace MatroskaReader {

namespace {

// A crop value with the top bit set (negative as signed) becomes 0.
void ReadCrop(CUInt& field, const CElement& child) {
    // Only an eight-byte element can set the top bit, because shorter ones are zero-extended: a
    // single byte 0xFF reads as 255 and is kept. After the reset the field still counts as
    // present. A failed read skips the test and leaves the field alone.
    if (SUCCEEDED(field.Read(child)) && static_cast<std::int64_t>(field.Value) < 0) {
        field.Set(0);
    }
}

}  // namespace

// The read results are dropped on purpose of the walk: an algorithm that cannot be read stays at
// its default 0, which DecodeContent takes as zlib. For header stripping, the settings bytes are
// the prefix that DecodeContent puts back in front of the data.
HRESULT CContentEncoding::ParseCompression(CElement* element) {
    return WalkChildren(element, [&](CElement& child) {
        switch (child.ID.Value) {
            case Id::ContentCompAlgo: ContentCompAlgo.Read(child); break;
            case Id::ContentCompSettings: ReadBinary(ContentCompSettings, child); break;
            default: break;
        }
        return true;
    });
}

// These values are only stored. DecodeContent consults none of them, since the encoding type alone
// makes it refuse the data.
HRESULT CContentEncoding::ParseEncryption(CElement* element) {
    return WalkChildren(element, [&](CElement& child) {
        switch (child.ID.Value) {
            case Id::ContentEncAlgo: ContentEncAlgo.Read(child); break;
            case Id::ContentEncKeyID: ReadBinary(ContentEncKeyID, child); break;
            case Id::ContentSignature: ReadBinary(ContentSignature, child); break;
            case Id::ContentSigKeyID: ReadBinary(ContentSigKeyID, child); break;
            case Id::ContentSigAlgo: ContentSigAlgo.Read(child); break;
            case Id::ContentSigHashAlgo: ContentSigHashAlgo.Read(child); break;
            default: break;
        }
        return true;
    });
}

// The field defaults carry meaning here: an encoding element with no children describes zlib
// compression of frames, with order 0, scope 1, type 0 and algorithm 0.
HRESULT CContentEncoding::Parse(CElement* element) {
    return WalkChildren(element, [&](CElement& child) {
        switch (child.ID.Value) {
            case Id::ContentEncodingOrder: ContentEncodingOrder.Read(child); break;
            case Id::ContentEncodingScope: ContentEncodingScope.Read(child); break;
            case Id::ContentEncodingType: ContentEncodingType.Read(child); break;
            case Id::ContentCompression: ParseCompression(&child); break;
            case Id::ContentEncryption: ParseEncryption(&child); break;
            default: break;
        }
        return true;
    });
}

HRESULT CVideo::Parse(CElement* element) {
    return WalkChildren(element, [&](CElement& child) {
        switch (child.ID.Value) {
            case Id::FlagInterlaced: FlagInterlaced.Read(child); break;
            case Id::StereoMode: StereoMode.Read(child); break;
            case Id::PixelWidth:
                // The display size falls back to the pixel size, whichever element comes first.
                // With PixelWidth 1920 and then DisplayWidth 1440, the copy is overwritten by
                // 1440; in the reverse order the value is no longer 0 and the copy is skipped. The
                // copy goes through Set, so DisplayWidth counts as present even when the file
                // holds no such element.
                if (SUCCEEDED(PixelWidth.Read(child)) && DisplayWidth.Value == 0) {
                    DisplayWidth.Set(PixelWidth.Value);
                }
                break;
            case Id::PixelHeight:
                if (SUCCEEDED(PixelHeight.Read(child)) && DisplayHeight.Value == 0) {
                    DisplayHeight.Set(PixelHeight.Value);
                }
                break;
            case Id::DisplayWidth: DisplayWidth.Read(child); break;
            case Id::DisplayHeight: DisplayHeight.Read(child); break;
            case Id::DisplayUnit: DisplayUnit.Read(child); break;
            case Id::PixelCropBottom: ReadCrop(PixelCropBottom, child); break;
            case Id::PixelCropTop: ReadCrop(PixelCropTop, child); break;
            case Id::PixelCropLeft: ReadCrop(PixelCropLeft, child); break;
            case Id::PixelCropRight: ReadCrop(PixelCropRight, child); break;
            case Id::AspectRatioType: AspectRatioType.Read(child); break;
            case Id::ColourSpace: ColourSpace.Read(child); break;
            case Id::GammaValue: GammaValue.Read(child); break;
            case Id::FrameRate: FrameRate.Read(child); break;
            default: break;
        }
        return true;
    });
}

HRESULT CAudio::Parse(CElement* element) {
    return WalkChildren(element, [&](CElement& child) {
        switch (child.ID.Value) {
            case Id::SamplingFrequency:
                // Same fallback as for the display size. It runs only after a successful read, so
                // the 8000.0 default of SamplingFrequency is not copied: without that element the
                // output frequency stays 0.0 and not present.
                if (SUCCEEDED(SamplingFrequency.Read(child)) && OutputSamplingFrequency.Value == 0.0) {
                    OutputSamplingFrequency.Set(SamplingFrequency.Value);
                }
                break;
            case Id::OutputSamplingFrequency: OutputSamplingFrequency.Read(child); break;
            case Id::Channels: Channels.Read(child); break;
            case Id::ChannelPositions: ReadBinary(ChannelPositions, child); break;
            case Id::BitDepth: BitDepth.Read(child); break;
            default: break;
        }
        return true;
    });
}

// The result is that of walking this element's own children. Failures inside the nested video,
// audio and encoding elements are not passed up, so a track with a damaged part is still kept with
// what could be read.
HRESULT CTrackEntry::Parse(CElement* element) {
    return WalkChildren(element, [&](CElement& child) {
        switch (child.ID.Value) {
            case Id::TrackNumber: TrackNumber.Read(child); break;
            case Id::TrackUID: TrackUID.Read(child); break;
            case Id::TrackType: TrackType.Read(child); break;
            case Id::FlagEnabled: FlagEnabled.Read(child); break;
            case Id::FlagDefault: FlagDefault.Read(child); break;
            case Id::FlagLacing: FlagLacing.Read(child); break;
            case Id::FlagForced: FlagForced.Read(child); break;
            case Id::MinCache: MinCache.Read(child); break;
            case Id::MaxCache: MaxCache.Read(child); break;
            case Id::Name: ReadUTF8String(Name, child); break;
            case Id::Language: ReadASCIIString(Language, child); break;
            case Id::CodecID: ReadBinary(CodecID, child); break;
            case Id::CodecPrivate: ReadBinary(CodecPrivate, child); break;
            case Id::CodecName: ReadUTF8String(CodecName, child); break;
            case Id::CodecSettings: ReadUTF8String(CodecSettings, child); break;
            case Id::CodecInfoURL: ReadASCIIString(CodecInfoURL, child); break;
            case Id::CodecDownloadURL: ReadASCIIString(CodecDownloadURL, child); break;
            case Id::CodecDecodeAll: CodecDecodeAll.Read(child); break;
            case Id::TrackOverlay: TrackOverlay.Read(child); break;
            case Id::DefaultDuration: DefaultDuration.Read(child); break;
            case Id::TrackTimestampScale: TrackTimestampScale.Read(child); break;
            case Id::Video: Video.Parse(&child); break;
            case Id::Audio: Audio.Parse(&child); break;
            case Id::ContentEncodings:
                WalkChildren(&child, [&](CElement& encoding) {
                    if (encoding.ID.Value == Id::ContentEncoding) {
                        try {
                            auto record = std::make_unique<CContentEncoding>();
                            record->Parse(&encoding);
                            // Encodings are kept in file order, which DecodeContent relies on to
                            // settle equal ContentEncodingOrder values. The result of Parse is not
                            // checked, so a partly read encoding is stored too, with defaults in
                            // the fields it lacks.
                            ContentEncodings.push_back(std::move(record));
                        } catch (const std::bad_alloc&) {
                            // The encoding is dropped; parsing goes on.
                        }
                    }
                    return true;
                });
                break;
            default: break;
        }
        return true;
    });
}

HRESULT ReadTracks(RecordList<CTrackEntry>& tracks, CElement* element) {
    HRESULT result = S_OK;
    HRESULT walk = WalkChildren(element, [&](CElement& child) {
        if (child.ID.Value == Id::TrackEntry) {
            try {
                auto entry = std::make_unique<CTrackEntry>();
                entry->Parse(&child);
                tracks.push_back(std::move(entry));
            } catch (const std::bad_alloc&) {
                // The failure is remembered while the walk goes on, so tracks that could be
                // allocated, before or after this one, are still in the list when the caller gets
                // the error.
                result = E_OUTOFMEMORY;
            }
        }
        return true;
    });
    // Running out of memory takes precedence over the result of the walk, which knows nothing of
    // the lost track.
    return FAILED(result) ? result : walk;
}

HRESULT InflateZlib(const ByteArray& input, std::uint64_t limit, ByteArray& output) {
    // Zeroing the structure leaves the allocator hooks null, which makes zlib use its own
    // defaults, and gives inflateInit an empty input.
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return E_OUTOFMEMORY;
    }
    ByteArray out;
    HRESULT result = S_OK;
    try {
        // The first guess is four times the input, at least 4096 bytes and at most limit: 100
        // input bytes start with 4096, 10000 with 40000. A good guess saves regrowing; a bad one
        // costs only more passes of the loop.
        out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(
            limit, std::max<std::uint64_t>(4096, static_cast<std::uint64_t>(input.size()) * 4))));
        // The cast is needed because zlib declares the input pointer non-const by default; inflate
        // only reads through it.
        stream.next_in = const_cast<Bytef*>(input.data());
        stream.avail_in = static_cast<uInt>(input.size());
        std::size_t produced = 0;
        for (;;) {
            // A full buffer without the end of the stream needs more room. The size doubles,
            // clipped to limit, so an expanding stream never makes the buffer larger than the cap.
            if (produced == out.size()) {
                if (out.size() >= limit) {
                    result = E_FAIL;  // inflates past its cap
                    break;
                }
                out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, out.size() * 2)));
            }
            // The output pointer is set anew on each pass because resize may have moved the
            // buffer. Output continues behind the bytes already produced.
            stream.next_out = out.data() + produced;
            stream.avail_out = static_cast<uInt>(out.size() - produced);
            int rc = inflate(&stream, Z_NO_FLUSH);
            produced = out.size() - stream.avail_out;
            // The only successful way out. The unused tail of the buffer is cut off, and input
            // bytes behind the end of the stream are ignored.
            if (rc == Z_STREAM_END) {
                out.resize(produced);
                break;
            }
            // Z_BUF_ERROR only says that no progress was possible, so the tests below decide about
            // it. Other codes, such as damaged data or a request for a preset dictionary, end the
            // attempt.
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                result = E_FAIL;
                break;
            }
            if (rc == Z_BUF_ERROR && stream.avail_in == 0 && stream.avail_out != 0) {
                result = E_FAIL;  // the input ended before the stream did
                break;
            }
            // With input used up and output room left, another pass could add nothing, so the
            // stream is incomplete. If the output is full instead, zlib may still hold pending
            // bytes, and the loop goes on to grow the buffer.
            if (stream.avail_in == 0 && stream.avail_out != 0) {
                result = E_FAIL;
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        result = E_OUTOFMEMORY;
    }
    // Every path after a successful inflateInit comes through here, including the caught
    // allocation failure. A return from inside the loop would leak zlib's state.
    inflateEnd(&stream);
    // The caller's output is replaced only by a complete result; on failure it keeps its old
    // content.
    if (SUCCEEDED(result)) {
        output.swap(out);
    }
    return result;
}

HRESULT CTrackEntry::DecodeContent(ByteArray& buffer, std::uint64_t scope) const {
    if (ContentEncodings.empty()) {
        return S_FALSE;
    }
    std::vector<const CContentEncoding*> order;
    order.reserve(ContentEncodings.size());
    for (const auto& encoding : ContentEncodings) {
        order.push_back(encoding.get());
    }
    // Sorting pointers leaves the track's own list untouched, as this const method must. The sort
    // is ascending and the loop below runs backwards: with zlib at order 0 and header stripping at
    // order 1, the prefix is restored first and the result is then inflated. Among equal orders,
    // the encoding that came later in the file is undone first.
    std::stable_sort(order.begin(), order.end(), [](const CContentEncoding* a, const CContentEncoding* b) {
        return a->ContentEncodingOrder.Value < b->ContentEncodingOrder.Value;
    });
    const std::uint64_t limit = (scope & ScopeFrame) != 0 ? MaxFrameSize : MaxValueSize;
    bool applied = false;
    ByteArray work;
    try {
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            const CContentEncoding& encoding = **it;
            // The scope is a set of bits: an encoding with value 3 applies to frames and codec
            // private data alike, while the default 1 is skipped when the codec private data is
            // decoded.
            if ((encoding.ContentEncodingScope.Value & scope) == 0) {
                continue;
            }
            std::uint64_t type = encoding.ContentEncodingType.Value;
            if (type != 0 && type != 1) {
                continue;
            }
            if (type == 1) {
                return E_NOTIMPL;  // nothing is ever decrypted
            }
            // The first step reads the caller's buffer, later ones the previous step's output. As
            // input may refer to work itself, each step builds its result in next and swaps it in
            // only when finished.
            const ByteArray& input = applied ? work : buffer;
            switch (encoding.ContentCompAlgo.Value) {
                case CompAlgoHeaderStripping: {
                    const ByteArray& prefix = encoding.ContentCompSettings;
                    // The cap covers the restored size: a 3-byte prefix and a 1000-byte frame need
                    // 1003 bytes. An empty prefix is allowed and still counts as an applied step.
                    if (input.size() + prefix.size() > limit) {
                        return E_FAIL;
                    }
                    ByteArray next;
                    next.reserve(prefix.size() + input.size());
                    next.insert(next.end(), prefix.begin(), prefix.end());
                    next.insert(next.end(), input.begin(), input.end());
                    work.swap(next);
                    break;
                }
                case CompAlgoZlib: {
                    ByteArray next;
                    HRESULT hr = InflateZlib(input, limit, next);
                    if (FAILED(hr)) {
                        return hr;
                    }
                    work.swap(next);
                    break;
                }
                default:
                    return E_NOTIMPL;  // bzlib, lzo1x and unknown algorithms
            }
            applied = true;
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // S_FALSE also passes a SUCCEEDED test, so a caller can use the buffer either way; here it
    // still holds its original bytes.
    if (!applied) {
        return S_FALSE;
    }
    // The only change to the caller's buffer. The early returns above leave it as it was, even
    // when some steps had already succeeded.
    buffer.swap(work);
    return S_OK;
}

}  // namespace MatroskaReader
