/*
 * Turns the text of the fixture script into a folder name, runs the script into that folder unless
 * a finished result is already there, and keeps the outcome for the rest of the process. The file
 * "complete" inside the folder is what marks a result as usable, so the script has to create it.
 * It is looked for before the lock is taken, again under the lock, and once more after the script
 * has run.
 */
#include "components/matroska/reader/tests/support/Fixtures.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace MatroskaReader::Testing {

namespace fs = std::filesystem;

namespace {

// Mixes in one byte at a time by xor and multiply, wrapping modulo 2^64. Any edit to the script
// thus normally leads to a new folder, and older results stay untouched.
std::string Key(const std::string& text) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h = (h ^ c) * 1099511628211ull;
    }
    std::ostringstream out;
    out << std::hex << h;
    return out.str();
}

fs::path Make(std::string* error) {
    std::ifstream in(MATROSKA_FIXTURE_SCRIPT, std::ios::binary);
    std::stringstream script;
    script << in.rdbuf();
    if (!in) {
        *error = "cannot read " MATROSKA_FIXTURE_SCRIPT;
        return {};
    }
    fs::path root = MATROSKA_FIXTURE_ROOT;
    std::error_code ec;
    fs::create_directories(root, ec);
    fs::path folder = root / Key(script.str());
    if (fs::exists(folder / "complete")) {
        return folder;
    }
    int lock = ::open((folder.string() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        *error = "cannot lock the fixture folder";
        if (lock >= 0) {
            ::close(lock);
        }
        return {};
    }
    // Another process may have finished the folder while this one waited for the lock. If not,
    // whatever an interrupted run left behind is removed first.
    if (!fs::exists(folder / "complete")) {
        fs::remove_all(folder, ec);
        fs::create_directories(folder, ec);
        std::string command = "sh '" MATROSKA_FIXTURE_SCRIPT "' '" + folder.string() + "' > '" +
                              (folder / "make.log").string() + "' 2>&1";
        if (std::system(command.c_str()) != 0 || !fs::exists(folder / "complete")) {
            std::ifstream log(folder / "make.log");
            std::stringstream text;
            text << log.rdbuf();
            *error = "make-fixtures.sh failed (ffmpeg and mkvtoolnix are needed): " + text.str();
            folder.clear();
        }
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return folder;
}

}  // namespace

fs::path FixtureFolder(std::string* error) {
    static std::once_flag once;
    static fs::path folder;
    static std::string why;
    // A failure is remembered as well: later calls return the same empty path and reason without
    // running the script again.
    std::call_once(once, [] { folder = Make(&why); });
    if (error != nullptr) {
        *error = why;
    }
    return folder;
}

}  // namespace MatroskaReader::Testing
