/*
 * Offers the state of a SystemMediaTransportControls on D-Bus through two Qt adaptors, one for the
 * root interface and one for the player interface. Property reads go through the service to the
 * controls at the time of the call, and method calls become button presses on them. In the other
 * direction, the controls' change handler queues PublishChanges on the service's thread, which
 * compares the new state with the last one and sends the difference. The constructor registers the
 * object and the name and then hooks up the handler; the destructor undoes this in reverse.
 */
#include "platform/mediacontrols/MprisService.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QMetaObject>
#include <QPointer>
#include <QStringList>

#include "platform/core/Log.h"

namespace Rivulo::Platform::MediaControls {

namespace {

constexpr Logger kLog("mediacontrols");
constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

using Button = SystemMediaTransportControlsButton;

}  // namespace

// The root interface, with fixed answers: the player can neither be raised nor quit from the
// desktop, so the two slots are there for the interface and do nothing. Qt reads the D-Bus
// interface name from the class info, not from the class name.
class MprisRootAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ CanQuit)
    Q_PROPERTY(bool CanRaise READ CanRaise)
    Q_PROPERTY(bool HasTrackList READ HasTrackList)
    Q_PROPERTY(QString Identity READ Identity)
    Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)

public:
    explicit MprisRootAdaptor(MprisService* service) : QDBusAbstractAdaptor(service) {}
    bool CanQuit() const { return false; }
    bool CanRaise() const { return false; }
    bool HasTrackList() const { return false; }
    QString Identity() const { return QStringLiteral("Rivulo"); }
    QString DesktopEntry() const { return QStringLiteral("rivulo"); }
    QStringList SupportedUriSchemes() const { return {}; }
    QStringList SupportedMimeTypes() const { return {}; }

public slots:
    void Raise() {}
    void Quit() {}
};

// The player interface. It keeps no state of its own, so a property read gives what the controls
// hold at that moment. Rate, MinimumRate and MaximumRate share one getter, which tells clients
// that the speed cannot be changed.
class MprisPlayerAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
    Q_PROPERTY(QVariantMap Metadata READ Metadata)
    Q_PROPERTY(double Rate READ Rate)
    Q_PROPERTY(double MinimumRate READ Rate)
    Q_PROPERTY(double MaximumRate READ Rate)
    Q_PROPERTY(double Volume READ Volume)
    Q_PROPERTY(qlonglong Position READ Position)
    Q_PROPERTY(bool CanGoNext READ CanGoNext)
    Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
    Q_PROPERTY(bool CanPlay READ CanPlay)
    Q_PROPERTY(bool CanPause READ CanPause)
    Q_PROPERTY(bool CanSeek READ CanSeek)
    Q_PROPERTY(bool CanControl READ CanControl)

public:
    explicit MprisPlayerAdaptor(MprisService* service) : QDBusAbstractAdaptor(service), service_(service) {}
    QString PlaybackStatus() const { return service_->PlaybackStatusText(); }
    QVariantMap Metadata() const { return service_->Metadata(); }
    double Rate() const { return 1.0; }
    double Volume() const { return 1.0; }
    qlonglong Position() const { return 0; }
    bool CanGoNext() const { return Enabled(Button::Next); }
    bool CanGoPrevious() const { return Enabled(Button::Previous); }
    bool CanPlay() const { return Enabled(Button::Play); }
    bool CanPause() const { return Enabled(Button::Pause); }
    bool CanSeek() const { return Enabled(Button::FastForward) || Enabled(Button::Rewind); }
    bool CanControl() const { return true; }

public slots:
    void Next() { Press(Button::Next); }
    void Previous() { Press(Button::Previous); }
    void Pause() { Press(Button::Pause); }
    void Play() { Press(Button::Play); }
    void Stop() { Press(Button::Stop); }
    // Any status but Playing, so also Changing, Stopped and Closed, presses Play.
    void PlayPause() {
        Press(service_->Controls().PlaybackStatus() == MediaPlaybackStatus::Playing ? Button::Pause : Button::Play);
    }
    // Just the sign of the offset counts: 10 seconds forward and 1 second forward both press
    // FastForward once. An offset of 0 presses Rewind.
    void Seek(qlonglong offset) { Press(offset > 0 ? Button::FastForward : Button::Rewind); }
    void SetPosition(const QDBusObjectPath&, qlonglong) {}
    void OpenUri(const QString&) {}

signals:
    void Seeked(qlonglong position);

private:
    bool Enabled(Button button) const { return service_->Controls().IsEnabled(button); }
    // PressButton checks again that the button is enabled, so a client that ignores the Can*
    // properties has no effect with a disabled one.
    void Press(Button button) { service_->Controls().PressButton(button); }
    MprisService* service_;
};

MprisService::MprisService(SystemMediaTransportControls& controls, QObject* parent)
    : MprisService(controls, QDBusConnection::sessionBus(), parent) {}

