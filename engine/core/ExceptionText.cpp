/*
 * Builds one line from an exception chain, outermost first, by rethrowing each link to read its
 * message and find its cause, as in "outer <- inner".
 */
#include "engine/core/ExceptionText.h"

#include <typeinfo>

#include "engine/metainfo/TorrentException.h"

namespace Zelvano::Client {

namespace {

// Bounds the text: a chain of ten failures shows its first eight.
constexpr int kMaxDepth = 8;

}  // namespace

std::string DescribeException(const std::exception_ptr& failure) {
    std::string text;
    std::exception_ptr current = failure;
    for (int depth = 0; current && depth < kMaxDepth; ++depth) {
        if (depth > 0) {
            text += " <- ";
        }
        std::exception_ptr next;
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            text += e.what();
            if (const auto* torrent = dynamic_cast<const TorrentException*>(&e)) {
                next = torrent->InnerException();
            } else if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e)) {
                next = nested->nested_ptr();
            }
        } catch (...) {
            text += "unknown exception";
        }
        // Null when the link wraps nothing or is not a std::exception, which ends the loop.
        current = next;
    }
    return text.empty() ? "no failure" : text;
}

}  // namespace Zelvano::Client
