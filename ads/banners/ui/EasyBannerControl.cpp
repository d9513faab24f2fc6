/*
 * Shows a loaded banner's item inside a QML layout and keeps size, scale and keyboard focus in
 * step with it. componentComplete makes the layout; the banner hooks then find its pieces by
 * object name through Part and skip whatever is absent, so they may run without a layout. The
 * scale travels from the banner's info into scaleX_ and scaleY_, which the QML reads, while the
 * sizes are set on the items directly. BannerControl supplies the default factory and the cursors.
 */
#include "ads/banners/ui/EasyBannerControl.h"

#include <QCursor>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>

#include <limits>

#include "ads/banners/ui/BannerFactory.h"

namespace Orvel::UniversalBanner::UWP {

namespace {

constexpr double kFocusThickness = 2.0;
const char kLayout[] = "qrc:/Orvel/UniversalBanner/UWP/EasyBannerControl.qml";

// The focus frame's width divided by the scale, so that it looks the same once scaled.
double ScaleThickness(double thickness, double scale) {
    // The test lets through positive scales only; zero, negative values and NaN return the
    // thickness unchanged. At scale 0.5 a width of 2.0 becomes 4.0, which is drawn as 2.0 again.
    return scale >= std::numeric_limits<double>::denorm_min() ? thickness / scale : thickness;
}

}  // namespace

EasyBannerControl::EasyBannerControl(QQuickItem* parent) : BannerControlBase(parent) {}

void EasyBannerControl::componentComplete() {
    BannerControlBase::componentComplete();
    QQmlEngine* engine = qmlEngine(this);
    if (engine == nullptr) {
        return;
    }
    // The context is a child of the control and lives as long as it does. The property has to be
    // set before create, because the layout's bindings are first evaluated there.
    auto* context = new QQmlContext(engine->rootContext(), this);
    context->setContextProperty("bannerControl", this);
    QQmlComponent component(engine, QUrl(kLayout));
    QObject* made = component.create(context);
    // The cast gives null both when nothing was made and when the root is not an item. Deleting
    // the made object covers both cases, since deleting null does nothing.
    layout_ = qobject_cast<QQuickItem*>(made);
    if (!layout_) {
        delete made;
        ReportError(std::make_exception_ptr(BaseBannerException("The banner layout cannot be made: " +
                                                                component.errorString().toStdString())));
        return;
    }
    // Owned as an object too: visual children alone outlive their parent item.
    layout_->setParent(this);
    layout_->setParentItem(this);
    UpdateBannerFocus();
}

QQuickItem* EasyBannerControl::Part(const char* name) const {
    if (!layout_) {
        return nullptr;
    }
    // findChild searches descendants only, so the root's own name has to be compared first.
    if (layout_->objectName() == QLatin1String(name)) {
        return layout_;
    }
    return layout_->findChild<QQuickItem*>(QLatin1String(name));
}

void EasyBannerControl::SetCloseButtonVisible(bool value) {
    if (value != closeButtonVisible_) {
        closeButtonVisible_ = value;
        emit closeButtonVisibleChanged();
    }
}

void EasyBannerControl::OnClose() {
    // The close is reported twice: through the C++ event and through the signal that QML can
    // handle.
    CloseClick.Raise(*this, {});
    emit closeClicked();
}

void EasyBannerControl::OnBannerLoaded(IUiBanner& banner) {
    if (QQuickItem* holder = Part("BannerHolder"); holder && banner.Control()) {
        banner.Control()->setParentItem(holder);
    }
    if (QQuickItem* close = Part("CloseGrid")) {
        close->setVisible(true);
    }
    // The order matters: UpdateBannerFocus works on the holder's first child and divides the frame
    // width by scaleX_, so the item must already be in the holder and the new scale stored.
    Rescale(banner.Info().ScaleX, banner.Info().ScaleY);
    Resize(banner);
    UpdateBannerFocus();
    banner.SetIsAutoOpenEnable(IsAutoLinkOpenEnabled());
}

void EasyBannerControl::OnBannerResized(IUiBanner& banner) {
    Rescale(banner.Info().ScaleX, banner.Info().ScaleY);
    Resize(banner);
}

void EasyBannerControl::OnBannerUnload(IUiBanner&) {
    if (QQuickItem* holder = Part("BannerHolder")) {
        // The items are detached and hidden, not deleted, because they belong to the banner's
        // wrapper. childItems returns a list of its own, so detaching inside the loop does not
        // disturb the iteration.
        for (QQuickItem* child : holder->childItems()) {
            child->setParentItem(nullptr);
            child->setVisible(false);
        }
    }
    if (QQuickItem* close = Part("CloseGrid")) {
        close->setVisible(false);
    }
    Rescale(1.0, 1.0);
}

void EasyBannerControl::Rescale(double sx, double sy) {
    // The layout's holder draws with a scale transform bound to these.
    scaleX_ = sx;
    // Both factors are stored before the single signal, so a binding never sees a new x beside an
    // old y.
    scaleY_ = sy;
    emit scaleChanged();
}

void EasyBannerControl::Resize(IUiBanner& banner) {
    QQuickItem* holder = Part("BannerHolder");
    QQuickItem* grid = Part("BannerGrid");
    if (!holder || !grid || !banner.Control()) {
        return;
    }
    // The holder takes the item's unscaled size, and the grid and implicit size take the scaled
    // one. An item of 300 by 250 at scale 0.5 gives a holder of 300 by 250 and a grid of 150 by
    // 125.
    holder->setSize(banner.Control()->size());
    grid->setSize(QSizeF(holder->width() * banner.Info().ScaleX, holder->height() * banner.Info().ScaleY));
    setImplicitSize(grid->width(), grid->height());
}

void EasyBannerControl::UpdateBannerFocus() {
    if (QQuickItem* close = Part("CloseButton")) {
        close->setActiveFocusOnTab(IsAllowFocus());
    }
    EnableBannerFocus(IsAllowFocus());
}

void EasyBannerControl::EnableBannerFocus(bool allow) {
    QQuickItem* holder = Part("BannerHolder");
    if (!holder || holder->childItems().isEmpty()) {
        return;
    }
    QQuickItem* child = holder->childItems().first();
    child->setActiveFocusOnTab(allow);
    // A banner item that draws its own focus frame keeps the frame's apparent width.
    if (child->metaObject()->indexOfProperty("focusFrameWidth") >= 0) {
        // Hence the property lookup above: setProperty with an undeclared name would quietly add a
        // dynamic property instead of changing a frame.
        child->setProperty("focusFrameWidth", ScaleThickness(kFocusThickness, scaleX_));
    }
    // Removing the tab stop does not take away focus the item already has, so that is dropped
    // separately.
    if (!allow && child->hasActiveFocus()) {
        child->setFocus(false);
    }
}

BannerControl::BannerControl(QQuickItem* parent) : EasyBannerControl(parent) {
    scaleX_ = 1.0;
    scaleY_ = 1.0;
}

std::shared_ptr<IBannerFactory> BannerControl::GetBannerFactory() {
    // A factory supplied by the base class wins. Otherwise each call makes a new BannerFactory,
    // which holds no state to lose.
    if (auto custom = BannerControlBase::GetBannerFactory()) {
        return custom;
    }
    return std::make_shared<BannerFactory>();
}

void BannerControl::SubscribeToEventsImpl() {
    setCursor(QCursor(Qt::PointingHandCursor));
    if (QQuickItem* close = CloseGridElement()) {
        close->setCursor(QCursor(Qt::PointingHandCursor));
    }
}

void BannerControl::UnSubscribeFromEventsImpl() {
    unsetCursor();
    if (QQuickItem* close = CloseGridElement()) {
        close->unsetCursor();
    }
}

}  // namespace Orvel::UniversalBanner::UWP
