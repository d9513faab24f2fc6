#include "engine/peer/connections/HttpConnection.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "engine/metainfo/Exceptions.h"

namespace Zelvano::Client::Connections {

namespace {

void CheckRange(size_t size, int32_t offset, int32_t count) {
    if (offset < 0 || count < 0 || static_cast<size_t>(offset) + static_cast<size_t>(count) > size) {
        throw ArgumentOutOfRangeException("count");
    }
}

Rivulo::Platform::Task<uint32_t> Nothing() {
    Rivulo::Platform::TaskCompletionSource<uint32_t> source;
    source.SetResult(0u);
    return source.GetTask();
}

}  // namespace

HttpConnection::HttpConnection(const Client::Uri& uri) : uri_(uri) {
    std::string scheme = uri.Scheme();
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme != "http") {
        throw ArgumentException("Scheme is not http");
    }
}

Rivulo::Platform::Task<void> HttpConnection::ConnectAsync(Rivulo::Platform::CancellationToken) {
    Rivulo::Platform::TaskCompletionSource<void> source;
    source.SetResult();
    return source.GetTask();
}

Rivulo::Platform::Task<uint32_t> HttpConnection::ReceiveAsync(std::span<uint8_t> buffer, int32_t offset,
                                                              int32_t count) {
    CheckRange(buffer.size(), offset, count);
    return Nothing();
}

Rivulo::Platform::Task<uint32_t> HttpConnection::SendAsync(std::span<const uint8_t> buffer, int32_t offset,
                                                           int32_t count) {
    CheckRange(buffer.size(), offset, count);
    return Nothing();
}

}  // namespace Zelvano::Client::Connections
