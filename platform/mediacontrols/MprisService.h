#pragma once

// The transport controls on the session bus as an MPRIS player, "org.mpris.MediaPlayer2.rivulo":
// PlaybackStatus (Closed reads Stopped), Metadata (track id, title, artist, album, length) from the
// display, the Can* properties from the enabled buttons, and PropertiesChanged when they change. The
// bus's methods become button presses: Next, Previous, Play, Pause, Stop, PlayPause (Pause while
// playing, else Play) and Seek (FastForward for a positive offset, else Rewind); SetPosition and
// OpenUri do nothing.
//
// Threads: create, use and destroy it on a thread with a Qt event loop (the UI thread); the controls
// may change on any thread. Without a session bus it does nothing (one log line).

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "platform/mediacontrols/SystemMediaTransportControls.h"

namespace Rivulo::Platform::MediaControls {

class MprisService final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kServiceName = "org.mpris.MediaPlayer2.rivulo";

    // The controls must outlive the service. The bus is the session bus unless one is given.
    explicit MprisService(SystemMediaTransportControls& controls, QObject* parent = nullptr);
    MprisService(SystemMediaTransportControls& controls, QDBusConnection bus, QObject* parent = nullptr);
    ~MprisService() override;

    bool IsRegistered() const noexcept { return registered_; }

    // For the adaptors.
    SystemMediaTransportControls& Controls() { return controls_; }
    QString PlaybackStatusText() const;
    QVariantMap Metadata() const;

private:
    void PublishChanges();

    SystemMediaTransportControls& controls_;
    QDBusConnection bus_;
    bool registered_ = false;
    QVariantMap lastPlayer_;
};

}  // namespace Rivulo::Platform::MediaControls
