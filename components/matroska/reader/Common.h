#pragma once

// Shared names of the Matroska reader: the media contract's result codes and byte streams, the byte
// array type and the limits that keep hostile files from making the reader allocate without bound.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/media/ByteStream.h"
#include "platform/media/HResult.h"
#include "platform/media/Unknown.h"

namespace MatroskaReader {

using Rivulo::Platform::Media::E_FAIL;
using Rivulo::Platform::Media::E_NOTIMPL;
using Rivulo::Platform::Media::E_OUTOFMEMORY;
using Rivulo::Platform::Media::E_POINTER;
using Rivulo::Platform::Media::FAILED;
using Rivulo::Platform::Media::HRESULT;
using Rivulo::Platform::Media::IMFByteStream;
using Rivulo::Platform::Media::Ref;
using Rivulo::Platform::Media::S_FALSE;
using Rivulo::Platform::Media::S_OK;
using Rivulo::Platform::Media::SUCCEEDED;

// Binary element data and frames.
using ByteArray = std::vector<std::uint8_t>;

// Records are owned by the list they are appended to; pointers to them stay valid while it lives.
template <typename T>
using RecordList = std::vector<std::unique_ptr<T>>;

// Largest binary value or string read from a file (CodecPrivate, UIDs, names).
inline constexpr std::uint64_t MaxValueSize = 16u << 20;
// Largest single frame of a block, and the largest inflated frame.
inline constexpr std::uint64_t MaxFrameSize = 64u << 20;
// Deepest ChapterAtom nesting that is read; deeper atoms are skipped by their size.
inline constexpr int MaxChapterDepth = 32;

}  // namespace MatroskaReader
