#include "app/shell/frame/AppMainFrame.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QInputDevice>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>

#include <stdexcept>

#include "ads/analytics/AppAnalytics.h"
#include "app/ViewModels/FilePicker.h"
#include "app/shell/theme/ThemeManager.h"
#include "platform/core/ExceptionText.h"
#include "platform/core/Log.h"
#include "platform/core/PackageVersion.h"

namespace Rivulo {

namespace {

const Platform::Logger kLog("frame");

}  // namespace

// Turns window events into calls on the frame. It holds a plain reference, so the frame's
// destructor removes it from the window first.
class AppMainFrame::WindowWatcher final : public QObject {
public:
    explicit WindowWatcher(AppMainFrame& owner) : owner_(owner) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        // The process ends with exit(), which sends no close: this one is the user's.
        if (event->type() == QEvent::Close) {
            event->ignore();
            owner_.OnClosed();
            return true;
        }
        if (event->type() == QEvent::Expose && !loaded_) {
            loaded_ = true;
            owner_.OnLoaded();
        }
        if (event->type() == QEvent::Show) {
            owner_.OnShown();
        } else if (event->type() == QEvent::WindowActivate) {
            kLog.Write("activated");
            // Null until a show event has created the background work, and it stays null when
            // there are no needs for it.
            if (owner_.background_) {
                owner_.background_->OnActivated();
            }
        } else if (event->type() == QEvent::WindowDeactivate) {
            kLog.Write("deactivated");  // nothing to do: the next activation renews
        }
        return QObject::eventFilter(watched, event);
    }

private:
    AppMainFrame& owner_;
    bool loaded_ = false;
};

AppMainFrame::AppMainFrame(std::unique_ptr<QmlMainFrame> frame) : AppMainFrame(std::move(frame), Options{}) {}

AppMainFrame::AppMainFrame(std::unique_ptr<QmlMainFrame> frame, Options options)
    : frame_(std::move(frame)), options_(std::move(options)) {
    // Filled in once here, so OnClosed can call Exit without checking it.
    if (!options_.Exit) {
        options_.Exit = [](int code) { QCoreApplication::exit(code); };
    }
    // Torrents is moved out of the options here; from now on the list is reached through the view
    // model.
    viewModel_ = std::make_unique<MainFrameViewModel>(nullptr, nullptr, std::move(options_.Torrents));
    log_ = std::make_unique<FrameLog>(viewModel_->Torrents());
    // The view models reach the frame's list through these services; until the views bring their
    // add page, they reach the frame through the stand-in's navigator.
    {
        ViewModels::ViewModelServices services = ViewModels::ViewModelServices::FromApp();
        services.Torrents = &viewModel_->Torrents();
        if (!services.Settings) {
            services.Settings = &viewModel_->SettingsManager();
        }
        if (NavigationFrame* pages = frame_->FrameWindow()) {
            services.Navigator = ViewModels::ViewModelServices::NavigatorOver(pages);
        }
        if (!AddPageStandIn::ViewsHaveAddPage()) {
            addPage_ = std::make_shared<AddPageStandIn>(viewModel_->Torrents(), services.Navigator);
            services.Navigator = addPage_;
        }
        if (QQuickWindow* window = frame_->Window()) {
            services.Picker = std::make_shared<ViewModels::QmlFilePicker>(qmlEngine(window));
        }
        // Published last, once the fields are filled in, because the view models read their
        // services from here.
        ViewModels::ViewModelServices::SetCurrent(std::make_shared<const ViewModels::ViewModelServices>(services));
    }
    // The process ends once the list is saved, not when the window goes.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    watcher_ = std::make_unique<WindowWatcher>(*this);
    if (QQuickWindow* window = frame_->Window()) {
        window->installEventFilter(watcher_.get());
        visibility_ = QObject::connect(window, &QWindow::visibilityChanged,
                                       [this](QWindow::Visibility visibility) { OnVisibilityChanged(visibility); });
    }
}

