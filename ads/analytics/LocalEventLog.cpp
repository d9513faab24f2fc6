/*
 * Appends events as JSON lines to a file of limited size and keeps one older file beside it. Log
 * formats the line, then under the mutex opens the file if needed, rotates it when the line would
 * pass the limit, and writes. A failure closes the descriptor, so the next call begins again with
 * Open, and no exception reaches the caller. The descriptor, size, path and failure flag belong
 * together and are changed by Log under that mutex.
 */
#include "ads/analytics/LocalEventLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "platform/core/Log.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/StorageError.h"

namespace Orvel::Analytics {

namespace {

using Rivulo::Platform::StorageError;

const Rivulo::Platform::Logger kLog("analytics");

std::string TimeText(Rivulo::Platform::IClock::WallTime time) {
    using namespace std::chrono;
    // Rounding down, not towards zero, keeps times before 1970 on the right day: one millisecond
    // before the epoch gives 1969-12-31T23:59:59.999Z.
    auto ms = floor<milliseconds>(time);
    auto day = floor<days>(ms);
    year_month_day date{day};
    hh_mm_ss clock{ms - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                       clock.minutes().count(), clock.seconds().count(), clock.subseconds().count());
}

// Length of the well-formed UTF-8 sequence at the start of text, or 0 when it is not one.
size_t SequenceLength(std::string_view text) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    // The index is checked first, so a sequence cut off by the end of the text counts as malformed
    // and nothing is read past it.
    auto continuation = [&](size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
    // Needs a non-empty text; the loop in EscapedWithin guarantees that.
    unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    // Lead bytes 0xC0 and 0xC1 could only start overlong forms of ASCII, so the range begins at
    // 0xC2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return continuation(1) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation(1) || !continuation(2)) {
            return 0;
        }
        unsigned char second = byte(1);
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F)) {
            return 0;  // overlong, or a surrogate
        }
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3)) {
            return 0;
        }
        unsigned char second = byte(1);
        if ((lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
            return 0;  // overlong, or past U+10FFFF
        }
        return 4;
    }
    return 0;
}

// The JSON string body of text, escaped, cut before the first character that would not fit.
std::string EscapedWithin(std::string_view text, size_t budget) {
    std::string out;
    while (!text.empty()) {
        size_t length = SequenceLength(text);
        std::string piece;
        if (length == 0) {
            // A bad byte becomes U+FFFD and only that byte is skipped, so reading resumes at the
            // very next one. A three-byte sequence that lacks its last byte gives two replacement
            // characters.
            piece = "\xEF\xBF\xBD";
            length = 1;
        } else if (length > 1) {
            piece.assign(text.substr(0, length));
        } else {
            char c = text[0];
            switch (c) {
                case '"': piece = "\\\""; break;
                case '\\': piece = "\\\\"; break;
                case '\n': piece = "\\n"; break;
                case '\r': piece = "\\r"; break;
                case '\t': piece = "\\t"; break;
                default:
                    if (static_cast<unsigned char>(c) < 0x20) {
                        piece = fmt::format("\\u{:04x}", static_cast<unsigned>(c));
                    } else {
                        piece.assign(1, c);
                    }
            }
        }
        // The budget counts escaped bytes, and a piece is added whole or not at all, so no escape
        // or character is split. With budget 3, the text ab" gives ab, because the escaped quote
        // would make 4.
        if (out.size() + piece.size() > budget) {
            break;
        }
        out += piece;
        text.remove_prefix(length);
    }
    return out;
}

int OpenFile(const std::filesystem::path& path) {
    int fd;
    do {
        // O_APPEND puts each write at the current end of the file, and mode 0600 gives a newly
        // created file to its owner alone. An open interrupted by a signal is retried.
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        throw StorageError(errno, "Cannot open " + path.string());
    }
    return fd;
}

}  // namespace

LocalEventLog::LocalEventLog(std::filesystem::path folder, uint64_t limit, Rivulo::Platform::IClock& clock)
    : LocalEventLog([folder = std::move(folder)] { return folder; }, limit, clock) {}

// The folder function is stored, not called: Open calls it each time, so constructing the log
// touches no file.
LocalEventLog::LocalEventLog(std::function<std::filesystem::path()> folder, uint64_t limit,
                             Rivulo::Platform::IClock& clock)
    : folder_(std::move(folder)), limit_(limit), clock_(clock) {}

