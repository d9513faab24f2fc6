/*
 * Turns an errno into a typed storage exception and recognises those types again later. ThrowError
 * picks the class by error code, while IsDiskFull and IsPathTooLong ask Holds to search a failure
 * and the exceptions wrapped inside it.
 */
#include "engine/client/disk/StorageErrors.h"

#include <cerrno>
#include <cstring>

namespace Zelvano::Client::Storage {

namespace {

std::string Describe(int error, std::string_view operation, const std::filesystem::path& path) {
    std::string text = "Cannot ";
    text += operation;
    text += " \"";
    text += path.string();
    text += "\": ";
    text += std::strerror(error);
    return text;
}

template <typename Kind>
bool Holds(const std::exception_ptr& failure) noexcept {
    std::exception_ptr current = failure;
    // A wrapped failure is looked at a few levels down, never in an endless chain.
    for (int depth = 0; current && depth < 8; ++depth) {
        try {
            std::rethrow_exception(current);
        } catch (const Kind&) {
            // Kind has to be caught before TorrentException, its base here; otherwise a match
            // would be unwrapped instead of reported.
            return true;
        } catch (const TorrentException& e) {
            // A null inner exception ends the loop, and the answer is false.
            current = e.InnerException();
        } catch (...) {
            return false;
        }
    }
    return false;
}

}  // namespace

void ThrowError(int error, std::string_view operation, const std::filesystem::path& path) {
    std::string message = Describe(error, operation, path);
    switch (error) {
        case ENOSPC:
        // An exhausted quota is treated like a full device, so IsDiskFull answers true for both.
        case EDQUOT:
            throw DiskFullException(message, error, path);
        case ENAMETOOLONG:
            throw PathTooLongException(message, error, path);
        default:
            throw StorageException(message, error, path);
    }
}

bool IsDiskFull(const std::exception_ptr& failure) noexcept {
    return Holds<DiskFullException>(failure);
}

bool IsPathTooLong(const std::exception_ptr& failure) noexcept {
    return Holds<PathTooLongException>(failure);
}

}  // namespace Zelvano::Client::Storage
