#pragma once

// Real-file fixtures: made once by make-fixtures.sh (ffmpeg and mkvmerge, with the mkvinfo and ffmpeg
// framemd5 oracles beside each file) in a folder of the build tree named after the script's content.
// The test processes of one run share it: the first one makes it under a file lock, the others wait.

#include <filesystem>
#include <string>

namespace MatroskaReader::Testing {

// The folder with the fixtures; an empty path (and the reason in error) when they could not be made.
std::filesystem::path FixtureFolder(std::string* error);

}  // namespace MatroskaReader::Testing
