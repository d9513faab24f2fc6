#pragma once

// The end of the session as the desktop tells a program: SIGTERM (logout, shutdown, a service
// manager's stop) and SIGHUP (its terminal went). While one of these watchers exists, the two
// signals no longer end the process; each arrival is raised as `ending` on the thread of the
// watcher's event loop, so that the program can come to rest and quit itself.
//
// One watcher per process; UI thread (or the thread of its QObject).

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace Rivulo::Platform {

class SessionEndSignals : public QObject {
    Q_OBJECT

public:
    explicit SessionEndSignals(QObject* parent = nullptr);
    // Gives the two signals back their default action.
    ~SessionEndSignals() override;

    bool IsWatching() const { return notifier_ != nullptr; }

signals:
    void ending(int signal);

private:
    void Drain();

    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace Rivulo::Platform
