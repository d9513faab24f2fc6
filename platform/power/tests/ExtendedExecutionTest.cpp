/*
 * Sessions are run against a mocked logind on a private bus, and the lock is checked from logind's
 * side through its list of inhibitors. The fixture brings up only the bus; a test that does not
 * start logind sees a bus without it. Answers are handled only while the Qt event loop runs, which
 * is why pending tasks are waited for before their result is read.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QTest>

#include <string>
#include <vector>

#include "platform/power/ExtendedExecution.h"
#include "tests/support/dbus/PrivateBus.h"

namespace Rivulo::Platform {
namespace {

class ExtendedExecutionBus : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus.IsUp()); }

    void StartLogind() {
        ASSERT_TRUE(bus.StartMock({"--system", "--template", "logind"}, ExtendedExecution::Service));
    }
    // The held inhibitors as "what who why mode" texts.
    std::vector<std::string> Inhibitors() {
        std::vector<std::string> held;
        for (const auto& i : bus.LogindInhibitors()) {
            held.push_back(i.What + " " + i.Who + " " + i.Why + " " + i.Mode);
        }
        return held;
    }
    // Spins the event loop for at most 5 seconds; a plain blocking wait would keep the answer from
    // being handled.
    static bool Finishes(const Task<ExtendedExecutionResult>& task) {
        return QTest::qWaitFor([&] { return task.IsCompleted(); }, 5000);
    }

    Testing::PrivateBus bus;
};

TEST_F(ExtendedExecutionBus, AnAllowedSessionHoldsABlockingSleepLockUntilItEnds) {
    StartLogind();
    ExtendedExecution execution(bus.Connection());
    auto session = execution.CreateSession();
    session->SetReason(ExtendedExecutionReason::Unspecified);
    session->SetDescription("Long operation is in progress");
    Task<ExtendedExecutionResult> request = session->RequestExtensionAsync();
    ASSERT_TRUE(Finishes(request));
    EXPECT_EQ(request.Get(), ExtendedExecutionResult::Allowed);
    EXPECT_EQ(Inhibitors(), std::vector<std::string>{"sleep Rivulo Long operation is in progress block"});
    session.reset();
    // The mock sees the closed descriptor on its own side, so its list empties some time after the
    // reset.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Inhibitors().empty(); }, 5000));
}

TEST_F(ExtendedExecutionBus, ASessionThatEndsBeforeTheAnswerLetsTheLockGo) {
    StartLogind();
    ExtendedExecution execution(bus.Connection());
    auto session = execution.CreateSession();
    Task<ExtendedExecutionResult> request = session->RequestExtensionAsync();
    // No event loop has run since the request, so the session is gone before the answer can be
    // handled. The task still completes as Allowed, but the lock is not kept.
    session.reset();
    ASSERT_TRUE(Finishes(request));
    EXPECT_EQ(request.Get(), ExtendedExecutionResult::Allowed);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Inhibitors().empty(); }, 5000));
}

TEST_F(ExtendedExecutionBus, RefusalsAreDeniedAndOtherFailuresFail) {
    struct Case {
        std::string error;
        bool denied;
    };
    for (const Case& c : {Case{"org.freedesktop.DBus.Error.AccessDenied", true},
                          Case{"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired", true},
                          Case{"org.freedesktop.DBus.Error.Failed", false}}) {
        SCOPED_TRACE(c.error);
        // Each case gets a fresh bus, since each needs its own mock under the same service name.
        Testing::PrivateBus own;
        ASSERT_TRUE(own.IsUp());
        ASSERT_TRUE(own.StartMock({"--system", ExtendedExecution::Service, ExtendedExecution::Path,
                                   ExtendedExecution::ManagerInterface},
                                  ExtendedExecution::Service));
        // The mock's Inhibit takes four strings, declares a descriptor as its answer and raises
        // the case's error by name.
        ASSERT_TRUE(own.AddMethod(ExtendedExecution::Service, ExtendedExecution::Path, QString(), QStringLiteral("Inhibit"),
                                  QStringLiteral("ssss"), QStringLiteral("h"),
                                  "raise dbus.exceptions.DBusException('no', name='" + c.error + "')"));
        ExtendedExecution execution(own.Connection());
        auto session = execution.CreateSession();
        Task<ExtendedExecutionResult> request = session->RequestExtensionAsync();
        ASSERT_TRUE(Finishes(request));
        if (c.denied) {
            EXPECT_EQ(request.Get(), ExtendedExecutionResult::Denied);
        } else {
            EXPECT_THROW(request.Get(), std::runtime_error);
        }
        // None of these errors means that the service is missing, so the feature stays on.
        EXPECT_FALSE(execution.IsOff());
    }
}

TEST_F(ExtendedExecutionBus, WithoutLogindOrABusEveryRequestIsDenied) {
    ExtendedExecution none(bus.Connection());
    // The temporary session ends with this statement, yet the task completes, since the handler
    // owns the state it needs.
    Task<ExtendedExecutionResult> first = none.CreateSession()->RequestExtensionAsync();
    ASSERT_TRUE(Finishes(first));
    EXPECT_EQ(first.Get(), ExtendedExecutionResult::Denied);
    EXPECT_TRUE(none.IsOff());
    // The feature is off by now, so the task is complete on return, without a turn of the event
    // loop.
    EXPECT_TRUE(none.CreateSession()->RequestExtensionAsync().IsCompleted());

    ExtendedExecution offBus(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("no-bus")));
    // The constructor sees the failed connection; no request is needed to find out.
    EXPECT_TRUE(offBus.IsOff());
    EXPECT_EQ(offBus.CreateSession()->RequestExtensionAsync().Get(), ExtendedExecutionResult::Denied);
}

}  // namespace
}  // namespace Rivulo::Platform
