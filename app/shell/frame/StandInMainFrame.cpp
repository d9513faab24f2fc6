/*
 * Joins the QML window to the view model, the main page's work and the background work, and delays
 * the end of the process until the list is saved. An event filter on the window drives it: showing
 * leads to OnShown, activation to the background work, and a close to OnClosed, which suspends the
 * list and then exits. The parts that use the list are made after the view model that owns it and
 * destroyed before it.
 */
#include "app/shell/frame/StandInMainFrame.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QQuickWindow>

#include <stdexcept>

#include "platform/core/ExceptionText.h"
#include "platform/core/Log.h"

namespace Rivulo {

namespace {

const Platform::Logger kLog("frame");

}  // namespace

class StandInMainFrame::CloseWatcher final : public QObject {
public:
    explicit CloseWatcher(StandInMainFrame& owner) : owner_(owner) {}

    // The filter only observes: it returns the base result, so the window still handles each event
    // itself. Activations before the background work exists are ignored.
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The process ends with exit(), which sends no close: this is the user's.
        if (event->type() == QEvent::Close) {
            owner_.OnClosed();
        } else if (event->type() == QEvent::Show) {
            owner_.OnShown();
        } else if (event->type() == QEvent::WindowActivate && owner_.background_) {
            owner_.background_->OnActivated();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    StandInMainFrame& owner_;
};

StandInMainFrame::StandInMainFrame(std::unique_ptr<QmlMainFrame> frame) : frame_(std::move(frame)) {
    viewModel_ = std::make_unique<MainFrameViewModel>();
    mainPage_ = std::make_unique<MainPageStandIn>(viewModel_->Torrents(), frame_->FrameWindow());
    // The process ends once the list has come to rest, not when the window goes.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // Installed last, so that no window event reaches a half-built frame.
    closeWatcher_ = std::make_unique<CloseWatcher>(*this);
    if (QQuickWindow* window = frame_->Window()) {
        window->installEventFilter(closeWatcher_.get());
    }
}

// The filter goes first, as its handlers use the members released below. The window outlasts them
// all, because frame_ is declared first and so destroyed last.
StandInMainFrame::~StandInMainFrame() {
    if (QQuickWindow* window = frame_->Window()) {
        window->removeEventFilter(closeWatcher_.get());
    }
    // The page's work and the background first: they use the list the view model owns.
    background_.reset();
    mainPage_.reset();
    viewModel_.reset();
}

void StandInMainFrame::OnShown() {
    if (!background_) {
        background_ = std::make_unique<FrameBackground>(viewModel_->Torrents());
    }
}

// A second close while the save runs is ignored, so there is one suspension and one exit.
void StandInMainFrame::OnClosed() {
    if (closing_) {
        return;
    }
    closing_ = true;
    kLog.Write("closing: suspending the list");
    // The list is passed as an argument, not captured: an argument is copied into the coroutine's
    // frame, while captures would die with the temporary lambda at the end of this statement.
    Platform::FireAndForget(
        [](Model::TorrentsManager* torrents) -> Platform::Task<void> {
            try {
                co_await torrents->SuspendAsync();
                kLog.Write("closed: the list is saved");
            } catch (...) {
                kLog.Write("closed: the last save failed: {}", Platform::DescribeException(std::current_exception()));
            }
            // Standing outside the try, this runs after a failed save too, so an error cannot
            // leave a process without a window.
            QCoreApplication::exit(0);
        }(&viewModel_->Torrents()),
        [](std::exception_ptr) { QCoreApplication::exit(0); });
}

// The type is checked while made still owns the frame, so a mismatch throws without leaking it.
// Ownership is released only after the cast has succeeded.
std::unique_ptr<IMainFrame> FrameAppHost::CreateMainFrame() {
    std::unique_ptr<IMainFrame> made = QtAppHost::CreateMainFrame();
    auto* window = dynamic_cast<QmlMainFrame*>(made.get());
    if (window == nullptr) {
        throw std::logic_error("the Qt host made no QML main frame");
    }
    made.release();
    return std::make_unique<StandInMainFrame>(std::unique_ptr<QmlMainFrame>(window));
}

}  // namespace Rivulo
