#pragma once

// The thumbnail cache and request table: one provider call per key (a file type's extension in
// lower case and a pixel size, "{0}{1}": ".mkv64") however many requests ask for it at once.
//
// Get() answers from the cache, else joins the key's running or finished request, else starts one.
// A provider's answer of "no thumbnail" stays in the table (the key keeps getting none); a request
// that failed leaves the table, so the next request for its key tries again. Clear() (a change of
// display scale) empties the cache and forgets the finished requests; a request still running then
// finishes for its own callers but is neither cached nor kept. The locks guard only lookups and
// inserts, never a provider call or an await; Get() may be called from any thread, and the provider
// runs on the thread that started the request.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/core/Task.h"

namespace Orvel::UI {

// The key's extension: the file name's, with its dot, in ASCII lower case; empty when it has none.
std::string ThumbnailExtension(std::string_view fileName);
// The extension followed by the size in decimal.
std::string ThumbnailKey(std::string_view fileName, uint32_t size);

template <typename T>
class ThumbnailRequests {
public:
    using Result = std::optional<T>;
    // Makes the thumbnail of a file type (extension as ThumbnailExtension gives it) at a size.
    using Provider = std::function<Rivulo::Platform::Task<Result>(const std::string& extension, uint32_t size)>;

    explicit ThumbnailRequests(Provider provider) : provider_(std::move(provider)) {}

    Rivulo::Platform::Task<Result> Get(std::string fileName, uint32_t size) {
        const std::string key = ThumbnailKey(fileName, size);
        {
            std::lock_guard lock(cacheMutex_);
            auto it = cache_.find(key);
            if (it != cache_.end()) {
                co_return it->second;
            }
        }
        Rivulo::Platform::Task<Result> request;
        std::optional<Rivulo::Platform::TaskCompletionSource<Result>> started;
        uint64_t generation = 0;
        {
            std::lock_guard lock(requestMutex_);
            auto it = requests_.find(key);
            if (it != requests_.end()) {
                request = it->second.task;
            } else {
                started.emplace();
                request = started->GetTask();
                generation = generation_;
                requests_.emplace(key, Entry{request, generation});
            }
        }
        if (started) {
            Start(*started, key, ThumbnailExtension(fileName), size, generation);
        }
        Result result = co_await request;
        co_return result;
    }

    // Empties the cache and forgets the finished requests.
    void Clear() {
        {
            std::lock_guard lock(requestMutex_);
            ++generation_;
            std::erase_if(requests_, [](const auto& item) { return item.second.task.IsCompleted(); });
        }
        std::lock_guard lock(cacheMutex_);
        cache_.clear();
    }

    size_t CachedCount() const {
        std::lock_guard lock(cacheMutex_);
        return cache_.size();
    }

private:
    struct Entry {
        Rivulo::Platform::Task<Result> task;
        uint64_t generation;
    };

    // Runs the provider, settles the table and the cache, then completes the joined callers.
    void Start(Rivulo::Platform::TaskCompletionSource<Result> source, std::string key, std::string extension,
               uint32_t size, uint64_t generation) {
        static_cast<void>(Run(std::move(source), std::move(key), std::move(extension), size, generation));
    }

    Rivulo::Platform::Task<void> Run(Rivulo::Platform::TaskCompletionSource<Result> source, std::string key,
                                     std::string extension, uint32_t size, uint64_t generation) {
        std::exception_ptr error;
        Result result;
        try {
            result = co_await provider_(extension, size);
        } catch (...) {
            error = std::current_exception();
        }
        bool current;
        {
            std::lock_guard lock(requestMutex_);
            current = generation == generation_;
            if (error || !current) {
                auto it = requests_.find(key);
                if (it != requests_.end() && it->second.generation == generation) {
                    requests_.erase(it);
                }
            }
        }
        if (error) {
            source.SetException(error);
            co_return;
        }
        if (result && current) {
            std::lock_guard lock(cacheMutex_);
            cache_.emplace(key, *result);
        }
        source.SetResult(std::move(result));
    }

    Provider provider_;
    mutable std::mutex cacheMutex_;
    std::unordered_map<std::string, T> cache_;
    mutable std::mutex requestMutex_;
    std::unordered_map<std::string, Entry> requests_;
    uint64_t generation_ = 0;  // under requestMutex_
};

}  // namespace Orvel::UI
