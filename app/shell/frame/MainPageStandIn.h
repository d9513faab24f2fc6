#pragma once

// What the main page does with its navigation until the page has its own view model: every
// navigation to "MainPage" starts the engine (the list loads and seeds), and one with a magnet
// link or `.torrent` files adds them as the add page will (into the default download folder,
// finished, a magnet started to fetch its metadata). "launchatstartup:" and launch texts add
// nothing; a torrent already listed is kept; a bad link or file is logged.
//
// Under RIVULO_DEBUG one line per step ("frame: ..."): the engine started with N entries, each
// torrent added, each entry's state change.
//
// Threads: made and destroyed on the UI thread; the adds run on the pool and hold only a weak
// reference to this object's state.

#include <QObject>
#include <QVariant>

#include <memory>
#include <string>
#include <vector>

#include "platform/core/Task.h"

namespace Rivulo {

namespace Model {
class TorrentsManager;
}
class NavigationFrame;

class MainPageStandIn {
public:
    MainPageStandIn(Model::TorrentsManager& torrents, NavigationFrame* frame);
    ~MainPageStandIn();

    MainPageStandIn(const MainPageStandIn&) = delete;
    MainPageStandIn& operator=(const MainPageStandIn&) = delete;

    // One main-page navigation with its parameter (a URI as text or QUrl, files as a list).
    void OnNavigated(const QVariant& parameter);

    // What a navigation parameter asks for: magnet links and `.torrent` files to add.
    struct Request {
        std::vector<std::string> Magnets;
        std::vector<std::string> Files;
    };
    static Request Read(const QVariant& parameter);

    // Completes when the navigation's work is done (tests).
    Platform::Task<void> LastWork() const { return last_; }

private:
    struct State;
    static Platform::Task<void> RunAsync(std::shared_ptr<State> state, Request request);

    std::shared_ptr<State> state_;
    QMetaObject::Connection connection_;
    Platform::Task<void> last_;
};

}  // namespace Rivulo
