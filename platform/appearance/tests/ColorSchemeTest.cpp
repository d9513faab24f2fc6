#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QTest>

#include <string>
#include <vector>

#include "platform/appearance/ColorScheme.h"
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
    // The portal, whose Read answers `scheme` and whose SetScheme(u) emits SettingChanged.
    void StartPortal(uint32_t scheme) {
        ASSERT_TRUE(bus.StartMock({ColorScheme::PortalService, ColorScheme::PortalPath, ColorScheme::SettingsInterface},
                                  ColorScheme::PortalService));
        AddMethod("Read", "ss", "v",
                  // As the portal answers: a variant holding a variant of the value.
                  "ret = dbus.UInt32(" + std::to_string(scheme) + " if args[0] == 'org.freedesktop.appearance' and "
                  "args[1] == 'color-scheme' else 0, variant_level=2)");
        AddMethod("SetScheme", "u", "",
                  "self.EmitSignal('org.freedesktop.portal.Settings', 'SettingChanged', 'ssv', "
                  "['org.freedesktop.appearance', 'color-scheme', dbus.UInt32(args[0], variant_level=1)])");
    }
    void AddMethod(const char* name, const char* in, const char* out, const std::string& code) {
        ASSERT_TRUE(bus.AddMethod(ColorScheme::PortalService, ColorScheme::PortalPath, QString(), QString::fromLatin1(name),
                                  QString::fromLatin1(in), QString::fromLatin1(out), code));
    }
    void SetScheme(uint32_t scheme) {
        QDBusMessage call = QDBusMessage::createMethodCall(ColorScheme::PortalService, ColorScheme::PortalPath,
                                                           ColorScheme::SettingsInterface, "SetScheme");
        call << scheme;
        QDBusMessage reply = connection->call(call);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    Testing::PrivateBus bus;
    QDBusConnection* connection = nullptr;
};

TEST_F(PortalBus, DarkFromThePortalThenLightWhenItChanges) {
    StartPortal(1);
    ColorScheme scheme(*connection);
    std::vector<bool> changes;
    QObject::connect(&scheme, &ColorScheme::changed, [&](bool dark) { changes.push_back(dark); });
    scheme.Start();
    EXPECT_TRUE(scheme.IsDark());
    EXPECT_EQ(changes, std::vector<bool>{true});
    SetScheme(2);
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
    StartPortal(0);
    ColorScheme scheme(*connection);
    scheme.Start();
    EXPECT_FALSE(scheme.IsDark());
    EXPECT_EQ(scheme.Value(), 0u);
}

}  // namespace
}  // namespace Rivulo::Platform
