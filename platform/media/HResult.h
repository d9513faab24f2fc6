#pragma once

// Result codes of the media contract. Every call across a media interface answers with an HRESULT;
// nothing is thrown across one. Failures are negative, successes zero or positive. The names follow
// the media platform the components were written against; the values are ours, so only compare
// against the constants, never against numbers.

#include <cstdint>
#include <string>

namespace Rivulo::Platform::Media {

using HRESULT = std::int32_t;

constexpr bool SUCCEEDED(HRESULT hr) noexcept { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) noexcept { return hr < 0; }

namespace detail {
// Generic failures live in family 0x01, media failures in family 0x0D.
constexpr HRESULT Failure(std::uint32_t family, std::uint32_t code) noexcept {
    return static_cast<HRESULT>(0x80000000u | (family << 16) | code);
}
}  // namespace detail

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;

inline constexpr HRESULT E_FAIL = detail::Failure(0x01, 0x01);
inline constexpr HRESULT E_POINTER = detail::Failure(0x01, 0x02);
inline constexpr HRESULT E_INVALIDARG = detail::Failure(0x01, 0x03);
inline constexpr HRESULT E_OUTOFMEMORY = detail::Failure(0x01, 0x04);
inline constexpr HRESULT E_NOTIMPL = detail::Failure(0x01, 0x05);
inline constexpr HRESULT E_UNEXPECTED = detail::Failure(0x01, 0x06);
inline constexpr HRESULT E_NOINTERFACE = detail::Failure(0x01, 0x07);
inline constexpr HRESULT E_ABORT = detail::Failure(0x01, 0x08);
inline constexpr HRESULT E_ACCESSDENIED = detail::Failure(0x01, 0x09);
inline constexpr HRESULT E_BOUNDS = detail::Failure(0x01, 0x0A);
inline constexpr HRESULT E_FILE_NOT_FOUND = detail::Failure(0x01, 0x0B);
inline constexpr HRESULT E_IO = detail::Failure(0x01, 0x0C);
inline constexpr HRESULT E_CLASSNOTREG = detail::Failure(0x01, 0x0D);
inline constexpr HRESULT E_MODULE_NOT_FOUND = detail::Failure(0x01, 0x0E);
inline constexpr HRESULT E_PROC_NOT_FOUND = detail::Failure(0x01, 0x0F);

inline constexpr HRESULT MF_E_SHUTDOWN = detail::Failure(0x0D, 0x01);
inline constexpr HRESULT MF_E_INVALIDSTREAMNUMBER = detail::Failure(0x0D, 0x02);
inline constexpr HRESULT MF_E_BUFFERTOOSMALL = detail::Failure(0x0D, 0x03);
inline constexpr HRESULT MF_E_NOT_INITIALIZED = detail::Failure(0x0D, 0x04);
inline constexpr HRESULT MF_E_NOTACCEPTING = detail::Failure(0x0D, 0x05);
inline constexpr HRESULT MF_E_INVALIDREQUEST = detail::Failure(0x0D, 0x06);
inline constexpr HRESULT MF_E_INVALIDMEDIATYPE = detail::Failure(0x0D, 0x07);
inline constexpr HRESULT MF_E_UNSUPPORTED_TIME_FORMAT = detail::Failure(0x0D, 0x08);
inline constexpr HRESULT MF_E_INVALID_STATE_TRANSITION = detail::Failure(0x0D, 0x09);
inline constexpr HRESULT MF_E_BYTESTREAM_NOT_SEEKABLE = detail::Failure(0x0D, 0x0A);
inline constexpr HRESULT MF_E_UNSUPPORTED_SERVICE = detail::Failure(0x0D, 0x0B);
inline constexpr HRESULT MF_E_UNSUPPORTED_RATE = detail::Failure(0x0D, 0x0C);
inline constexpr HRESULT MF_E_END_OF_STREAM = detail::Failure(0x0D, 0x0D);
inline constexpr HRESULT MF_E_TRANSFORM_TYPE_NOT_SET = detail::Failure(0x0D, 0x0E);
inline constexpr HRESULT MF_E_TRANSFORM_NEED_MORE_INPUT = detail::Failure(0x0D, 0x0F);
inline constexpr HRESULT MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING = detail::Failure(0x0D, 0x10);
inline constexpr HRESULT MF_E_THINNING_UNSUPPORTED = detail::Failure(0x0D, 0x11);
inline constexpr HRESULT MF_E_NO_MORE_TYPES = detail::Failure(0x0D, 0x12);
inline constexpr HRESULT MF_E_ATTRIBUTENOTFOUND = detail::Failure(0x0D, 0x13);
inline constexpr HRESULT MF_E_INVALIDTYPE = detail::Failure(0x0D, 0x14);
inline constexpr HRESULT MF_E_INVALIDINDEX = detail::Failure(0x0D, 0x15);
inline constexpr HRESULT MF_E_NO_EVENTS_AVAILABLE = detail::Failure(0x0D, 0x16);
inline constexpr HRESULT MF_E_MULTIPLE_BEGIN = detail::Failure(0x0D, 0x17);
inline constexpr HRESULT MF_E_UNSUPPORTED_BYTESTREAM_TYPE = detail::Failure(0x0D, 0x18);
inline constexpr HRESULT MF_E_NOT_FOUND = detail::Failure(0x0D, 0x19);
inline constexpr HRESULT MF_E_INVALIDSTREAMSTATE = detail::Failure(0x0D, 0x1A);
inline constexpr HRESULT MF_E_TRANSFORM_STREAM_CHANGE = detail::Failure(0x0D, 0x1B);
inline constexpr HRESULT MF_E_UNSUPPORTED_FORMAT = detail::Failure(0x0D, 0x1C);
inline constexpr HRESULT MF_E_NO_SAMPLE_TIMESTAMP = detail::Failure(0x0D, 0x1D);
inline constexpr HRESULT MF_E_NO_SAMPLE_DURATION = detail::Failure(0x0D, 0x1E);
inline constexpr HRESULT MF_E_SOURCERESOLVER_NOT_SUPPORTED = detail::Failure(0x0D, 0x1F);

// The symbolic name of a code ("MF_E_SHUTDOWN"), or "HRESULT 0x...." for one not listed above.
std::string HResultName(HRESULT hr);

// ENOENT → E_FILE_NOT_FOUND, EACCES/EPERM → E_ACCESSDENIED, ENOMEM → E_OUTOFMEMORY, else E_IO.
HRESULT HResultFromErrno(int error) noexcept;

}  // namespace Rivulo::Platform::Media
