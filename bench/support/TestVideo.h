#pragma once

// The media benches' input files: one minute of ffmpeg's test picture (x264) and a 440 Hz tone
// (AAC), appended to itself by mkvmerge into a longer Matroska file. The tools are run through the
// shell, each command echoed (cut at 120 characters).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace RivuloBench {

// True when the command exited with 0.
inline bool RunCommand(const std::string& command) {
    std::printf("  $ %.120s%s\n", command.c_str(), command.size() > 120 ? " ..." : "");
    std::fflush(stdout);
    return std::system(command.c_str()) == 0;
}

// How the minute is encoded: picture size (e.g. "1280x720"), video bit rate, its cap and buffer
// (e.g. "2500k"), audio bit rate.
struct TestMinute {
    std::string size;
    std::string videoRate;
    std::string maxRate;
    std::string bufferSize;
    std::string audioRate;
};

// Makes `target` of `minutes` copies of the minute (made as folder/minute.mkv), through a temporary
// file beside it, so that a half-made file is never taken for the target. False when a tool failed.
inline bool MakeTestVideo(const std::filesystem::path& folder, const TestMinute& minute, int minutes,
                          const std::filesystem::path& target) {
    std::printf("making %s (once)\n", target.c_str());
    const std::filesystem::path one = folder / "minute.mkv";
    if (!RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=" + minute.size +
                    ":r=25 -f lavfi -i sine=f=440 -t 60 -c:v libx264 -preset veryfast -b:v " + minute.videoRate +
                    " -maxrate " + minute.maxRate + " -bufsize " + minute.bufferSize + " -c:a aac -b:a " +
                    minute.audioRate + " '" + one.string() + "'")) {
        return false;
    }
    const std::filesystem::path tmp = folder / (target.stem().string() + ".tmp.mkv");
    std::string command = "mkvmerge -q -o '" + tmp.string() + "' '" + one.string() + "'";
    for (int i = 1; i < minutes; ++i) {
        command += " + '" + one.string() + "'";
    }
    if (!RunCommand(command)) {
        return false;
    }
    std::filesystem::rename(tmp, target);
    return true;
}

}  // namespace RivuloBench
