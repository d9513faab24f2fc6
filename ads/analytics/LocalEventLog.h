#pragma once

// The Store back end's custom-event logger on Linux: events stay on this machine, one JSON line
// each in "events.jsonl" in the folder "analytics" of the app's local folder:
//   {"time":"2026-12-19T07:08:06.123Z","text":"Banner: Action[TryLoad]; Label[Html];"}
// The folder is private to the user (0700), the file too (0600). A line is at most MaxLine bytes
// (a longer text is cut at a character boundary). A line that would take the file past the limit
// first moves it to "events.1.jsonl" (replacing the one there), so both files together hold at
// most twice the limit (a file always takes one line, even under a limit smaller than MaxLine).
//
// Failures: Log never throws. A line that cannot be written is dropped; the first failure of a run
// of failures is logged ("analytics" log), and every later line tries again from scratch, so
// writing resumes by itself once the cause is gone.
//
// Threads: Log may be called from any thread; each line is one write under the log's lock, whole.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/core/Clock.h"

namespace Orvel::Analytics {

// Where the Store service sends its event texts.
class IEventLog {
public:
    virtual ~IEventLog() = default;
    virtual void Log(std::string_view text) = 0;
};

class LocalEventLog final : public IEventLog {
public:
    static constexpr uint64_t DefaultLimit = 1024 * 1024;
    static constexpr size_t MaxLine = 4096;  // newline included
    static constexpr std::string_view FileName = "events.jsonl";
    static constexpr std::string_view RotatedFileName = "events.1.jsonl";

    explicit LocalEventLog(std::filesystem::path folder, uint64_t limit = DefaultLimit,
                           Rivulo::Platform::IClock& clock = Rivulo::Platform::SystemClock::Instance());
    ~LocalEventLog() override;
    LocalEventLog(const LocalEventLog&) = delete;
    LocalEventLog& operator=(const LocalEventLog&) = delete;

    // The process's log, in LocalFolder()/analytics (looked up again whenever the file is reopened).
    static std::shared_ptr<LocalEventLog> GetDefault();

    void Log(std::string_view text) override;

    // One line of the file for a text written at `time`, newline included, at most MaxLine bytes.
    // Invalid UTF-8 becomes U+FFFD.
    static std::string FormatLine(Rivulo::Platform::IClock::WallTime time, std::string_view text);

private:
    LocalEventLog(std::function<std::filesystem::path()> folder, uint64_t limit, Rivulo::Platform::IClock& clock);

    // Under mutex_; throw on failure.
    void Open();
    void Rotate();
    void Write(std::string_view line);
    void Close() noexcept;

    const std::function<std::filesystem::path()> folder_;
    const uint64_t limit_;
    Rivulo::Platform::IClock& clock_;

    std::mutex mutex_;
    std::filesystem::path path_;  // of the open file
    int fd_ = -1;
    uint64_t size_ = 0;
    bool failing_ = false;
};

}  // namespace Orvel::Analytics
