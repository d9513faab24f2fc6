#pragma once

// What the rotation sees of a banner: IBanner (one network's banner made from a list entry; the UI
// layer adds its visual), IBannerFactory, the click record, the banner exceptions and the two
// report records that the manager and the relay hand to their handlers.
//
// Events run on the UI thread, synchronously, in subscription order.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "ads/banners/BannerInfo.h"
#include "lib/utils/Event.h"
#include "platform/core/Task.h"

namespace Orvel::UniversalBanner::UWP {

using Base::BannerInfo;
using Base::BannerType;
using Base::Size;

struct EmptyEventArgs {};

struct BannerClickedArgs {
    enum class Target : int32_t { Unknown = 0, Web = 1, Store = 2 };

    BannerClickedArgs() = default;
    BannerClickedArgs(std::string link, Target target) : Link(std::move(link)), LinkTarget(target) {}

    std::optional<std::string> Link;
    Target LinkTarget = Target::Unknown;
};

class BaseBannerException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class InvalidBannerSizeException : public BaseBannerException {
public:
    InvalidBannerSizeException() : BaseBannerException("not enough room for banner") {}
};

class FailedToLoadBannerException : public BaseBannerException {
public:
    FailedToLoadBannerException() : BaseBannerException("") {}
};

// A network or facility that this system does not have ("<kit> is not available on this system").
class NotAvailableException : public BaseBannerException {
public:
    using BaseBannerException::BaseBannerException;
};

class IBanner {
public:
    virtual ~IBanner() = default;

    Orvel::Utils::Event<IBanner, EmptyEventArgs> Failed;
    Orvel::Utils::Event<IBanner, BannerClickedArgs> Clicked;
    Orvel::Utils::Event<IBanner, EmptyEventArgs> Refreshed;

    virtual bool IsAutoOpenEnable() const = 0;
    virtual void SetIsAutoOpenEnable(bool value) = 0;
    virtual int32_t RefreshCount() const = 0;
    virtual void SetRefreshCount(int32_t value) = 0;
    virtual BannerInfo& Info() = 0;
    // The render size of the banner's visual.
    virtual Size ControlSize() const = 0;
    virtual void UpdateSize(Size available) = 0;
    virtual void Unload() = 0;
};

class IBannerFactory {
public:
    virtual ~IBannerFactory() = default;
    // Null for a type without wrapper.
    virtual Rivulo::Platform::Task<std::shared_ptr<IBanner>> CreateBannerAsync(BannerInfo info, Size size) = 0;
};

// The control's report records; sender is always none.
struct ErrorEventArgs {
    std::exception_ptr Ex;
};
struct AnalyticsEventArgs {
    std::string Title;
    std::string Info;
};
using ErrorHandler = std::function<void(const ErrorEventArgs&)>;
using AnalyticsHandler = std::function<void(const AnalyticsEventArgs&)>;

// The relay that the video ads report through.
class Analytics {
public:
    struct ErrorEventArgs {
        std::exception_ptr Ex;
    };
    struct AnalyticsEventArgs {
        std::string Title;
        std::string Info;
    };
    using ErrorHandlerType = std::function<void(const ErrorEventArgs&)>;
    using AnalyticsHandlerType = std::function<void(const AnalyticsEventArgs&)>;

    Analytics(ErrorHandlerType errorHandler, AnalyticsHandlerType analyticsHandler)
        : error_(std::move(errorHandler)), analytics_(std::move(analyticsHandler)) {}

    void SendAnalytics(const std::string& title, const std::string& info) const {
        if (analytics_) {
            analytics_(AnalyticsEventArgs{title, info});
        }
    }
    void SendError(std::exception_ptr ex) const {
        if (error_) {
            error_(ErrorEventArgs{std::move(ex)});
        }
    }

private:
    ErrorHandlerType error_;
    AnalyticsHandlerType analytics_;
};

}  // namespace Orvel::UniversalBanner::UWP
