// A single-file torrent on tmpfs (1 GiB, 256 KiB pieces; RIVULO_WEBSEED_MIB overrides the size)
// downloaded only from nginx on 127.0.0.1 through its url-list, beside the yardstick of the same
// run: one plain GET of the same file through the same HTTP client, its body streamed into a
// 256 KiB buffer. Printed: MB/s and CPU s/GiB of both, and the ratio of the rates (aim >= 0.7).

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "platform/net/HttpClient.h"
#include "tests/swarm/support/NginxServer.h"
#include "tests/swarm/support/SwarmNode.h"

using namespace Rivulo::Swarm;
namespace Net = Rivulo::Platform::Net;
namespace fs = std::filesystem;

namespace {

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Figures {
    double seconds = 0;
    double cpu = 0;
};

// One GET of the whole file, streamed.
Figures PlainGet(const std::string& url, int64_t expected) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu0 = CpuSeconds();
    Net::HttpClient client;
    std::promise<std::shared_ptr<Net::HttpBodyReader>> opened;
    Net::HttpRequest request;
    request.Url = url;
    Net::HttpOptions options;
    options.TotalTimeout.reset();
    options.ProgressTimeout = std::chrono::seconds(10);
    auto operation = client.Open(request, options, [&](Net::HttpResponse, std::shared_ptr<Net::HttpBodyReader> body) {
        opened.set_value(std::move(body));
    });
    auto body = opened.get_future().get();
    if (!body) {
        std::fprintf(stderr, "the plain GET failed\n");
        std::exit(1);
    }
    std::vector<uint8_t> buffer(256 * 1024);
    int64_t total = 0;
    int64_t reads = 0;
    for (;;) {
        std::promise<size_t> read;
        body->ReadSome(buffer, [&](Net::HttpError error, std::string, size_t n) {
            read.set_value(error == Net::HttpError::None ? n : 0);
        });
        const size_t n = read.get_future().get();
        if (n == 0) {
            break;
        }
        total += static_cast<int64_t>(n);
        ++reads;
    }
    std::printf("plain GET: %lld reads, %.0f bytes each\n", static_cast<long long>(reads),
                static_cast<double>(total) / static_cast<double>(std::max<int64_t>(reads, 1)));
    if (total != expected) {
        std::fprintf(stderr, "the plain GET read %lld of %lld bytes\n", static_cast<long long>(total),
                     static_cast<long long>(expected));
        std::exit(1);
    }
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), CpuSeconds() - cpu0};
}

}  // namespace

int main() {
    if (!NginxServer::Available()) {
        std::fprintf(stderr, "nginx is not installed (scripts/install-deps)\n");
        return 1;
    }
    const char* mib = std::getenv("RIVULO_WEBSEED_MIB");
    const int64_t size = (mib ? std::atoll(mib) : 1024) << 20;
    const fs::path base = fs::path("/dev/shm") / ("rivulo-webseed-bench-" + std::to_string(getpid()));
    fs::create_directories(base);
    TorrentSpec layout;
    layout.name = "big.bin";
    layout.files = {{"big.bin", size}};
    layout.pieceLength = 256 * 1024;
    layout.seed = 91;
    Generate(layout, base / "root");
    int status = 0;
    {
        NginxServer server(base / "nginx", base / "root");
        const double gib = static_cast<double>(size) / (1 << 30);
        const double mb = static_cast<double>(size) / 1e6;

        const Figures plain = PlainGet(server.Url("/big.bin"), size);

        layout.webSeeds = {server.Url("/big.bin")};
        const auto t = Describe(layout);
        NodeOptions options = At("127.0.0.1");
        options.webSeedDelay = std::chrono::milliseconds(0);
        SwarmNode leecher(t, base / "leech", options);
        const auto start = std::chrono::steady_clock::now();
        const double cpu0 = CpuSeconds();
        leecher.Start();
        // Timed to the last piece stored: the switch to seeding waits for the next 500 ms tick,
        // which put every run on that grid (1 GiB read as 6.0 s, 179.0 MB/s, whatever it took).
        const auto pieces = static_cast<int32_t>((size + layout.pieceLength - 1) / layout.pieceLength);
        const bool stored = leecher.WaitStored(pieces, Seconds(600));
        const Figures web{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                          CpuSeconds() - cpu0};
        if (!stored || !leecher.WaitComplete(Seconds(60))) {
            std::fprintf(stderr, "the download did not complete: %s\n", leecher.Describe().c_str());
            status = 1;
        }
        std::string why;
        if (status == 0 && !SameFiles(t, base / "leech", &why)) {
            std::fprintf(stderr, "the files differ: %s\n", why.c_str());
            status = 1;
        }
        std::printf("plain GET:      %8.1f MB/s  %6.2f CPU s/GiB\n", mb / plain.seconds, plain.cpu / gib);
        std::printf("web-seed fetch: %8.1f MB/s  %6.2f CPU s/GiB  (%.3f s)\n", mb / web.seconds, web.cpu / gib,
                    web.seconds);
        std::printf("ratio of rates: %.2f (aim >= 0.70)\n", plain.seconds / web.seconds);
    }
    fs::remove_all(base);
    return status;
}
