/*
 * Makes a web server look like a peer: request messages sent to it become HTTP range requests, and
 * the response bodies come back as piece messages. SendAsync queues the blocks and the ranges
 * covering them, StartWebRequest opens one range at a time, GotResponse checks the answer, and
 * DoReceive cuts the body into blocks for ReceiveAsync. A send that holds requests ends only when
 * its blocks have been received, so a caller must keep receiving while it waits. State is guarded
 * by mutex_, task completions are collected in a Work list and run after unlocking, and a failure
 * is final.
 */
#include "engine/peer/connections/HttpConnection.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <string>

#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/InvalidOperationException.h"
#include "engine/metainfo/Torrent.h"
#include "engine/metainfo/TorrentFile.h"
#include "engine/peer/IPeerTorrent.h"
#include "engine/peer/connections/ConnectionException.h"
#include "engine/peer/connections/ConnectionIO.h"
#include "platform/net/HttpClient.h"

namespace Zelvano::Client::Connections {

namespace Net = Rivulo::Platform::Net;

namespace {

constexpr uint8_t kRequestId = 6;
constexpr uint8_t kPieceId = 7;
constexpr int32_t kPrefixLength = 13;  // length, id, index, begin

// Negative values are refused first, because the casts would turn them into huge sizes. Adding as
// size_t keeps a large offset plus count from overflowing int32_t.
void CheckRange(size_t size, int32_t offset, int32_t count) {
    if (offset < 0 || count < 0 || static_cast<size_t>(offset) + static_cast<size_t>(count) > size) {
        throw ArgumentOutOfRangeException("count");
    }
}

Rivulo::Platform::Task<uint32_t> Completed(uint32_t value) {
    Rivulo::Platform::TaskCompletionSource<uint32_t> source;
    source.SetResult(value);
    return source.GetTask();
}

// The answer of a send or receive that must not start, taken under the connection's lock: 0 bytes
// once disposed, and a stored failure for every call after it; a second call while one of its
// direction is in progress throws (twice names it). Nothing when the call may start.
std::optional<Rivulo::Platform::Task<uint32_t>> Refused(bool disposed, bool inProgress,
                                                        const std::exception_ptr& failure,
                                                        const char* twice) {
    // Disposal is tested first, so a call after Dispose gives 0 bytes even when a failure was
    // stored earlier.
    if (disposed) {
        return Completed(0);
    }
    if (inProgress) {
        throw InvalidOperationException(twice);
    }
    if (failure) {
        Rivulo::Platform::TaskCompletionSource<uint32_t> source;
        source.TrySetException(failure);
        return source.GetTask();
    }
    return std::nullopt;
}

uint32_t ReadBigEndian(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void WriteBigEndian(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

std::string Lower(std::string text) {
    // The lambda takes unsigned char because tolower is undefined for negative char values.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// The whole trimmed text must be one non-negative number: " 42 " gives 42, while "42x", "-1", an
// empty text and a value too large for int64_t give nothing.
std::optional<int64_t> Number(std::string_view text) {
    text = Trim(text);
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

// Why the response cannot be the asked range; empty when it is.
std::string CheckResponse(const Net::HttpResponse& response, const HttpConnection::WebRequest& request) {
    const auto length = response.Header("Content-Length");
    // A missing Content-Length passes, since the body's real length is checked while it is read.
    // One that cannot be read as a number does not equal the expected length and so fails.
    const auto lengthIs = [&](int64_t expected) { return !length || Number(*length) == expected; };
    if (response.Status == 206) {
        const auto range = response.Header("Content-Range");
        if (!range) {
            return "a partial answer without Content-Range";
        }
        std::string_view text = Trim(*range);
        const std::string unit = Lower(std::string(text.substr(0, std::min<size_t>(text.size(), 6))));
        const auto dash = text.find('-');
        const auto slash = text.find('/');
        if (unit != "bytes " || dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
            return "an unreadable Content-Range \"" + *range + "\"";
        }
        // For "bytes 100-199/1000" the dash is at 9 and the slash at 13, so first is 100, last is
        // 199 and total is "1000". The unit check above ensures that the dash is at 6 or later, so
        // dash - 6 cannot wrap round.
        const auto first = Number(text.substr(6, dash - 6));
        const auto last = Number(text.substr(dash + 1, slash - dash - 1));
        const auto total = Trim(text.substr(slash + 1));
        // A number that could not be read is an empty optional and counts as a mismatch. A total
        // of "*" means that the server does not state the file's length, so it is not compared.
        if (first != request.First || last != request.Last ||
            (total != "*" && Number(total) != request.FileLength)) {
            return "Content-Range \"" + *range + "\" for the range " + std::to_string(request.First) + "-" +
                   std::to_string(request.Last) + "/" + std::to_string(request.FileLength);
        }
        if (!lengthIs(request.Expected())) {
            return "a body of " + *length + " bytes for " + std::to_string(request.Expected());
        }
        return {};
    }
    if (response.Status == 200) {
        // Status 200 carries the file from its first byte, so it fits only when the whole file was
        // asked for: for 1000 bytes, the range 0-999. For any other range the bytes would land in
        // the wrong blocks.
        if (request.First != 0 || request.Last != request.FileLength - 1) {
            return "the whole file for a part of it";
        }
        if (!lengthIs(request.FileLength)) {
            return "a body of " + *length + " bytes for " + std::to_string(request.FileLength);
        }
        return {};
    }
    return "status " + std::to_string(response.Status) + " (" + Net::HttpStatusName(response.Status) + ")";
}

}  // namespace

HttpConnection::HttpConnection(const Client::Uri& uri) : uri_(uri), httpClient_(std::make_unique<Net::HttpClient>()) {
    if (Lower(uri.Scheme()) != "http") {
        throw ArgumentException("Scheme is not http");
    }
}

HttpConnection::~HttpConnection() = default;

bool HttpConnection::Disposed() const {
    std::lock_guard lock(mutex_);
    return disposed_;
}

HttpConnection::Duration HttpConnection::ConnectionTimeout() const {
    std::lock_guard lock(mutex_);
    return connectionTimeout_;
}

// Takes effect with the next web request: StartWebRequest copies the value into that request's
// options.
void HttpConnection::SetConnectionTimeout(Duration value) {
    std::lock_guard lock(mutex_);
    connectionTimeout_ = value;
}

HttpConnection::Duration HttpConnection::ProgressTimeout() const {
    std::lock_guard lock(mutex_);
    return progressTimeout_;
}

void HttpConnection::SetProgressTimeout(Duration value) {
    std::lock_guard lock(mutex_);
    progressTimeout_ = value;
}

// Ends a waiting send and receive with 0 bytes rather than an exception; a second call does
// nothing. State is taken out under the lock, and cancelling and completing happen after it is
// released.
void HttpConnection::Dispose() {
    Work work;
    std::shared_ptr<Net::HttpOperation> operation;
    std::shared_ptr<Net::HttpBodyReader> body;
    {
        std::lock_guard lock(mutex_);
        if (disposed_) {
            return;
        }
        disposed_ = true;
        // Callbacks carry the generation they were started with, so one that is already on its way
        // no longer matches and is dropped.
        ++generation_;
        operation = std::move(operation_);
        body = std::move(body_);
        if (receive_) {
            work.push_back([source = receive_->Source] { source.TrySetResult(0u); });
            receive_.reset();
        }
        if (send_) {
            work.push_back([source = send_->Source] { source.TrySetResult(0u); });
            send_.reset();
        }
    }
    if (operation) {
        operation->Cancel();
    }
    if (body) {
        body->Cancel();
    }
    Run(work);
}

// Call it without mutex_ held, so that a waiter which at once calls SendAsync or ReceiveAsync
// again can lock it.
void HttpConnection::Run(Work& work) {
    for (auto& item : work) {
        item();
    }
    work.clear();
}

// Nothing is opened here, so the task is finished already and the token is unused. The server is
// first contacted when SendAsync finds a request message.
Rivulo::Platform::Task<void> HttpConnection::ConnectAsync(Rivulo::Platform::CancellationToken) {
    Rivulo::Platform::TaskCompletionSource<void> source;
    source.SetResult();
    return source.GetTask();
}

// ---- URLs and ranges ----------------------------------------------------------------------------

std::string HttpConnection::PercentEncode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Both isalnum and the table index need a non-negative value, which a plain char above 127
        // may not be. The byte 0xC3 becomes "%C3", from hex[12] and hex[3], and a space becomes
        // "%20". A "/" is encoded too, so callers split paths first.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 15]);
        }
    }
    return out;
}

namespace {

// "." and ".." encoded too, so that no server reads them as steps up.
std::string EncodeComponent(std::string_view component) {
    if (component == "." || component == "..") {
        return component == "." ? "%2E" : "%2E%2E";
    }
    return HttpConnection::PercentEncode(component);
}

// Each component of a stored path ('\' or '/' between them) encoded.
std::string EncodePath(std::string_view path) {
    std::string out;
    size_t start = 0;
    for (;;) {
        // "dir\a b.txt" gives "dir/a%20b.txt": the separators become "/" and only the parts
        // between them are encoded. Without a further separator, the rest of the text is the last
        // component.
        const size_t end = path.find_first_of("/\\", start);
        out += EncodeComponent(path.substr(start, end == std::string_view::npos ? path.npos : end - start));
        if (end == std::string_view::npos) {
            return out;
        }
        out.push_back('/');
        start = end + 1;
    }
}

// The base resolved with a relative path: everything after its last "/" goes.
std::string Directory(const std::string& base) {
    const size_t scheme = base.find("://");
    // Skips the two slashes of "://", which would otherwise be taken for the start of a path. A
    // base with a host and no path gets a "/" added below.
    const size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
    // The query and fragment are cut off before the search for the last "/", because they may hold
    // slashes of their own.
    const size_t query = base.find_first_of("?#", authority);
    const std::string head = base.substr(0, query);
    const size_t slash = head.rfind('/');
    if (slash == std::string::npos || slash < authority) {
        return head + "/";
    }
    return head.substr(0, slash + 1);
}

}  // namespace

std::vector<HttpConnection::WebRequest> HttpConnection::CreateWebRequests(const std::string& baseAddress,
                                                                          const Common::Torrent& torrent,
                                                                          int64_t start, int64_t end) {
    // Maps the torrent's bytes from start up to, but not including, end onto its files in order,
    // giving one request per file touched. With files of 100 and 50 bytes, 80 to 120 gives 80-99
    // of the first and 0-19 of the second.
    const auto& files = torrent.Files();
    std::string base = baseAddress;
    if (!base.empty() && base.back() == '/') {
        base += EncodeComponent(torrent.Name());
        // With several files, Directory below cuts the base after its last "/". Without this slash
        // it would remove the torrent name just added.
        if (files.size() > 1) {
            base += "/";
        }
    }
    std::vector<WebRequest> requests;
    for (const auto& file : files) {
        if (end <= 0) {
            break;
        }
        const int64_t length = file->Length();
        std::string url = files.size() == 1 ? base : Directory(base) + EncodePath(file->Path());
        // The range starts after this file, so both ends are shifted to count from the next one. A
        // file of length 0 always lands here and gets no request.
        if (start >= length) {
            start -= length;
            end -= length;
        } else if (end >= length) {
            // The range reaches or passes the end of this file. WebRequest's last byte is
            // inclusive, hence length - 1, and what remains starts at byte 0 of the next file. If
            // end equals length it becomes 0, which stops the loop.
            requests.push_back({std::move(url), start, length - 1, length});
            start = 0;
            end -= length;
        } else {
            requests.push_back({std::move(url), start, end - 1, length});
            end = 0;
        }
    }
    return requests;
}

// ---- Sending ------------------------------------------------------------------------------------

Rivulo::Platform::Task<uint32_t> HttpConnection::SendAsync(std::span<const uint8_t> buffer, int32_t offset,
                                                           int32_t count) {
    // Reads the bytes as a stream of peer messages, each with a 4-byte length in front, and acts
    // only on block requests. The task gives count at once when no complete request was found,
    // otherwise when all blocks have been received.
    CheckRange(buffer.size(), offset, count);
    Work work;
    Rivulo::Platform::Task<uint32_t> task;
    {
        std::lock_guard lock(mutex_);
        if (auto refused = Refused(disposed_, send_.has_value(), failure_, "Cannot call BeginSend twice")) {
            return std::move(*refused);
        }
        // Whole messages only; a message cut at the end waits for the next send.
        std::vector<uint8_t> bytes = std::move(sendHeld_);
        sendHeld_.clear();
        bytes.insert(bytes.end(), buffer.begin() + offset, buffer.begin() + offset + count);
        std::vector<Block> blocks;
        size_t at = 0;
        while (bytes.size() - at >= 4) {
            const uint32_t length = ReadBigEndian(bytes.data() + at);
            // With a 17-byte request followed by 5 bytes of another, at is 17 on the second pass,
            // 1 byte follows the length and 13 are needed. The loop stops and those 5 bytes go to
            // sendHeld_.
            if (bytes.size() - at - 4 < length) {
                break;
            }
            const uint8_t* body = bytes.data() + at + 4;
            // Requests only: the server has nothing to say to anything else.
            if (length == 13 && body[0] == kRequestId) {
                // A request body is 13 bytes: the id, then piece index, start offset and length
                // with 4 bytes each. The length is tested before body[0] is read, since a message
                // of length 0 has no id byte.
                blocks.push_back({static_cast<int32_t>(ReadBigEndian(body + 1)),
                                  static_cast<int32_t>(ReadBigEndian(body + 5)),
                                  static_cast<int32_t>(ReadBigEndian(body + 9))});
            }
            at += 4 + length;
        }
        sendHeld_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
        if (blocks.empty()) {
            // Bytes held back for the next send count as sent, so the caller does not send them
            // again.
            return Completed(static_cast<uint32_t>(count));
        }

        send_.emplace(Send{});
        send_->Count = count;
        // Fetched before the work below, because Fail may reset send_ before this method returns.
        task = send_->Source.GetTask();
        try {
            const auto manager = manager_.lock();
            const auto torrent = manager ? manager->Torrent() : nullptr;
            if (!torrent) {
                throw ConnectionException("The web seed has no torrent");
            }
            // The 64-bit type makes the offset product 64-bit too: piece 3000 with pieces of 1 MiB
            // starts at 3145728000, beyond int32_t.
            const int64_t pieceLength = torrent->PieceLength();
            // One range per run of consecutive blocks, so that each block is cut from its own bytes.
            const auto offsetOf = [&](const Block& b) { return b.PieceIndex * pieceLength + b.StartOffset; };
            // The blocks are all checked before a range is queued, so one bad block fails the send
            // before a web request starts for it.
            for (const auto& b : blocks) {
                if (b.PieceIndex < 0 || b.StartOffset < 0 || b.RequestLength <= 0 ||
                    offsetOf(b) + b.RequestLength > torrent->Size()) {
                    throw ConnectionException("A request outside the torrent");
                }
            }
            // With 16384-byte blocks at 0, 16384 and 49152, the first two join into the range 0 to
            // 32768 and the third gets its own, 49152 to 65536.
            size_t first = 0;
            while (first < blocks.size()) {
                size_t last = first;
                while (last + 1 < blocks.size() &&
                       offsetOf(blocks[last + 1]) == offsetOf(blocks[last]) + blocks[last].RequestLength) {
                    ++last;
                }
                const int64_t start = offsetOf(blocks[first]);
                const int64_t end = offsetOf(blocks[last]) + blocks[last].RequestLength;
                for (auto& request : CreateWebRequests(uri_->ToString(), *torrent, start, end)) {
                    webRequests_.push_back(std::move(request));
                }
                first = last + 1;
            }
            requestMessages_.insert(requestMessages_.end(), blocks.begin(), blocks.end());
            // Only one web request runs at a time. The others stay in webRequests_ until DoReceive
            // has used up the one before.
            if (!activeRequest_ && !responsePending_) {
                StartWebRequest(work);
            }
        } catch (...) {
            // The error reaches the caller through the task, not as an exception from this call,
            // and the connection keeps it for later calls.
            Fail(std::current_exception(), work);
        }
    }
    Run(work);
    return task;
}

// The caller holds mutex_. Takes the next range off the queue and opens it; GotResponse carries on
// from there.
void HttpConnection::StartWebRequest(Work&) {
    if (webRequests_.empty()) {
        return;
    }
    activeRequest_ = std::move(webRequests_.front());
    webRequests_.pop_front();
    // Counts the body bytes still to come for this range. DoReceive limits its reads by it, and 0
    // means the range is used up.
    totalExpected_ = activeRequest_->Expected();
    responsePending_ = true;
    // A new number for each request, so an answer to an earlier one is ignored when it arrives
    // late.
    const uint64_t generation = ++generation_;

    Net::HttpRequest request;
    request.Url = activeRequest_->Url;
    request.Headers = {{"Range", "bytes=" + std::to_string(activeRequest_->First) + "-" +
                                     std::to_string(activeRequest_->Last)},
                       {"Connection", "close"}};
    Net::HttpOptions options;
    options.ConnectTimeout = connectionTimeout_;
    // There is no limit on the whole transfer: the body is read only as fast as ReceiveAsync is
    // called, so its duration depends on the receiver too.
    options.TotalTimeout.reset();
    options.ProgressTimeout = progressTimeout_;
    options.MaxRedirects = 5;
    options.HttpOnlyRedirects = true;
    // Held weakly, so a request in progress does not keep the connection alive.
    std::weak_ptr<HttpConnection> weak = weak_from_this();
    operation_ = httpClient_->Open(std::move(request), options,
                                   [weak, generation](Net::HttpResponse response,
                                                      std::shared_ptr<Net::HttpBodyReader> body) {
                                       if (auto self = weak.lock()) {
                                           self->GotResponse(generation, std::move(response), std::move(body));
                                       }
                                   });
}

void HttpConnection::GotResponse(uint64_t generation, Net::HttpResponse response,
                                 std::shared_ptr<Net::HttpBodyReader> body) {
    Work work;
    {
        std::lock_guard lock(mutex_);
        // The connection was closed, failed or moved on to another request while this answer was
        // on its way.
        if (disposed_ || generation != generation_ || !activeRequest_) {
            return;
        }
        responsePending_ = false;
        operation_.reset();
        if (!response.Succeeded() || !body) {
            Fail(std::make_exception_ptr(ConnectionException("The web seed request for " + activeRequest_->Url +
                                                             " failed: " + response.Message)),
                 work);
        } else if (const auto why = CheckResponse(response, *activeRequest_); !why.empty()) {
            Fail(std::make_exception_ptr(
                     ConnectionException("The web seed answered " + activeRequest_->Url + " with " + why)),
                 work);
        } else {
            // Stored only after the checks, so DoReceive does not hand out bytes of a wrong range.
            body_ = std::move(body);
            // The send stays open until its blocks are received, so the answer counts as progress
            // for the stall watch.
            IO().SendProgress();
            // A receive that came before the response returned from DoReceive unfinished, and is
            // taken up again here.
            if (receive_) {
                DoReceive(work);
            }
        }
    }
    Run(work);
}

// ---- Receiving ----------------------------------------------------------------------------------

Rivulo::Platform::Task<uint32_t> HttpConnection::ReceiveAsync(std::span<uint8_t> buffer, int32_t offset,
                                                              int32_t count) {
    // Gives between 1 and count bytes of the piece messages, often fewer than asked, so the caller
    // calls again for the rest. The buffer is kept as a raw pointer and must stay valid until the
    // task ends.
    CheckRange(buffer.size(), offset, count);
    Work work;
    Rivulo::Platform::Task<uint32_t> task;
    {
        std::lock_guard lock(mutex_);
        if (auto refused =
                Refused(disposed_, receive_.has_value(), failure_, "Cannot call BeginReceive twice")) {
            return std::move(*refused);
        }
        if (count == 0) {
            return Completed(0);
        }
        receive_.emplace(Receive{});
        receive_->Buffer = buffer.data() + offset;
        receive_->Count = count;
        task = receive_->Source.GetTask();
        DoReceive(work);
    }
    Run(work);
    return task;
}

// The caller holds mutex_ and has set receive_. Returning without completing it leaves the receive
// waiting for a send, a response or a body read, whose handler continues it.
void HttpConnection::DoReceive(Work& work) {
    if (!currentRequest_ && !requestMessages_.empty()) {
        currentRequest_.emplace(Current{});
        currentRequest_->Request = requestMessages_.front();
        requestMessages_.pop_front();
    }
    if (!currentRequest_) {
        return;  // nothing asked yet: waits for a send of requests
    }
    // Comes before the message header is written, so not even the length reaches the receiver
    // until the server has answered with the right range.
    if (totalExpected_ == 0 || !body_) {
        if (totalExpected_ == 0 && !responsePending_) {
            // The last range is used up but a block still needs bytes, for instance one that runs
            // on into the next file. If 20 bytes came from the first file, TotalReceived is 13 +
            // 20 = 33, and the block goes on from there without a second header.
            activeRequest_.reset();
            if (webRequests_.empty()) {
                Fail(std::make_exception_ptr(ConnectionException("The web seed has no bytes left for a request")),
                     work);
                return;
            }
            StartWebRequest(work);
        }
        return;  // continues when the response is in
    }
    auto& current = *currentRequest_;
    auto& receive = *receive_;
    uint8_t prefix[kPrefixLength];
    // The length counts the id, index and begin, 1 + 4 + 4 = 9 bytes, plus the data: a block of
    // 16384 bytes gives 16393.
    WriteBigEndian(prefix, static_cast<uint32_t>(current.Request.RequestLength + 9));
    prefix[4] = kPieceId;
    WriteBigEndian(prefix + 5, static_cast<uint32_t>(current.Request.PieceIndex));
    WriteBigEndian(prefix + 9, static_cast<uint32_t>(current.Request.StartOffset));
    if (current.TotalReceived < 4) {
        // The length alone, as peer I/O first asks for it.
        const int32_t n = std::min(4 - current.TotalReceived, receive.Count - receive.Transferred);
        std::memcpy(receive.Buffer + receive.Transferred, prefix + current.TotalReceived, n);
        receive.Transferred += n;
        current.TotalReceived += n;
        CompleteReceive(work);
        return;
    }
    if (current.TotalReceived < kPrefixLength) {
        // The remaining 9 header bytes go in front of the data in the same buffer. TotalReceived
        // says where to resume if they do not fit at once.
        const int32_t n = std::min(kPrefixLength - current.TotalReceived, receive.Count - receive.Transferred);
        std::memcpy(receive.Buffer + receive.Transferred, prefix + current.TotalReceived, n);
        receive.Transferred += n;
        current.TotalReceived += n;
    }
    // Limited by the buffer, by the current block and by the current range. The block limit keeps
    // the next block's data from being written without its header, and the range limit leaves
    // extra bytes to the end check.
    const int64_t room = std::min<int64_t>({receive.Count - receive.Transferred,
                                            current.TotalToReceive() - current.TotalReceived, totalExpected_});
    // The header alone filled the buffer, so it is delivered without reading the body.
    if (room <= 0) {
        CompleteReceive(work);
        return;
    }
    const uint64_t generation = generation_;
    std::weak_ptr<HttpConnection> weak = weak_from_this();
    // May deliver fewer bytes than asked for; ReceivedChunk adds the real number and ends the
    // receive with it.
    body_->ReadSome(std::span<uint8_t>(receive.Buffer + receive.Transferred, static_cast<size_t>(room)),
                    [weak, generation](Net::HttpError error, std::string message, size_t read) {
                        if (auto self = weak.lock()) {
                            self->ReceivedChunk(generation, false, static_cast<int>(error), message, read);
                        }
                    });
}

// Handles the result of a body read, and with endCheck set that of the one-byte probe made after a
// range's last byte.
void HttpConnection::ReceivedChunk(uint64_t generation, bool endCheck, int errorKind, const std::string& message,
                                   size_t read) {
    Work work;
    {
        std::lock_guard lock(mutex_);
        if (disposed_ || generation != generation_ || !receive_ || !body_) {
            return;
        }
        const auto error = static_cast<Net::HttpError>(errorKind);
        if (error != Net::HttpError::None) {
            Fail(std::make_exception_ptr(ConnectionException("The web seed's body failed: " + message)), work);
        } else if (endCheck) {
            // Here a read of 0 is the wanted result: the body ended where the range does. The
            // receive, kept open during the probe, can now end.
            if (read != 0) {
                Fail(std::make_exception_ptr(ConnectionException("The web seed sent more than was asked")), work);
            } else {
                body_.reset();
                activeRequest_.reset();
                FinishChunk(work);
            }
        } else if (read == 0) {
            // The body ended while bytes of the range were still due, which breaks the block being
            // built.
            Fail(std::make_exception_ptr(ConnectionException("No futher data is available")), work);
        } else {
            const auto n = static_cast<int32_t>(read);
            receive_->Transferred += n;
            currentRequest_->TotalReceived += n;
            totalExpected_ -= n;
            IO().SendProgress();
            if (totalExpected_ == 0) {
                // The body must end here: more bytes mean it was not the asked range.
                std::weak_ptr<HttpConnection> weak = weak_from_this();
                // The probe writes into a member, not a local variable, because the read may
                // finish after this method has returned. If it finds a byte, the receive fails
                // although its data is already in the buffer.
                body_->ReadSome(std::span<uint8_t>(&endProbe_, 1),
                                [weak, generation](Net::HttpError e, std::string text, size_t more) {
                                    if (auto self = weak.lock()) {
                                        self->ReceivedChunk(generation, true, static_cast<int>(e), text, more);
                                    }
                                });
            } else {
                FinishChunk(work);
            }
        }
    }
    Run(work);
}

// Ends the receive, and the send too once its last block is complete. The receive's completion is
// queued first, so the waiter for data is served before the one for the send.
void HttpConnection::FinishChunk(Work& work) {
    if (currentRequest_ && currentRequest_->TotalReceived == currentRequest_->TotalToReceive()) {
        currentRequest_.reset();
    }
    CompleteReceive(work);
    if (!currentRequest_ && requestMessages_.empty()) {
        body_.reset();
        CompleteSend(work);
    }
}

void HttpConnection::CompleteReceive(Work& work) {
    if (!receive_) {
        return;
    }
    // The lambda keeps its own copy of the source and the count, because receive_ is reset before
    // it runs. With the slot free by then, the waiter can start its next receive at once.
    work.push_back([source = receive_->Source, n = static_cast<uint32_t>(receive_->Transferred)] {
        source.TrySetResult(n);
    });
    receive_.reset();
}

void HttpConnection::CompleteSend(Work& work) {
    if (!send_) {
        return;
    }
    // Reports the byte count given to SendAsync, not the size of the blocks received.
    work.push_back([source = send_->Source, n = static_cast<uint32_t>(send_->Count)] { source.TrySetResult(n); });
    send_.reset();
}

// The caller holds mutex_. The first error is kept and Refused returns it for later sends and
// receives; the queues are emptied, so no further web request starts.
void HttpConnection::Fail(std::exception_ptr error, Work& work) {
    if (!failure_) {
        failure_ = error;
    }
    // Makes callbacks of the request or body read being dropped here stale.
    ++generation_;
    webRequests_.clear();
    requestMessages_.clear();
    currentRequest_.reset();
    activeRequest_.reset();
    totalExpected_ = 0;
    responsePending_ = false;
    // The move leaves operation_ empty. The cancel goes into the work list because it must wait
    // until the lock is released.
    if (auto operation = std::move(operation_)) {
        work.push_back([operation] { operation->Cancel(); });
    }
    // Queued ahead of the receive's exception, so the reader is told to stop before the caller
    // learns that its buffer is no longer in use.
    if (auto body = std::move(body_)) {
        work.push_back([body] { body->Cancel(); });
    }
    if (receive_) {
        work.push_back([source = receive_->Source, error] { source.TrySetException(error); });
        receive_.reset();
    }
    if (send_) {
        work.push_back([source = send_->Source, error] { source.TrySetException(error); });
        send_.reset();
    }
}

}  // namespace Zelvano::Client::Connections
