/*
 * Runs the two appearance settings against a mocked desktop portal on a private D-Bus, so the
 * desktop's real preferences play no part. StartPortal has to come before Start of an object that
 * should see its values, because Start does the initial read. Later changes go through the mock's
 * Set method, which emits SettingChanged. That signal is handled only while the Qt event loop
 * runs, so the tests wait, up to 5 seconds, before they look at the new state.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QTest>

#include <string>
#include <vector>

#include "platform/appearance/ColorScheme.h"
#include "platform/appearance/HighContrast.h"
#include "tests/support/dbus/PrivateBus.h"

namespace Rivulo::Platform {
namespace {

// A private session bus of the test, with python-dbusmock as the desktop portal when asked.
class PortalBus : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.IsUp());
        connection = &bus.Connection();
    }
    // The portal, whose Read answers `scheme` and `contrast` for their keys, and whose Set(s, u) emits
    // SettingChanged for the key.
    void StartPortal(uint32_t scheme, uint32_t contrast = 0) {
        // The mock has to own the portal's name before methods can be added to it.
        ASSERT_TRUE(bus.StartMock({ColorScheme::PortalService, ColorScheme::PortalPath, ColorScheme::SettingsInterface},
                                  ColorScheme::PortalService));
        AddMethod("Read", "ss", "v",
                  // As the portal answers: a variant holding a variant of the value.
                  "values = {'color-scheme': " + std::to_string(scheme) + ", 'contrast': " + std::to_string(contrast) + "}\n"
                  "ret = dbus.UInt32(values.get(args[1], 0) if args[0] == 'org.freedesktop.appearance' else 0, variant_level=2)");
        // The signal carries one variant layer where Read's answer has two, so the tests cover
        // both forms.
        AddMethod("Set", "su", "",
                  "self.EmitSignal('org.freedesktop.portal.Settings', 'SettingChanged', 'ssv', "
                  "['org.freedesktop.appearance', args[0], dbus.UInt32(args[1], variant_level=1)])");
    }
    void AddMethod(const char* name, const char* in, const char* out, const std::string& code) {
        ASSERT_TRUE(bus.AddMethod(ColorScheme::PortalService, ColorScheme::PortalPath, QString(), QString::fromLatin1(name),
                                  QString::fromLatin1(in), QString::fromLatin1(out), code));
    }
    // Blocks until the mock has replied. The reply does not mean that the object under test has
    // handled the signal, so callers wait for the effect. The value is streamed as uint32_t to
    // match the "u" of the mock's signature.
    void Set(const char* key, uint32_t value) {
        QDBusMessage call = QDBusMessage::createMethodCall(ColorScheme::PortalService, ColorScheme::PortalPath,
                                                           ColorScheme::SettingsInterface, "Set");
        call << QString::fromLatin1(key) << value;
        QDBusMessage reply = connection->call(call);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }
    void SetScheme(uint32_t scheme) { Set("color-scheme", scheme); }

    Testing::PrivateBus bus;
    QDBusConnection* connection = nullptr;
};

TEST_F(PortalBus, DarkFromThePortalThenLightWhenItChanges) {
    StartPortal(1);
    ColorScheme scheme(*connection);
    std::vector<bool> changes;
    // Connected before Start, so that a change reported by the initial read is recorded too.
    QObject::connect(&scheme, &ColorScheme::changed, [&](bool dark) { changes.push_back(dark); });
    scheme.Start();
    EXPECT_TRUE(scheme.IsDark());
    // Start reports the step from the default 0 to the portal's 1 as one change.
    EXPECT_EQ(changes, std::vector<bool>{true});
    SetScheme(2);
    // The first entry came from Start, so a size of 2 means the new signal was handled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.size() == 2; }, 5000));
    EXPECT_FALSE(scheme.IsDark());
    EXPECT_EQ(scheme.Value(), 2u);
    SetScheme(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.size() == 3; }, 5000));
    EXPECT_TRUE(scheme.IsDark());
}

TEST_F(PortalBus, NoPreferenceAndNoPortalAreLight) {
    ColorScheme none(*connection);
    none.Start();  // nobody owns the portal's name
    EXPECT_FALSE(none.IsDark());
    // The portal now exists and answers 0, so light comes from a value that was read, not from a
    // missing service.
    StartPortal(0);
    ColorScheme scheme(*connection);
    scheme.Start();
    EXPECT_FALSE(scheme.IsDark());
    EXPECT_EQ(scheme.Value(), 0u);
}

TEST_F(PortalBus, HighContrastFollowsItsOwnKeyOnly) {
    StartPortal(1, 1);
    HighContrast contrast(*connection);
    ColorScheme scheme(*connection);
    std::vector<bool> changes;
    QObject::connect(&contrast, &HighContrast::changed, [&](bool on) { changes.push_back(on); });
    contrast.Start();
    scheme.Start();
    EXPECT_TRUE(contrast.IsOn());
    EXPECT_TRUE(scheme.IsDark());
    // A scheme change leaves the contrast; the contrast's own change turns it off, and on again.
    SetScheme(2);
    // Waits on the scheme, since the contrast is expected to report nothing here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !scheme.IsDark(); }, 5000));
    EXPECT_TRUE(contrast.IsOn());
    Set("contrast", 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.size() == 2; }, 5000));
    EXPECT_FALSE(contrast.IsOn());
    Set("contrast", 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.size() == 3; }, 5000));
    // The exact list also shows that the scheme change added no entry: true from Start, then false
    // and true from the two contrast changes.
    EXPECT_EQ(changes, (std::vector<bool>{true, false, true}));
}

TEST_F(PortalBus, NoPortalOrNoPreferenceIsNoHighContrast) {
    HighContrast none(*connection);
    none.Start();  // nobody owns the portal's name
    EXPECT_FALSE(none.IsOn());
    // With scheme 1 and contrast 0, reading the wrong key would turn the contrast on.
    StartPortal(1, 0);
    HighContrast contrast(*connection);
    contrast.Start();
    EXPECT_FALSE(contrast.IsOn());
    // No bus at all.
    HighContrast unconnected(QDBusConnection(QStringLiteral("rivulo-no-such-connection")));
    unconnected.Start();
    EXPECT_FALSE(unconnected.IsOn());
}

}  // namespace
}  // namespace Rivulo::Platform
