#pragma once

// What the add page does until the views bring it: a navigator over the page frame that, while the
// views have no "AddTorrentPage", takes that navigation itself and adds what it was given as the
// page's Add would: into the default download folder, finished, a magnet started to fetch its
// metadata. Every other navigation goes to the frame. A torrent already listed is kept; a bad link
// or file is logged ("frame: cannot add ...").
//
// FrameLog writes the list's story under RIVULO_DEBUG ("frame: ..."): the engine started with N
// entries, each torrent added, each entry's state change.
//
// Threads: the navigator is called on the UI thread; the adds run on the pool and hold only a weak
// reference to the stand-in's state. FrameLog's handler runs on the model's threads.

#include <QString>
#include <QVariant>

#include <memory>
#include <string>
#include <vector>

#include "app/ViewModels/ViewModelServices.h"
#include "platform/core/Task.h"

namespace Rivulo {

namespace Model {
class TorrentsManager;
}

class AddPageStandIn final : public ViewModels::INavigator {
public:
    static constexpr const char* PageName = "AddTorrentPage";
    static constexpr const char* PageFile = ":/Rivulo/Views/AddTorrentPage.qml";

    AddPageStandIn(Model::TorrentsManager& torrents, std::shared_ptr<ViewModels::INavigator> frame);
    ~AddPageStandIn() override;

    // Whether the views have their own add page (then the stand-in is not needed).
    static bool ViewsHaveAddPage();

    bool Navigate(const QString& pageName, const QVariant& parameter) override;
    bool GoBack() override { return frame_->GoBack(); }
    bool CanGoBack() const override { return frame_->CanGoBack(); }
    void ClearBackStack() override { frame_->ClearBackStack(); }
    bool IsBackButtonVisible() const override { return frame_->IsBackButtonVisible(); }
    void SetBackButtonVisible(bool visible) override { frame_->SetBackButtonVisible(visible); }

    // What an add page parameter asks for: magnet links and `.torrent` files to add.
    struct Request {
        std::vector<std::string> Magnets;
        std::vector<std::string> Files;
    };
    static Request Read(const QVariant& parameter);

    // Completes when the last navigation's adds are done (tests).
    Platform::Task<void> LastWork() const { return last_; }

private:
    struct State;
    static Platform::Task<void> RunAsync(std::shared_ptr<State> state, Request request);

    std::shared_ptr<State> state_;
    std::shared_ptr<ViewModels::INavigator> frame_;
    Platform::Task<void> last_;
};

class FrameLog {
public:
    explicit FrameLog(Model::TorrentsManager& torrents);
    ~FrameLog();
    FrameLog(const FrameLog&) = delete;
    FrameLog& operator=(const FrameLog&) = delete;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace Rivulo
