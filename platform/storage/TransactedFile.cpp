/*
 * Replaces files as a whole and reads them back. A write fills a temporary file beside the target,
 * flushes and closes it, and only then renames it over the target; that order keeps a crash from
 * leaving a half-written target. A failure up to and including the rename removes the temporary
 * file and throws StorageError, while a folder that cannot be flushed afterwards is only logged.
 * Open files are held by Descriptor, so an exception on the way closes them.
 */
#include "platform/storage/TransactedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/core/Log.h"
#include "platform/storage/StorageError.h"

namespace Rivulo::Platform {

namespace {

constexpr Logger storageLog{"storage"};

// Owns one file descriptor. A negative number is accepted and means there is nothing to close, so
// the result of an open call can be wrapped before it is checked. Copies are forbidden because two
// owners would close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const noexcept { return fd_; }
    // Closes now, so that a failing close is seen.
    int Close() noexcept {
        int result = ::close(fd_);
        // Cleared even when the close failed: the destructor must not close the number again, as
        // it may belong to another open file by then.
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

[[noreturn]] void Fail(int error, const std::string& what, const std::filesystem::path& path) {
    throw StorageError(error, what + " " + path.string());
}

// One write may take fewer bytes than asked, so the loop moves on by what was taken, and an
// interrupted call is repeated. When this returns false, errno still holds the reason.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Hidden, and ending in ".tmp" so that no listing by the target's extension picks it up.
std::string TemporaryTemplate(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    // The template adds 12 characters (a dot, ".XXXXXX" and ".tmp"), so a cut name gives at most
    // 212 bytes, below the usual limit of 255 for a file name.
    if (name.size() > 200) {
        name.resize(200);
    }
    std::filesystem::path folder = path.parent_path();
    // A bare name such as "a.txt" has no parent; putting "/" before it would place the temporary
    // file in the root folder.
    std::string prefix = folder.empty() ? std::string() : folder.string() + "/";
    return prefix + "." + name + ".XXXXXX.tmp";
}

}  // namespace

void WriteFileTransacted(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    if (path.filename().empty()) {
        Fail(EINVAL, "Cannot write a file without a name:", path);
    }
    std::string pattern = TemporaryTemplate(path);
    // mkostemps writes the chosen name into its argument, so it needs a writable buffer with a
    // closing zero.
    std::vector<char> temporary(pattern.begin(), pattern.end());
    temporary.push_back('\0');
    // The 4 is the length of ".tmp", the part after the X characters that stays as it is.
    Descriptor file(::mkostemps(temporary.data(), 4, O_CLOEXEC));
    if (file.Get() < 0) {
        Fail(errno, "Cannot create a temporary file for", path);
    }
    // The error comes in by value, so the unlink cannot overwrite the errno that gets reported.
    auto discard = [&](int error, const char* what) {
        ::unlink(temporary.data());
        Fail(error, what, path);
    };
    if (!WriteAll(file.Get(), bytes.data(), bytes.size())) {
        discard(errno, "Cannot write");
    }
    // Flushed before the rename; otherwise the new name could reach the disk ahead of the content.
    if (::fsync(file.Get()) != 0) {
        discard(errno, "Cannot flush");
    }
    if (file.Close() != 0) {
        discard(errno, "Cannot close");
    }
    if (::rename(temporary.data(), path.c_str()) != 0) {
        discard(errno, "Cannot replace");
    }
    // The new content is in place; a folder that cannot be flushed only weakens durability.
    std::filesystem::path folder = path.parent_path();
    Descriptor directory(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.Get() < 0 || ::fsync(directory.Get()) != 0) {
        storageLog.Write("cannot flush the folder of {}: errno {}", path.string(), errno);
    }
}

void WriteFileTransacted(const std::filesystem::path& path, std::string_view text) {
    WriteFileTransacted(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string ReadWholeFile(const std::filesystem::path& path) {
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0) {
        if (errno == ENOENT) {
            throw FileNotFoundError(path);
        }
        Fail(errno, "Cannot open", path);
    }
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0) {
        Fail(errno, "Cannot read", path);
    }
    if (S_ISDIR(info.st_mode)) {
        Fail(EISDIR, "Cannot read", path);
    }
    std::string content;
    // The size is only a hint for the first allocation. The loop below reads until the end, so a
    // file that reports size 0 or grows meanwhile is still read.
    if (info.st_size > 0) {
        content.reserve(static_cast<size_t>(info.st_size));
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(file.Get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail(errno, "Cannot read", path);
        }
        if (n == 0) {
            break;
        }
        content.append(buffer, static_cast<size_t>(n));
    }
    return content;
}

}  // namespace Rivulo::Platform