AppMainFrame::~AppMainFrame() {
    // The window lives until frame_.reset(). If it changed visibility while being torn down, the
    // connected lambda would start a save on a frame that is half destroyed.
    QObject::disconnect(visibility_);
    if (QQuickWindow* window = frame_->Window()) {
        window->removeEventFilter(watcher_.get());
    }
    // The published services hold plain pointers to the view model's list and settings, so they
    // are withdrawn before those go.
    ViewModels::ViewModelServices::SetCurrent(nullptr);
    // The pages and the background first: they use the list the frame's view model owns.
    background_.reset();
    frame_.reset();
    log_.reset();
    addPage_.reset();
    // The list's operations under way may resume on this thread: their events run before the
    // list waits for them (CloseSaveLimit at the most).
    const auto deadline = std::chrono::steady_clock::now() + options_.CloseSaveLimit;
    while (viewModel_->Torrents().HasOperations() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    viewModel_.reset();
}

// Builds the four events from its arguments and the package version without sending them. With
// touch false, the Device label is "NoTouch".
std::vector<AppMainFrame::SettingsEvent> AppMainFrame::SettingsEvents(const std::string& themeName, int32_t background,
                                                                      bool touch) {
    const Platform::PackageVersion& version = Platform::CurrentPackageVersion();
    return {
        {"Settings", "ThemeName", themeName},
        {"Settings", "Background", std::to_string(background)},
        {"Settings", "Device", touch ? "TouchPresent" : "NoTouch"},
        {"Settings", "Version", version.ToString()},
    };
}

// A touch pad is a different device type and does not count.
bool AppMainFrame::HasTouchScreen() {
    for (const QInputDevice* device : QInputDevice::devices()) {
        if (device->type() == QInputDevice::DeviceType::TouchScreen) {
            return true;
        }
    }
    return false;
}

// Called once, at the first expose. Without a theme manager or a theme, the ThemeName event is
// still sent, with an empty label. Failures go to OnError, since an exception must not escape into
// Qt's event delivery.
void AppMainFrame::OnLoaded() {
    try {
        std::string theme;
        if (Model::ThemeManager* manager = Model::ThemeManager::Current(); manager && manager->GetTheme()) {
            theme = manager->GetTheme()->Name().toStdString();
        }
        std::vector<Orvel::Analytics::AppAnalyticsEvent> events;
        for (SettingsEvent& e :
             SettingsEvents(theme, viewModel_->SettingsManager().Background(), HasTouchScreen())) {
            events.emplace_back(std::move(e.Category), std::move(e.Action), std::move(e.Label));
        }
        Orvel::Analytics::AppAnalytics::TrackEvents(Orvel::Analytics::EventLevel::Info, events);
    } catch (...) {
        viewModel_->OnError(std::current_exception(), false, "OnLoaded");
    }
}

// Runs at every show event, but creates the background once. If there were no needs or the
// constructor threw, background_ is still null and the next show tries again; the needs are a
// copy, so the options keep theirs.
void AppMainFrame::OnShown() {
    if (background_) {
        return;
    }
    // Without the app object and without needs of the test's (the frame alone) there is no
    // background work to run.
    std::optional<FrameBackground::Needs> needs = options_.Background ? options_.Background : FrameBackground::FromApp();
    if (!needs) {
        return;
    }
    try {
        background_ = std::make_unique<FrameBackground>(viewModel_->Torrents(), std::move(*needs));
    } catch (...) {
        viewModel_->OnError(std::current_exception(), false, "OnLoaded");
    }
}

void AppMainFrame::OnVisibilityChanged(QWindow::Visibility visibility) {
    // Only the step from visible to out of sight saves. Windowed to Minimized starts a save;
    // Minimized to Hidden does not start a second one.
    const bool wasVisible = lastVisibility_ != QWindow::Hidden && lastVisibility_ != QWindow::Minimized;
    lastVisibility_ = visibility;
    if (wasVisible && (visibility == QWindow::Hidden || visibility == QWindow::Minimized)) {
        StartSave();
    }
}

void AppMainFrame::StartSave() {
    ++savesStarted_;
    kLog.Write("hidden: saving the list");
    Model::TorrentsManager& torrents = viewModel_->Torrents();
    // The model keeps the task for a suspension; a close waits on the same save.
    torrents.PrepareForSuspending();
    // Read after PrepareForSuspending, so that save_ is the task of this save, which OnClosed then
    // waits for.
    save_ = torrents.SuspendSaveTask();
}

// Hides the window, makes sure a save is under way, and exits when it ends or when the limit
// passes, whichever comes first. closing_ turns further close requests into no-ops.
void AppMainFrame::OnClosed() {
    if (closing_) {
        return;
    }
    closing_ = true;
    kLog.Write("closing: saving the list");
    // Hiding a visible window reaches StartSave through the visibility signal. The counter shows
    // whether that happened, so that one close does not start two saves.
    const int before = savesStarted_;
    if (QQuickWindow* window = frame_->Window()) {
        window->hide();
    }
    if (savesStarted_ == before) {
        StartSave();  // hidden already (minimised): changes since are saved too
    }
    // The callback is copied and done is shared because the timer and the coroutine capture
    // nothing of the frame. Whichever finishes first sets done, and the other then skips its exit.
    auto exit = options_.Exit;
    auto done = std::make_shared<bool>(false);
    QTimer::singleShot(options_.CloseSaveLimit, [exit, done] {
        if (!*done) {
            *done = true;
            kLog.Write("closed: the save did not end in time");
            exit(0);
        }
    });
    // The lambda captures nothing and takes its values as parameters, which are copied into the
    // coroutine. Captures would belong to the temporary lambda and be gone after the first
    // suspension.
    Platform::FireAndForget(
        [](Platform::Task<void> save, std::function<void(int)> exit, std::shared_ptr<bool> done,
           std::shared_ptr<Platform::IExecutor> ui) -> Platform::Task<void> {
            // A failed save changes the log line, not the result: the process exits with 0 either
            // way.
            std::string outcome = "closed: the list is saved";
            try {
                co_await save;
            } catch (...) {
                outcome = "closed: the last save failed: " + Platform::DescribeException(std::current_exception());
            }
            auto finish = [exit, done, outcome] {
                if (!*done) {
                    *done = true;
                    kLog.Write("{}", outcome);
                    exit(0);
                }
            };
            // The save may end on another thread, so finish is posted through the dispatcher when
            // there is one.
            if (ui) {
                ui->Post(finish);
            } else {
                finish();
            }
        }(save_ ? *save_ : Platform::CompletedTask(), exit, done, viewModel_->Services().Dispatcher),
        [exit](std::exception_ptr) { exit(0); });
}

// Takes the frame the base host makes and wraps it in an AppMainFrame. If it is not a QML frame,
// made still owns it and frees it as the exception leaves.
std::unique_ptr<IMainFrame> FrameAppHost::CreateMainFrame() {
    std::unique_ptr<IMainFrame> made = QtAppHost::CreateMainFrame();
    auto* window = dynamic_cast<QmlMainFrame*>(made.get());
    if (window == nullptr) {
        throw std::logic_error("the Qt host made no QML main frame");
    }
    // Ownership passes to the new unique_ptr on the next line; without the release, the frame
    // would be deleted twice.
    made.release();
    return std::make_unique<AppMainFrame>(std::unique_ptr<QmlMainFrame>(window));
}

}  // namespace Rivulo
