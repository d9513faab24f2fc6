/*
 * A common base stores the page parameters and owns the shared object; the two banners plug in
 * their own loading and message handling. A setter goes through SetParameter, which stores and
 * announces the value and, for Banner, calls Create. NavigateToPage turns the stored values into
 * the address, and the derived OnNavigationStarting calls ReplaceSharedObject, after which the
 * page's messages reach the derived OnMessage.
 */
#pragma once

// The LifeStreet Media banners. Banner (QML LifeStreetBanner): a display banner whose page reports
// its state through the shared object "Pellmark_LifeStreetMedia_Banner_SharedObject" and is driven
// through the package's controller script. VastBanner: the full-screen video ad page
// ("Pellmark_LifeStreetMedia_VastBanner_SharedObject"), loaded once "done" and an "impression" came.
// Both load source + "?appid=…&adkey=…&slot=…&width=…&height=…" (the texts percent-encoded).
//
// UI thread only; page messages arrive through the shared object on it.

#include <QSizeF>

#include <memory>
#include <optional>

#include "ads/webads/ui/HtmlBannerBase.h"
#include "ads/webads/ui/JavaScriptObject.h"
#include "ads/webads/SharedObject.h"

namespace Jorn::UI::UWP::Controls::LifeStreetMedia {

struct VastBannerClosedArgs {};

// What the two banners share: the parameters, the page address and the shared object.
class LifeStreetBannerBase : public HtmlBanner::HtmlBannerBase {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QUrl source READ Source WRITE SetSource NOTIFY parametersChanged)
    Q_PROPERTY(QString adKey READ AdKey WRITE SetAdKey NOTIFY parametersChanged)
    Q_PROPERTY(QString appID READ AppID WRITE SetAppID NOTIFY parametersChanged)
    Q_PROPERTY(QString slotName READ SlotName WRITE SetSlotName NOTIFY parametersChanged)

public:
    using HtmlBannerBase::HtmlBannerBase;

    QUrl Source() const { return source_; }
    void SetSource(const QUrl& value) { SetParameter(source_, value); }
    QString AdKey() const { return adKey_; }
    void SetAdKey(const QString& value) { SetParameter(adKey_, value); }
    QString AppID() const { return appId_; }
    void SetAppID(const QString& value) { SetParameter(appId_, value); }
    QString SlotName() const { return slotName_; }
    void SetSlotName(const QString& value) { SetParameter(slotName_, value); }

    // Borrowed, and null before the first navigation starts or after DropSharedObject. The next
    // ReplaceSharedObject swaps the object, so the pointer must not be kept across navigations.
    Component::Communication::SharedObject* BannerSharedObject() const { return sharedObject_.get(); }

signals:
    // The four parameter properties share this signal, so a QML binding on adKey is also evaluated
    // again when slotName changes.
    void parametersChanged();

protected:
    // Changes of the parameters reload the Banner's page; the VastBanner's wait for its Create.
    virtual bool ReloadsOnParameterChange() const = 0;
    virtual void OnMessage(const Component::Communication::MessageArgs& args) = 0;

    void NavigateToPage(double width, double height);
    void ReplaceSharedObject(const char* name);
    // Does nothing when there is no object, so it may be called repeatedly.
    void DropSharedObject();

private:
    // Setting an equal value ends at the first test, so a binding that writes the same text again
    // neither notifies nor reloads. The field is stored before the signal and before Create,
    // because both the listeners and NavigateToPage read it. Each changed value counts by itself:
    // giving a Banner a new appID, adKey and slotName calls Create three times.
    template <typename T>
    void SetParameter(T& field, const T& value) {
        if (field == value) {
            return;
        }
        field = value;
        emit parametersChanged();
        if (ReloadsOnParameterChange()) {
            Create();
        }
    }

    QUrl source_;
    QString adKey_;
    QString appId_;
    QString slotName_;
    // Shared with the view, which receives a copy of the pointer in AddWebAllowedObject.
    std::shared_ptr<Component::Communication::SharedObject> sharedObject_;
    // Belongs to the current sharedObject_ and means nothing without one; DropSharedObject tests
    // the pointer, not this number.
    uint64_t messageToken_ = 0;
};

class Banner : public LifeStreetBannerBase {
    Q_OBJECT
    QML_NAMED_ELEMENT(LifeStreetBanner)
    Q_PROPERTY(QString successStateName READ SuccessStateName WRITE SetSuccessStateName NOTIFY successStateNameChanged)

public:
    static constexpr const char* _sharedObjectName = "Pellmark_LifeStreetMedia_Banner_SharedObject";

    explicit Banner(QQuickItem* parent = nullptr) : LifeStreetBannerBase(parent) {}

    QString SuccessStateName() const { return successStateName_; }
    void SetSuccessStateName(const QString& value);

    // Null until OnInitalize has run with a view, and again after OnUnloaded. The banner keeps the
    // ownership.
    WebUtils::JavaScriptObject* BannerGuide() const { return jsBannedGuide_.get(); }

signals:
    void successStateNameChanged();

protected:
    bool ReloadsOnParameterChange() const override { return true; }
    void OnMessage(const Component::Communication::MessageArgs& args) override;
    void OnInitalize() override;
    void OnCreate() override;
    void OnRefresh() override;
    void OnReload() override { Create(); }
    void OnSuspend() override;
    void OnResume() override;
    void OnNavigationStarting(const WebViewNavigationStartingArgs& args) override;
    void OnUnloaded() override;

private:
    void CallController(const char* call);

    // Compared without regard to case with the parameter of OnLoad. Its setter does not go through
    // SetParameter, so a change reloads nothing and applies to the messages that come afterwards.
    QString successStateName_ = QStringLiteral("Done");
    std::unique_ptr<WebUtils::JavaScriptObject> jsBannedGuide_;
};

class VastBanner : public LifeStreetBannerBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QSizeF vastBannerSourceSize READ VastBannerSourceSize WRITE SetVastBannerSourceSize NOTIFY vastBannerSourceSizeChanged)

public:
    static constexpr const char* _sharedObjectName = "Pellmark_LifeStreetMedia_VastBanner_SharedObject";

    explicit VastBanner(QQuickItem* parent = nullptr) : LifeStreetBannerBase(parent) {}

    Orvel::Utils::Event<VastBanner, VastBannerClosedArgs> VastBannerClosed;

    QSizeF VastBannerSourceSize() const { return sourceSize_; }
    void SetVastBannerSourceSize(const QSizeF& value);
    bool IsLoaded() const { return isLoaded_; }
    bool HasImpression() const { return hasImpression_; }

signals:
    void vastBannerSourceSizeChanged();
    void vastBannerClosed();

protected:
    bool ReloadsOnParameterChange() const override { return false; }
    void OnMessage(const Component::Communication::MessageArgs& args) override;
    void OnCreate() override;
    void OnRefresh() override {}
    void OnReload() override { OnCreate(); }
    void OnNavigationStarting(const WebViewNavigationStartingArgs& args) override;

private:
    // Starts as an invalid QSizeF of -1 x -1, which counts as empty, so OnCreate uses the item's
    // own size until a value with two positive sides is set.
    QSizeF sourceSize_;
    // True from "done" on, which is earlier than the loaded event: that one waits for the
    // impression. OnCreate clears both flags.
    bool isLoaded_ = false;
    bool hasImpression_ = false;
};

}  // namespace Jorn::UI::UWP::Controls::LifeStreetMedia
