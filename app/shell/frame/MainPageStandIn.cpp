/*
 * Starts the engine on each main-page navigation and adds the magnets or files that the navigation
 * brought. Navigated leads to OnNavigated, where Read sorts the parameter into a Request and
 * RunAsync works through it. The state block is shared with that work and with the list's state
 * handler, so either may find that the page has gone: its list pointer is then null. A failed
 * addition is logged and the next one goes on.
 */
#include "app/shell/frame/MainPageStandIn.h"

#include <QStringList>
#include <QUrl>

#include <fstream>
#include <map>
#include <mutex>

#include "app/Model/TorrentAlreadyExistsException.h"
#include "app/Model/TorrentsManager.h"
#include "app/shell/NavigationFrame.h"
#include "engine/metainfo/Torrent.h"
#include "platform/core/ExceptionText.h"
#include "platform/core/Log.h"

namespace Rivulo {

namespace {

const Platform::Logger kLog("frame");

// A torrent already in the list stays as it is: the addition is cancelled.
class KeepExisting final : public Model::ITorrentAdditionController {
public:
    // This is no coroutine, so the exception leaves the call itself and not a returned task.
    // RunAsync catches this type without logging, as the line above has already told of it.
    Platform::Task<void> HandleExistingTorrentAsync(Zelvano::InfoHash, std::string name) override {
        kLog.Write("already listed: {}", name);
        throw Model::TorrentAlreadyExistsException();
    }
};

// The scheme may be in any case, so "MAGNET:?xt=..." matches, but text with a leading space does
// not.
bool IsMagnet(const QString& text) {
    return text.startsWith(QStringLiteral("magnet:"), Qt::CaseInsensitive);
}

}  // namespace

// Controller lives here because AddAsync takes it by reference: a running RunAsync holds the
// state, and so the controller, until it ends.
struct MainPageStandIn::State {
    std::mutex Mutex;
    Model::TorrentsManager* Torrents = nullptr;  // under Mutex; null once the page went
    std::map<const Model::TorrentData*, Zelvano::Common::TorrentState> Logged;  // under Mutex
    KeepExisting Controller;
    uint64_t StateToken = 0;
};

MainPageStandIn::MainPageStandIn(Model::TorrentsManager& torrents, NavigationFrame* frame)
    : state_(std::make_shared<State>()), last_(Platform::CompletedTask()) {
    state_->Torrents = &torrents;
    state_->StateToken = torrents.TorrentStateChanged.Add(
        [weak = std::weak_ptr<State>(state_)](Model::TorrentsManager&, const Model::Events::TorrentDataEventArgs& e) {
            // The handler holds the state weakly, so the subscription does not keep it alive. With
            // logging off it returns before touching Logged.
            auto state = weak.lock();
            if (!state || !e.Data() || !kLog.Enabled()) {
                return;
            }
            const auto now = e.Data()->GetState();
            std::lock_guard lock(state->Mutex);
            // One line per change: the states A, A, B for one entry log A and then B. The pointer
            // serves only as a key and is never followed.
            auto [at, inserted] = state->Logged.try_emplace(e.Data().get(), now);
            if (inserted || at->second != now) {
                at->second = now;
                kLog.Write("state: {}: {}", e.Data()->Name(), Zelvano::Common::ToString(now));
            }
        });
    if (frame != nullptr) {
        // The signal fires for every page, hence the name check. The lambda captures this and has
        // no context object, so the destructor must disconnect it.
        connection_ = QObject::connect(frame, &NavigationFrame::Navigated,
                                       [this, frame](QQuickItem*, const QVariant& parameter, NavigationFrame::NavigationMode) {
                                           if (frame->CurrentPageName() == QStringLiteral("MainPage")) {
                                               OnNavigated(parameter);
                                           }
                                       });
    }
}

// After the pointer is nulled, work that has yet to read it returns without touching the list.
MainPageStandIn::~MainPageStandIn() {
    QObject::disconnect(connection_);
    std::lock_guard lock(state_->Mutex);
    if (state_->Torrents != nullptr) {
        state_->Torrents->TorrentStateChanged.Remove(state_->StateToken);
        state_->Torrents = nullptr;
    }
}

// Only a string list yields files, and only magnet text or a magnet URL yields a link. Anything
// else gives an empty request, which still starts the engine.
MainPageStandIn::Request MainPageStandIn::Read(const QVariant& parameter) {
    Request request;
    if (parameter.typeId() == QMetaType::QStringList) {
        for (const QString& file : parameter.toStringList()) {
            request.Files.push_back(file.toStdString());
        }
        return request;
    }
    // Full encoding keeps escapes such as %20 as they came; the default form would turn that one
    // into a space.
    QString text = parameter.typeId() == QMetaType::QUrl ? parameter.toUrl().toString(QUrl::FullyEncoded) : parameter.toString();
    if (IsMagnet(text)) {
        request.Magnets.push_back(text.toStdString());
    }
    return request;
}

void MainPageStandIn::OnNavigated(const QVariant& parameter) {
    last_ = RunAsync(state_, Read(parameter));
}

Platform::Task<void> MainPageStandIn::RunAsync(std::shared_ptr<State> state, Request request) {
    Model::TorrentsManager* torrents = nullptr;
    {
        // The lock ends with this block, before the first co_await: the coroutine may resume on
        // another thread, which must not unlock this mutex, and the state handler needs it too.
        std::lock_guard lock(state->Mutex);
        torrents = state->Torrents;
    }
    if (torrents == nullptr) {
        co_return;
    }
    try {
        // The additions need a running engine, so a failed start ends the whole request.
        co_await torrents->EnsureEngineStartedAsync();
        kLog.Write("engine started with {} entries", torrents->TorrentsCount());
    } catch (...) {
        kLog.Write("the engine did not start: {}", Platform::DescribeException(std::current_exception()));
        co_return;
    }
    for (const std::string& magnet : request.Magnets) {
        // Each link has its own try, so a bad one does not stop those after it.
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
            // Binary mode matters, since a torrent file holds raw hash bytes that newline
            // translation would damage. A file that cannot be opened throws into the same handler
            // as a failed addition.
            std::ifstream in(file, std::ios::binary);
            if (!in) {
                throw std::runtime_error("cannot open the file");
            }
            auto torrent = Zelvano::Common::Torrent::Load(in, file);
            // The file already carries the metadata, so there is no StartAsync here as there is
            // for a magnet.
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
