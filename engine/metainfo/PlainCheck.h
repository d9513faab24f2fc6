#pragma once

// A fast check of one bencoded value that the decoder skips (builds nothing of): it walks the bytes
// once and accepts only the plain forms, those that the decoder takes without a question. Anything
// else, an error or merely an unusual form (white space in a length, keys out of order), gives no
// answer, and the decoder then reads the value itself, with its own errors.

#include <cstddef>
#include <cstdint>

namespace Zelvano::BEncoding::Detail {

// The end of the value that starts at `p`, or null. Plain: lengths of at most ten digits that fit
// 32 bits and the bytes they promise; numbers of an optional '-' and digits that fit 64 bits;
// dictionary keys that are strings in strictly increasing byte order; lists and dictionaries
// nested fewer than `levelsLeft` deep.
const uint8_t* CheckPlainValue(const uint8_t* p, const uint8_t* end, size_t levelsLeft);

}  // namespace Zelvano::BEncoding::Detail
