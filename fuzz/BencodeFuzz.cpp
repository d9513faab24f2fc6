// Bencode decoding must never crash, and whatever decodes must agree across the array and stream
// decoders, re-encode to exactly LengthInBytes bytes, decode back to an equal value, and report raw
// spans that hold exactly their values. A decoded dictionary is also read as a resume record.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "engine/client/FastResume.h"
#include "engine/metainfo/BEncoding.h"
#include "engine/metainfo/TorrentException.h"

using namespace Zelvano;
using namespace Zelvano::BEncoding;

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// The documented failures, as a comparable text; anything else escapes and is a finding.
template <class F>
std::string Failure(F&& f) {
    try {
        f();
    } catch (const BEncodingException& e) {
        return std::string("B:") + e.what();
    } catch (const ArgumentException& e) {
        return std::string("A:") + e.what();
    } catch (const InvalidCastException& e) {
        return std::string("C:") + e.what();
    }
    return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> input(data, size);

    DecodeResult result;
    std::string arrayFailure = Failure([&] { result = BEncodedValue::DecodeDocument(input, {.Strict = false, .SpanDepth = 2}); });

    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    std::shared_ptr<BEncodedValue> fromStream;
    std::string streamFailure = Failure([&] { fromStream = BEncodedValue::Decode(stream); });
    Check(arrayFailure == streamFailure);
    if (!arrayFailure.empty()) {
        return 0;
    }

    const BEncodedValue& value = *result.Value;
    Check(value.Equals(*fromStream));
    Check(static_cast<std::streamoff>(stream.tellg()) == static_cast<std::streamoff>(result.BytesRead));

    std::vector<uint8_t> encoded = value.Encode();
    Check(encoded.size() == value.LengthInBytes());
    auto again = BEncodedValue::Decode(encoded);
    Check(again->Equals(value));
    Check(again->Encode() == encoded);
    Check(again->GetHashCode() == value.GetHashCode());

    for (const auto& span : result.Spans) {
        Check(span.Offset + span.Length <= result.BytesRead);
        auto part = BEncodedValue::DecodeDocument(input.subspan(span.Offset, span.Length));
        Check(part.BytesRead == span.Length);
        Check(part.Value->Equals(*span.Value));
    }
    auto root = result.SpanOf(value);
    Check(root && root->Offset == 0 && root->Length == result.BytesRead);

    if (auto dict = TryCast<BEncodedDictionary>(result.Value)) {
        try {
            Client::FastResume record(*dict);
            Check(Client::FastResume(*record.Encode()).Bitfield().Equals(record.Bitfield()));
        } catch (const TorrentException&) {
        } catch (const ArgumentException&) {
        } catch (const InvalidCastException&) {
        } catch (const IndexOutOfRangeException&) {
        }
    }
    return 0;
}