LocalEventLog::~LocalEventLog() { Close(); }

std::shared_ptr<LocalEventLog> LocalEventLog::GetDefault() {
    // Never destroyed: events may come from threads that outlive static destruction.
    static auto* instance = new std::shared_ptr<LocalEventLog>(
        new LocalEventLog([] { return Rivulo::Platform::LocalFolder() / "analytics"; }, DefaultLimit,
                          Rivulo::Platform::SystemClock::Instance()));
    return *instance;
}

std::string LocalEventLog::FormatLine(Rivulo::Platform::IClock::WallTime time, std::string_view text) {
    std::string line = "{\"time\":\"" + TimeText(time) + "\",\"text\":\"";
    constexpr std::string_view end = "\"}\n";
    // What MaxLine leaves after the prefix and the ending, newline included. The comparison keeps
    // the unsigned subtraction from wrapping round to a huge budget.
    size_t budget = MaxLine > line.size() + end.size() ? MaxLine - line.size() - end.size() : 0;
    line += EscapedWithin(text, budget);
    line += end;
    return line;
}

void LocalEventLog::Log(std::string_view text) {
    try {
        // Formatted before the lock is taken, so threads wait only for the file work. Two lines
        // may therefore land in the file slightly out of time order.
        std::string line = FormatLine(clock_.WallNow(), text);
        std::lock_guard lock(mutex_);
        try {
            if (fd_ < 0) {
                Open();
            }
            // An empty file is not rotated, so a line longer than the limit is still written. With
            // limit 100 and size 90, a line of 10 fits and one of 11 rotates first.
            if (size_ > 0 && size_ + line.size() > limit_) {
                Rotate();
            }
            Write(line);
            failing_ = false;
        } catch (const std::exception& error) {
            Close();  // the next line starts again from the folder
            // Only the first failure in a row is logged; a successful write resets the flag.
            if (!failing_) {
                failing_ = true;
                kLog.Write("events not written, dropping them until writing works again: {}", error.what());
            }
        }
    } catch (...) {
        // Out of memory while formatting or logging: the event is dropped.
    }
}

void LocalEventLog::Open() {
    std::filesystem::path folder = folder_();
    Rivulo::Platform::EnsureFolder(folder);
    // Applied on every open, so a folder that already existed with wider permissions is narrowed
    // too.
    if (::chmod(folder.c_str(), 0700) != 0) {
        throw StorageError(errno, "Cannot restrict folder " + folder.string());
    }
    std::filesystem::path path = folder / FileName;
    int fd = OpenFile(path);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // Saved first, because close may overwrite errno.
        int error = errno;
        ::close(fd);
        throw StorageError(error, "Cannot read the size of " + path.string());
    }
    // Members change only after every step has succeeded, so an open fd_ comes with its own size
    // and path. The size is read from the file, so lines from earlier runs count towards the
    // limit.
    fd_ = fd;
    size_ = static_cast<uint64_t>(info.st_size);
    path_ = std::move(path);
}

void LocalEventLog::Rotate() {
    std::filesystem::path rotated = path_.parent_path() / RotatedFileName;
    // rename replaces an earlier rotated file, so at most one is kept. The open descriptor follows
    // the renamed file, which is why it must be closed and a new file opened afterwards.
    if (::rename(path_.c_str(), rotated.c_str()) != 0) {
        throw StorageError(errno, "Cannot rename " + path_.string() + " to " + rotated.string());
    }
    Close();
    Open();
}

void LocalEventLog::Write(std::string_view line) {
    std::string_view rest = line;
    while (!rest.empty()) {
        // write may accept only part of the data, so the loop goes on with the rest.
        ssize_t n = ::write(fd_, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A result of 0 sets no errno, so EIO stands in for it; treating it as a failure also
            // keeps the loop from spinning.
            int error = n < 0 ? errno : EIO;
            // No half line stays behind for the next one to be glued to.
            if (rest.size() != line.size() && ::ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
                error = errno;
            }
            throw StorageError(error, "Cannot write " + path_.string());
        }
        rest.remove_prefix(static_cast<size_t>(n));
    }
    // Raised only when the whole line is out. Until then size_ is the length before this line,
    // which is what the truncation above cuts back to.
    size_ += line.size();
}

void LocalEventLog::Close() noexcept {
    // The check makes repeated calls harmless, as when Log closes after a failed Open and the
    // destructor closes again.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace Orvel::Analytics
