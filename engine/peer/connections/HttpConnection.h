#pragma once

// A web seed as a peer connection: an HTTP server holding the torrent's files. Peer I/O sends it
// ordinary request messages and receives ordinary piece messages; underneath, each run of
// consecutive requests becomes ranged GETs on the torrent's files, and the response bodies are
// read, in the sizes peer I/O asks for, straight into its receive buffers.
//
//  - A send of requests completes once all its blocks have been delivered (its body bytes count
//    as progress for the send-stall watch); a send without requests completes at once.
//  - The first receive of a block gives exactly the 4-byte length, the next ones the 9 header
//    bytes and the block's bytes; a block across two files arrives as one message.
//  - A response is taken only as a 206 whose Content-Range is the asked range, or a 200 when the
//    asked range is the whole file; its body must be exactly as long. Anything else, a failed
//    request or a deadline fails the pending send and receive (and every later one).
//  - Deadlines: ConnectionTimeout for connecting and the response headers, ProgressTimeout
//    without body bytes while a receive waits; no cap on a whole request.
//  - No thread waits: the tasks complete from the HTTP client's completions.

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/core/EndPoint.h"
#include "engine/core/peers/Uri.h"
#include "engine/peer/connections/IConnection.h"

namespace Rivulo::Platform::Net {
class HttpBodyReader;
class HttpClient;
class HttpOperation;
struct HttpResponse;
}  // namespace Rivulo::Platform::Net

namespace Zelvano::Common {
class Torrent;
}

namespace Zelvano::Client {
class IPeerTorrent;
}

namespace Zelvano::Client::Connections {

class HttpConnection final : public IConnection, public std::enable_shared_from_this<HttpConnection> {
public:
    using Duration = std::chrono::steady_clock::duration;

    // One ranged GET: the file's address, the inclusive byte range, the file's length.
    struct WebRequest {
        std::string Url;
        int64_t First = 0;
        int64_t Last = 0;
        int64_t FileLength = 0;
        int64_t Expected() const noexcept { return Last - First + 1; }
        friend bool operator==(const WebRequest&, const WebRequest&) = default;
    };

    // One requested block.
    struct Block {
        int32_t PieceIndex = 0;
        int32_t StartOffset = 0;
        int32_t RequestLength = 0;
    };

    // Create with std::make_shared. ArgumentException "Scheme is not http" for another scheme
    // (case ignored).
    explicit HttpConnection(const Client::Uri& uri);
    ~HttpConnection() override;

    std::vector<uint8_t> AddressBytes() const override { return {0, 0, 0, 0}; }
    // Cancels the request in flight; pending and later transfers complete with 0.
    void Dispose() override;
    bool Connected() const override { return true; }
    bool CanReconnect() const override { return false; }
    bool IsIncoming() const override { return false; }
    const Client::EndPoint& EndPoint() const override { return endPoint_; }
    const std::optional<Client::Uri>& Uri() const override { return uri_; }

    // Nothing to connect: completes at once.
    Rivulo::Platform::Task<void> ConnectAsync(Rivulo::Platform::CancellationToken token) override;
    // InvalidOperationException "Cannot call BeginReceive twice" / "Cannot call BeginSend twice"
    // while one is pending; ArgumentOutOfRangeException for a range outside the buffer.
    Rivulo::Platform::Task<uint32_t> ReceiveAsync(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;
    Rivulo::Platform::Task<uint32_t> SendAsync(std::span<const uint8_t> buffer, int32_t offset,
                                               int32_t count) override;

    // The torrent the web seed serves (its name, piece length and files; not owned).
    const std::weak_ptr<IPeerTorrent>& Manager() const noexcept { return manager_; }
    void SetManager(std::weak_ptr<IPeerTorrent> manager) { manager_ = std::move(manager); }
    bool Disposed() const;

    Duration ConnectionTimeout() const;
    void SetConnectionTimeout(Duration value);
    Duration ProgressTimeout() const;
    void SetProgressTimeout(Duration value);

    // The GETs for the bytes from `first` of the torrent to `end` (exclusive), file by file.
    static std::vector<WebRequest> CreateWebRequests(const std::string& base, const Common::Torrent& torrent,
                                                     int64_t first, int64_t end);
    // Every byte outside A-Z a-z 0-9 - . _ ~ as %XX.
    static std::string PercentEncode(std::string_view text);

private:
    struct Receive {
        uint8_t* Buffer = nullptr;
        int32_t Count = 0;
        int32_t Transferred = 0;
        Rivulo::Platform::TaskCompletionSource<uint32_t> Source;
    };
    struct Send {
        int32_t Count = 0;
        Rivulo::Platform::TaskCompletionSource<uint32_t> Source;
    };
    struct Current {
        Block Request;
        int32_t TotalReceived = 0;
        int32_t TotalToReceive() const noexcept { return Request.RequestLength + 13; }
    };
    // Completions gathered under the lock and run after it.
    using Work = std::vector<std::function<void()>>;

    void DoReceive(Work& work);
    void StartWebRequest(Work& work);
    void GotResponse(uint64_t generation, Rivulo::Platform::Net::HttpResponse response,
                     std::shared_ptr<Rivulo::Platform::Net::HttpBodyReader> body);
    void ReceivedChunk(uint64_t generation, bool endCheck, int errorKind, const std::string& message, size_t read);
    // Ends the response's body check or delivers the receive; completes the send when all is in.
    void FinishChunk(Work& work);
    void Fail(std::exception_ptr error, Work& work);
    void CompleteReceive(Work& work);
    void CompleteSend(Work& work);
    static void Run(Work& work);

    std::optional<Client::Uri> uri_;
    Client::EndPoint endPoint_{""};
    std::weak_ptr<IPeerTorrent> manager_;
    std::unique_ptr<Rivulo::Platform::Net::HttpClient> httpClient_;

    mutable std::mutex mutex_;
    Duration connectionTimeout_ = std::chrono::seconds(10);
    Duration progressTimeout_ = std::chrono::seconds(10);
    bool disposed_ = false;
    std::exception_ptr failure_;  // once a request failed, every transfer fails
    std::vector<uint8_t> sendHeld_;  // bytes of a send that did not end on a message boundary
    std::deque<Block> requestMessages_;
    std::optional<Current> currentRequest_;
    std::deque<WebRequest> webRequests_;
    std::optional<WebRequest> activeRequest_;  // the GET being answered
    int64_t totalExpected_ = 0;  // bytes still to come from the active GET
    bool responsePending_ = false;
    uint64_t generation_ = 0;  // of the active GET; stale completions are ignored
    std::shared_ptr<Rivulo::Platform::Net::HttpOperation> operation_;
    std::shared_ptr<Rivulo::Platform::Net::HttpBodyReader> body_;
    uint8_t endProbe_ = 0;
    std::optional<Receive> receive_;
    std::optional<Send> send_;
};

}  // namespace Zelvano::Client::Connections
