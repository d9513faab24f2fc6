// The Matroska reader's throughput: a full parse (open, then every block's frames through DecodeContent)
// of a 2-hour file, as ratios to yardsticks measured in the same run: read() of the same bytes from the
// page cache (aim >= 0.5) and ffprobe counting the packets (aim >= 1.0). Also the open alone (the
// model up to the first Cluster; aim < 10 ms).
//
// The file (1 minute of 640x360 x264 + AAC at about 1 Mb/s, appended to itself 120 times by mkvmerge)
// is made once and kept in the build folder.
//
//   rivulo_matroska_bench [repetitions]
//   rivulo_matroska_bench --parse-only [repetitions]   (for a profiler)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "bench/support/TestVideo.h"
#include "bench/support/Timing.h"
#include "components/matroska/reader/tests/support/BlockWalk.h"

namespace {

namespace fs = std::filesystem;
namespace Media = Rivulo::Platform::Media;
using RivuloBench::Clock;
using RivuloBench::Seconds;

fs::path MakeFile() {
    fs::path folder = MATROSKA_BENCH_FOLDER;
    fs::create_directories(folder);
    fs::path big = folder / "two-hours.mkv";
    if (fs::exists(big)) {
        return big;
    }
    if (!RivuloBench::MakeTestVideo(folder, {"640x360", "900k", "1000k", "2000k", "96k"}, 120, big)) {
        return {};
    }
    return big;
}

double ReadAll(const fs::path& path) {
    std::vector<char> buffer(1 << 20);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    auto start = Clock::now();
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    double s = Seconds(Clock::now() - start);
    ::close(fd);
    return s;
}

struct ParseRun {
    double seconds = 0;
    double openSeconds = 0;
    MatroskaReader::Testing::WalkResult walk;
};

ParseRun Parse(const fs::path& path) {
    using namespace MatroskaReader;
    ParseRun run;
    auto start = Clock::now();
    Ref<Media::IMFByteStream> stream;
    if (FAILED(Media::FileByteStream::Open(path.string(), stream.Put()))) {
        return run;
    }
    Testing::OpenedFile opened = Testing::OpenStream(stream.Get());
    run.openSeconds = Seconds(Clock::now() - start);
    run.walk = Testing::WalkFrames(*opened.File, [](const Testing::FrameVisit&) {});
    run.seconds = Seconds(Clock::now() - start);
    return run;
}

double Ffprobe(const fs::path& path, std::string* packets) {
    std::string command = "ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" +
                          path.string() + "'";
    auto start = Clock::now();
    FILE* pipe = ::popen(command.c_str(), "r");
    char line[256];
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
        *packets += line;
    }
    if (pipe != nullptr) {
        ::pclose(pipe);
    }
    return Seconds(Clock::now() - start);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    bool parseOnly = argc > 1 && std::string(argv[1]) == "--parse-only";
    int arg = parseOnly ? 2 : 1;
    int repetitions = argc > arg ? std::max(1, std::atoi(argv[arg])) : 3;
    fs::path file = MakeFile();
    if (file.empty()) {
        std::fprintf(stderr, "cannot make the bench file (ffmpeg and mkvmerge are needed)\n");
        return 1;
    }
    if (parseOnly) {
        for (int i = 0; i < repetitions; ++i) {
            ParseRun run = Parse(file);
            std::printf("full parse: %.1f MB/s\n", static_cast<double>(fs::file_size(file)) / 1e6 / run.seconds);
        }
        return 0;
    }
    const double mb = static_cast<double>(fs::file_size(file)) / 1e6;
    ReadAll(file);  // into the page cache

    std::vector<double> reads, parses, opens, probes;
    ParseRun last;
    std::string packets;
    for (int i = 0; i < repetitions; ++i) {
        reads.push_back(ReadAll(file));
        last = Parse(file);
        parses.push_back(last.seconds);
        opens.push_back(last.openSeconds);
    }
    probes.push_back(Ffprobe(file, &packets));

    double readRate = mb / Median(reads);
    double parseRate = mb / Median(parses);
    double probeRate = mb / Median(probes);
    std::printf("file: %.1f MB, %llu clusters, %llu blocks, %llu frames (%llu failed blocks)\n", mb,
                static_cast<unsigned long long>(last.walk.Clusters), static_cast<unsigned long long>(last.walk.Blocks),
                static_cast<unsigned long long>(last.walk.Frames),
                static_cast<unsigned long long>(last.walk.FailedBlocks));
    std::printf("ffprobe packets per stream: %s", packets.c_str());
    std::printf("read() from the page cache: %8.1f MB/s\n", readRate);
    std::printf("full parse:                 %8.1f MB/s  ratio to read() %.2f (aim >= 0.5)\n", parseRate,
                parseRate / readRate);
    std::printf("ffprobe -count_packets:     %8.1f MB/s  parse ratio to ffprobe %.2f (aim >= 1.0)\n", probeRate,
                parseRate / probeRate);
    std::printf("open (model up to the first Cluster): %.2f ms median (aim < 10 ms)\n", Median(opens) * 1e3);
    return 0;
}
