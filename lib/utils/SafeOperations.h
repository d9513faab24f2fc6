#pragma once

// The failure boundary of UI operations and the addresses of the store and problem-report links.
//
// DoSafelyAsync runs an asynchronous operation and hands any failure (thrown at once or through its
// task) to the error handler, or to the fallback (the Qt part's error dialog) when no handler was
// given; the returned task then completes normally. A failure of the handler or the fallback reaches
// the caller through the returned task.

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "platform/core/Task.h"

namespace Orvel::UI {

using UnsafeOperationAsync = std::function<Rivulo::Platform::Task<void>()>;
using OnError = std::function<void(std::exception_ptr)>;

Rivulo::Platform::Task<void> DoSafelyAsync(UnsafeOperationAsync operation, OnError onError, OnError fallback);

// The text of the error dialog: the failure's message, then one space and the message of the failure
// it wraps (std::nested_exception) when there is one. A failure that is not a std::exception shows
// "Unknown error".
std::string ErrorText(const std::exception_ptr& error);

// RFC 3986 percent-encoding of UTF-8 text: everything but the unreserved characters.
std::string PercentEncode(std::string_view text);

// "ms-windows-store:REVIEW?PFN=" and the package family name.
std::string StoreReviewUri(std::string_view packageFamilyName);
// "mailto:" address "?subject=" subject "&body=" body; subject and body are percent-encoded, the
// address (the caller's own) is taken as it is.
std::string ProblemReportMailUri(std::string_view address, std::string_view subject, std::string_view body);
// "ms-windows-store://publisher/?name=" and the encoded name.
std::string PublisherSearchUri(std::string_view publisher);
// "ms-windows-store:Search?query=" and the encoded query.
std::string StoreSearchUri(std::string_view query);

}  // namespace Orvel::UI
