/*
 * Owns the torrent list for the frame and turns its completion and failure events into
 * user-visible results. The constructor makes the list, publishes it to the app and subscribes.
 * Each handler runs where the list raises the event and only posts to the UI dispatcher through a
 * link, which yields null once the view model has gone. The posted call then updates the counter,
 * toast, tile and ad, or reports the error. The destructor unsubscribes and withdraws the list
 * before the list is destroyed.
 */
#include "app/shell/frame/MainFrameViewModel.h"

#include <fmt/format.h>
#include <pugixml.hpp>

#include <sstream>

#include "ads/analytics/AppAnalytics.h"
#include "app/shell/App.h"
#include "app/shell/LiveTilesManager.h"
#include "engine/client/TorrentManager.h"
#include "platform/core/Log.h"

namespace Rivulo {

namespace {

const Platform::Logger kLog("frame");

// The model's "--shutdown" and any other command reach the helper through the app.
class AppHelperCommands final : public Model::IHelperCommands {
public:
    Platform::Task<bool> SendCommand(std::string parameterGroup) override {
        return App::SendCommand(std::move(parameterGroup));
    }
};

// Without an app object Lifecycle keeps its default, while the helper commands are set either way.
Model::TorrentsManager::Options AppOptions() {
    Model::TorrentsManager::Options options;
    options.Helper = std::make_shared<AppHelperCommands>();
    if (App* app = App::Instance()) {
        options.Lifecycle = &app->Lifecycle();
    }
    return options;
}

// The pattern comes from the string resources and so is checked only at run time. With the
// argument "a.iso", "{0} is ready" gives "a.iso is ready", whereas "{1} is ready" names an
// argument that does not exist, throws format_error and comes back unformatted.
std::string Format(const QString& pattern, const std::string& argument) {
    try {
        return fmt::format(fmt::runtime(pattern.toStdString()), argument);
    } catch (const fmt::format_error&) {
        return pattern.toStdString();
    }
}

}  // namespace

MainFrameViewModel::MainFrameViewModel(QObject* parent, std::shared_ptr<const ViewModels::ViewModelServices> services,
                                       std::optional<Model::TorrentsManager::Options> options)
    : ViewModelBase(parent, std::move(services)) {
    Model::SettingsManager& settings = SettingsManager();
    torrents_ = std::make_unique<Model::TorrentsManager>(settings, options ? std::move(*options) : AppOptions());
    if (App* app = App::Instance()) {
        app->SetTorrentsManager(torrents_.get());
    }
    // The handlers capture this link and not the object, because a posted call may run after the
    // view model is destroyed. Get is asked inside the posted call, on the UI thread, and a null
    // result makes the cast null, so the event is dropped.
    ViewModels::UiLink link = Link();
    completedToken_ = torrents_->DownloadCompleted.Add(
        [link](Zelvano::Client::ClientEngine&, const Model::Events::DownloadCompletedEventArgs& e) {
            // The arguments are copied into the call, since the reference is only good while the
            // event is being raised.
            link.Post([link, e] {
                if (auto* self = dynamic_cast<MainFrameViewModel*>(link.Get())) {
                    self->TorrentCompleted(e);
                }
            });
        });
    failedToken_ = torrents_->TorrentFailed.Add(
        [link](Zelvano::Client::TorrentManager& sender, const Model::Events::EventArgs&) {
            // Holding a shared pointer keeps the sender alive until the UI thread gets to the
            // call, even if the list drops the torrent meanwhile.
            link.Post([link, manager = sender.shared_from_this()] {
                if (auto* self = dynamic_cast<MainFrameViewModel*>(link.Get())) {
                    self->TorrentFailed(*manager);
                }
            });
        });
    settings.SetRunsNumber(settings.RunsNumber() + 1);
    if (settings.IsFirstRun()) {
        Orvel::Analytics::AppAnalytics::TrackEvent(Orvel::Analytics::EventLevel::Info, "App", "IsFirstRun");
    }
}

// The handlers and the app's pointer go while the list still exists; torrents_ is destroyed after
// this body. The app's pointer is left alone if another list has been set since.
MainFrameViewModel::~MainFrameViewModel() {
    torrents_->DownloadCompleted.Remove(completedToken_);
    torrents_->TorrentFailed.Remove(failedToken_);
    if (App* app = App::Instance(); app != nullptr && app->TorrentsManager() == torrents_.get()) {
        app->SetTorrentsManager(nullptr);
    }
}

// A completion without data still counts and still plays the ad; only the toast and tile are
// skipped. An exception from any step goes to OnError and skips the steps after it, but the
// counter has been raised by then.
void MainFrameViewModel::TorrentCompleted(const Model::Events::DownloadCompletedEventArgs& e) {
    try {
        Model::SettingsManager& settings = SettingsManager();
        settings.SetCompleteTorrentsNumber(settings.CompleteTorrentsNumber() + 1);
        if (e.Data()) {
            ShowTorrentCompletedNotifiication(e.Data());
        }
        PlayVideoAd();
    } catch (...) {
        OnError(std::current_exception(), false, "TorrentCompleted");
    }
}

// Builds the markup as a tree so that pugixml does the escaping: a name such as "A & B" cannot
// break the document. The header gets id 1 and the line id 2, in the order of the loop.
std::string MainFrameViewModel::CompletedToastXml(const std::string& header, const std::string& line) {
    pugi::xml_document document;
    pugi::xml_node binding = document.append_child("toast").append_child("visual").append_child("binding");
    binding.append_attribute("template") = "ToastText04";
    int id = 1;
    for (const std::string* text : {&header, &line}) {
        pugi::xml_node node = binding.append_child("text");
        node.append_attribute("id") = id++;
        node.text().set(text->c_str());
    }
    std::ostringstream out;
    // Raw format without a declaration yields a single unindented string that starts at the toast
    // element.
    document.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    return out.str();
}

void MainFrameViewModel::ShowTorrentCompletedNotifiication(const std::shared_ptr<Model::TorrentData>& torrent) {
    std::string name = torrent->Name();
    // A missing name is worked out once and stored in the torrent, so the toast, the tile and
    // later readers agree on it.
    if (name.empty()) {
        name = torrent->FixName();
        torrent->SetName(name);
    }
    const std::string header = GetString("TorrentCompletedToastTextHeader").toStdString();
    const std::string line = Format(GetString("TorrentCompletedToastTextLine1"), name);
    kLog.Write("completed: {}", name);
    const std::string xml = CompletedToastXml(header, line);
    const std::string time = LiveTilesManager::FormatText("LastDownloadWideTileText", LiveTilesManager::Now());
    // A click opens the torrent's page in the running app; its failures are swallowed.
    App::ShowToast(xml, [link = Link(), torrent] {
        // The callback holds the torrent by shared pointer, so its page can open even if the entry
        // has left the list by the time of the click. The navigation is posted to reach the UI
        // thread, and nothing happens if the view model or its navigator is gone.
        link.Post([link, torrent] {
            try {
                if (ViewModelBase* self = link.Get(); self != nullptr && self->Services().Navigator) {
                    self->Services().Navigator->Navigate(QStringLiteral("TorrentInfoPage"), QVariant::fromValue(torrent));
                }
            } catch (...) {
            }
        });
    });
    // The tile service is optional; without it the toast is the only notice.
    if (ViewModels::ILiveTiles* tiles = Services().LiveTiles.get()) {
        tiles->SetLastDownloadedTile(line, name, time);
    }
}

void MainFrameViewModel::TorrentFailed(Zelvano::Client::TorrentManager& sender) {
    try {
        // The error is taken into a local once, so the checks and the report see the same value. A
        // failure that carries no exception is not reported.
        std::optional<Zelvano::Client::Error> error = sender.Error();
        if (error && error->Exception()) {
            OnError(error->Exception(), false, "TorrentFailed");
        }
    } catch (...) {
        OnError(std::current_exception(), false, "TorrentFailed");
    }
}

}  // namespace Rivulo
