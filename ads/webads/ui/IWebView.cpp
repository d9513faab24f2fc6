/*
 * Holds the one factory that CreateWebView calls; setting another affects later views only.
 */
#include "ads/webads/ui/IWebView.h"

namespace Jorn::UI::UWP::Controls {

namespace {
WebViewFactory& Factory() {
    // Built on first use, so it can be set during static initialization.
    static WebViewFactory factory;
    return factory;
}
}  // namespace

void SetWebViewFactory(WebViewFactory factory) { Factory() = std::move(factory); }

std::unique_ptr<IWebView> CreateWebView() { return Factory() ? Factory()() : nullptr; }

}  // namespace Jorn::UI::UWP::Controls