MprisService::MprisService(SystemMediaTransportControls& controls, QDBusConnection connection, QObject* parent)
    : QObject(parent), controls_(controls), bus_(std::move(connection)) {
    // Both adaptors are children of this object: QObject deletes them with it, and registerObject
    // exports the adaptors it finds on the object it is given.
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);
    QDBusConnection& bus = bus_;
    if (!bus.isConnected()) {
        kLog.WriteText("no session bus: the media controls are not offered to the desktop");
        return;
    }
    // The object comes before the name, so a client that reacts to the name appearing already
    // finds the object there.
    if (!bus.registerObject(kObjectPath, this) || !bus.registerService(kServiceName)) {
        kLog.Write("the media controls cannot be offered on the bus: {}", bus.lastError().message().toStdString());
        return;
    }
    registered_ = true;
    QPointer<MprisService> self(this);
    // Each change posts its own call. When several changes are made before the event loop runs,
    // the first call publishes them together and the later ones find no difference and send
    // nothing.
    controls_.SetChangedHandler([self] {
        // Changes come from any thread; the bus is this object's thread's.
        QMetaObject::invokeMethod(
            self.data(), [self] {
                if (self) self->PublishChanges();
            },
            Qt::QueuedConnection);
    });
    // The handler is already set, but its calls are queued and so cannot run before this baseline
    // is stored. The Can* keys are left out of it, so the first PublishChanges finds no old value
    // for them and reports them along with the actual change.
    lastPlayer_ = {{"PlaybackStatus", PlaybackStatusText()}, {"Metadata", Metadata()}};
}

MprisService::~MprisService() {
    // The controls outlive the service and would go on calling its handler with every change.
    controls_.SetChangedHandler({});
    if (registered_) {
        bus_.unregisterService(kServiceName);
        bus_.unregisterObject(kObjectPath);
    }
}

QString MprisService::PlaybackStatusText() const {
    switch (controls_.PlaybackStatus()) {
    case MediaPlaybackStatus::Playing:
        return QStringLiteral("Playing");
    case MediaPlaybackStatus::Paused:
    // MPRIS knows just Playing, Paused and Stopped, so the short state between two others is shown
    // as Paused.
    case MediaPlaybackStatus::Changing:
        return QStringLiteral("Paused");
    case MediaPlaybackStatus::Closed:
    case MediaPlaybackStatus::Stopped:
        break;
    }
    return QStringLiteral("Stopped");
}

QVariantMap MprisService::Metadata() const {
    DisplayProperties display = controls_.Display();
    QVariantMap map;
    // The id comes from the number of Update calls, so after the third one it is
    // /org/rivulo/track/3. Two tracks with the same texts still get different ids.
    map.insert(QStringLiteral("mpris:trackid"),
               QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/rivulo/track/%1").arg(controls_.DisplayVersion()))));
    if (!display.Title.empty()) map.insert(QStringLiteral("xesam:title"), QString::fromStdString(display.Title));
    // MPRIS defines the artist as a list of strings, hence a list with one entry. Empty texts are
    // left out of the map and not sent as empty values.
    if (!display.Artist.empty()) {
        map.insert(QStringLiteral("xesam:artist"), QStringList{QString::fromStdString(display.Artist)});
    }
    if (!display.AlbumTitle.empty()) map.insert(QStringLiteral("xesam:album"), QString::fromStdString(display.AlbumTitle));
    // MPRIS wants microseconds, which is the unit of Duration already: 4 seconds go out as
    // 4000000. Zero stands for an unknown length and is left out.
    if (display.Duration.count() > 0) {
        map.insert(QStringLiteral("mpris:length"), static_cast<qlonglong>(display.Duration.count()));
    }
    return map;
}

// Builds the full set of watched properties, keeps those that differ from lastPlayer_ and makes
// the new set the next baseline. The keys must be spelled like the adaptor's properties, because
// clients match them by name.
void MprisService::PublishChanges() {
    QVariantMap now = {{"PlaybackStatus", PlaybackStatusText()},
                       {"Metadata", Metadata()},
                       {"CanGoNext", controls_.IsEnabled(Button::Next)},
                       {"CanGoPrevious", controls_.IsEnabled(Button::Previous)},
                       {"CanPlay", controls_.IsEnabled(Button::Play)},
                       {"CanPause", controls_.IsEnabled(Button::Pause)},
                       {"CanSeek", controls_.IsEnabled(Button::FastForward) || controls_.IsEnabled(Button::Rewind)}};
    QVariantMap changed;
    for (auto it = now.begin(); it != now.end(); ++it) {
        if (lastPlayer_.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
    }
    lastPlayer_ = now;
    // A change of something not shown here, such as the Stop button being enabled, ends without a
    // signal.
    if (changed.isEmpty()) return;
    QDBusMessage signal = QDBusMessage::createSignal(kObjectPath, "org.freedesktop.DBus.Properties", "PropertiesChanged");
    // The arguments PropertiesChanged requires, in this order: the interface, the changed
    // properties with their values, and the names of properties that became invalid without a
    // value, none here.
    signal << QString::fromLatin1(kPlayerInterface) << changed << QStringList();
    bus_.send(signal);
}

}  // namespace Rivulo::Platform::MediaControls

#include "MprisService.moc"
