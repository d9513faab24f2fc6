/*
 * Adds magnets and torrent files straight to the list when the add page is asked for and the views
 * have none, and logs what happens to the list. A navigation is either passed to the wrapped frame
 * or read into a request, which a coroutine works through: it waits for the engine, then adds the
 * magnets, then the files, one at a time. Both classes keep their data in a shared state object,
 * because coroutines and event handlers can still hold it after the owner has gone. The torrents
 * manager must outlive the log, whose destructor calls it to unsubscribe.
 */
#include "app/shell/frame/AddPageStandIn.h"

#include <QFile>
#include <QStringList>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "app/Model/TorrentAlreadyExistsException.h"
#include "app/Model/TorrentsManager.h"
#include "engine/metainfo/Torrent.h"
#include "platform/core/ExceptionText.h"
#include "platform/core/Log.h"

namespace Rivulo {

namespace {

const Platform::Logger kLog("frame");

// A torrent already in the list stays as it is: the addition is cancelled.
class KeepExisting final : public Model::ITorrentAdditionController {
public:
    // Throwing is how the addition is called off. RunAsync catches this exception type separately
    // and stays quiet, as the line has been logged here.
    Platform::Task<void> HandleExistingTorrentAsync(Zelvano::InfoHash, std::string name) override {
        kLog.Write("already listed: {}", name);
        throw Model::TorrentAlreadyExistsException();
    }
};

bool IsMagnet(const QString& text) {
    return text.startsWith(QStringLiteral("magnet:"), Qt::CaseInsensitive);
}

}  // namespace

struct AddPageStandIn::State {
    std::mutex Mutex;
    Model::TorrentsManager* Torrents = nullptr;  // under Mutex; null once the stand-in went
    KeepExisting Controller;
};

AddPageStandIn::AddPageStandIn(Model::TorrentsManager& torrents, std::shared_ptr<ViewModels::INavigator> frame)
    : state_(std::make_shared<State>()), frame_(std::move(frame)), last_(Platform::CompletedTask()) {
    state_->Torrents = &torrents;
}

AddPageStandIn::~AddPageStandIn() {
    std::lock_guard lock(state_->Mutex);
    state_->Torrents = nullptr;
}

bool AddPageStandIn::ViewsHaveAddPage() {
    return QFile::exists(QString::fromLatin1(PageFile));
}

bool AddPageStandIn::Navigate(const QString& pageName, const QVariant& parameter) {
    if (pageName != QLatin1String(PageName) || ViewsHaveAddPage()) {
        return frame_->Navigate(pageName, parameter);
    }
    // The adds are not awaited: true means that the navigation was taken, not that anything was
    // added. A parameter that holds no magnet or file still returns true with an empty request.
    last_ = RunAsync(state_, Read(parameter));
    return true;
}

struct FrameLog::State {
    std::mutex Mutex;
    Model::TorrentsManager* Torrents = nullptr;  // under Mutex; null once the log went
    std::map<const Model::TorrentData*, Zelvano::Common::TorrentState> Logged;  // under Mutex
    uint64_t StateToken = 0;
    uint64_t LoadedToken = 0;
};

FrameLog::FrameLog(Model::TorrentsManager& torrents) : state_(std::make_shared<State>()) {
    state_->Torrents = &torrents;
    std::weak_ptr<State> weak = state_;
    // The handler captures a weak pointer, so the subscription does not keep the state alive, and
    // a call that comes after the log has gone returns at once.
    state_->StateToken = torrents.TorrentStateChanged.Add(
        [weak](Model::TorrentsManager&, const Model::Events::TorrentDataEventArgs& e) {
            auto state = weak.lock();
            if (!state || !e.Data() || !kLog.Enabled()) {
                return;
            }
            const auto now = e.Data()->GetState();
            std::lock_guard lock(state->Mutex);
            // The map keeps the last state logged for each entry, with the address serving as
            // identity and not dereferenced. Downloading, Downloading, Paused gives two lines: the
            // first is inserted, the second is equal, the third differs.
            auto [at, inserted] = state->Logged.try_emplace(e.Data().get(), now);
            if (inserted || at->second != now) {
                at->second = now;
                kLog.Write("state: {}: {}", e.Data()->Name(), Zelvano::Common::ToString(now));
            }
        });
    state_->LoadedToken = torrents.TorrentsLoaded.Add([](Model::TorrentsManager& sender, const Model::Events::EventArgs&) {
        kLog.Write("engine started with {} entries", sender.TorrentsCount());
    });
}

// Unsubscribing calls into the manager, so the log has to be destroyed before it.
FrameLog::~FrameLog() {
    std::lock_guard lock(state_->Mutex);
    if (state_->Torrents != nullptr) {
        state_->Torrents->TorrentStateChanged.Remove(state_->StateToken);
        state_->Torrents->TorrentsLoaded.Remove(state_->LoadedToken);
        state_->Torrents = nullptr;
    }
}

// The parameter's type decides: a string list or a path names files, while a URL or anything else
// is taken as text and kept just when it starts with "magnet:" in any case. Other text gives an
// empty request.
AddPageStandIn::Request AddPageStandIn::Read(const QVariant& parameter) {
    Request request;
    if (parameter.typeId() == QMetaType::QStringList) {
        for (const QString& file : parameter.toStringList()) {
            request.Files.push_back(file.toStdString());
        }
        return request;
    }
    if (parameter.metaType() == QMetaType::fromType<std::filesystem::path>()) {
        request.Files.push_back(parameter.value<std::filesystem::path>().string());
        return request;
    }
    // FullyEncoded keeps the link's percent escapes, which a decoded form could turn into
    // separators.
    QString text = parameter.typeId() == QMetaType::QUrl ? parameter.toUrl().toString(QUrl::FullyEncoded) : parameter.toString();
    if (IsMagnet(text)) {
        request.Magnets.push_back(text.toStdString());
    }
    return request;
}

Platform::Task<void> AddPageStandIn::RunAsync(std::shared_ptr<State> state, Request request) {
    Model::TorrentsManager* torrents = nullptr;
    {
        std::lock_guard lock(state->Mutex);
        torrents = state->Torrents;
    }
    if (torrents == nullptr) {
        co_return;
    }
    try {
        co_await torrents->EnsureEngineStartedAsync();
    } catch (...) {
        co_return;  // the list page tells
    }
    // Each item has its own try block, so one bad link or file does not stop those after it.
    for (const std::string& magnet : request.Magnets) {
        try {
            std::shared_ptr<Model::TorrentData> data = co_await torrents->AddAsync(state->Controller, magnet);
            torrents->FinishTorrentAddition(data);
            // The metadata comes first; the finish above starts the download once it is there.
            co_await data->StartAsync(false);
            kLog.Write("added: {}", data->Name());
        } catch (const Model::TorrentAlreadyExistsException&) {
        } catch (...) {
            kLog.Write("cannot add {}: {}", magnet, Platform::DescribeException(std::current_exception()));
        }
    }
    for (const std::string& file : request.Files) {
        try {
            std::ifstream in(file, std::ios::binary);
            if (!in) {
                // Thrown to reach the handler below, which logs the file's name with the reason.
                throw std::runtime_error("cannot open the file");
            }
            auto torrent = Zelvano::Common::Torrent::Load(in, file);
            std::shared_ptr<Model::TorrentData> data = co_await torrents->AddAsync(state->Controller, torrent, file);
            torrents->FinishTorrentAddition(data);
            kLog.Write("added: {}", data->Name());
        } catch (const Model::TorrentAlreadyExistsException&) {
        } catch (...) {
            kLog.Write("cannot add {}: {}", file, Platform::DescribeException(std::current_exception()));
        }
    }
}

}  // namespace Rivulo
