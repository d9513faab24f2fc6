/*
 * Turns the file stream's short reads into reads of the full count. The work is done by a free
 * coroutine that holds its own shared_ptr to the file stream, so the adapter may be destroyed
 * while a read runs. Position lives in the file stream alone and advances with each part, so
 * nothing should seek between the parts of one read.
 */
#include "app/Model/StreamableRandomAccessStream.h"

#include <algorithm>

namespace Rivulo::Model {

using Rivulo::Platform::CancellationToken;
using Rivulo::Platform::Task;

StreamableRandomAccessStream::StreamableRandomAccessStream(std::shared_ptr<StreamableFileStream> stream)
    : stream_(std::move(stream)) {}

std::uint64_t StreamableRandomAccessStream::Size() const { return stream_->Size(); }

void StreamableRandomAccessStream::Seek(std::uint64_t position) {
    if (position == stream_->Position() && stream_->Picker() != nullptr) {
        return;
    }
    stream_->Seek(position);
}

std::uint64_t StreamableRandomAccessStream::Position() const { return stream_->Position(); }

namespace {

Task<std::vector<std::uint8_t>> ReadFully(std::shared_ptr<StreamableFileStream> stream, std::uint32_t count,
                                          CancellationToken cancel) {
    std::vector<std::uint8_t> result;
    // Past the end the file stream fails; the contract gives an empty read there.
    std::uint64_t size = stream->Size();
    std::uint64_t position = stream->Position();
    if (position >= size) {
        co_return result;
    }
    // Clamping ends the loop at the last byte: with size 100, position 90 and count 64 it asks for
    // 10.
    count = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, size - position));
    result.reserve(count);
    while (result.size() < count) {
        auto part = co_await stream->ReadAsync({}, count - static_cast<std::uint32_t>(result.size()),
                                               InputStreamOptions::None, {}, cancel);
        // Without this exit an empty part would repeat the loop forever.
        if (part.empty()) {
            break;
        }
        result.insert(result.end(), part.begin(), part.end());
    }
    co_return result;
}

}  // namespace

Task<std::vector<std::uint8_t>> StreamableRandomAccessStream::ReadAsync(std::uint32_t count, CancellationToken cancel) {
    return ReadFully(stream_, count, std::move(cancel));
}

}  // namespace Rivulo::Model
