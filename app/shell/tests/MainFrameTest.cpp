/*
 * Tests the shell under a real Qt application: the built-in texts, the handling of exceptions
 * thrown from event handlers, and page navigation. The navigation tests write small QML pages to a
 * temporary folder and drive a NavigationFrame that shows them in a StackView. Each page records
 * the calls it receives, so a test can compare the frame's own state with what reached the page.
 * Objects made by the QML engine must be destroyed before the engine, which sets the order of the
 * TearDown methods.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <fstream>

#include "app/shell/App.h"
#include "app/shell/NavigationFrame.h"
#include "app/shell/QmlMainFrame.h"
#include "app/shell/QtAppHost.h"
#include "app/shell/RivuloApplication.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "lib/utils/ui/ResourceLoader.h"

// Static QML plugins are linked in only when something refers to them, and the macro has to stand
// outside any namespace. Without it the "import Rivulo.Shell" further down would find no module.
Q_IMPORT_QML_PLUGIN(Rivulo_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Rivulo_ViewsPlugin)

namespace Rivulo {
namespace {

using Testing::ShellEnvironment;
using Testing::TempDir;

using Testing::EnsureApplication;

class MainFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The engine needs an application object, so this comes first.
        EnsureApplication();
        engineHolder = std::make_unique<QQmlEngine>();
        engineHolder->addImportPath(QStringLiteral("qrc:/"));
    }
    // A derived fixture must release its QML objects before it calls this.
    void TearDown() override { engineHolder.reset(); }
    QQmlEngine& Engine() { return *engineHolder; }
    ShellEnvironment environment;
    std::unique_ptr<QQmlEngine> engineHolder;
};

// The window and its list page over the real model: app/Views/tests/MainFrameTest.cpp.

TEST_F(MainFrameTest, TheAppsTextsLoadFromItsResources) {
    auto translator = QtAppHost::LoadAppTranslator(QStringLiteral("xx-YY"));  // no such texts: English
    ASSERT_TRUE(translator);
    Orvel::UI::ResourceLoader::AddTranslator(translator.get());
    // The fallback really supplies texts, as the key gives "Error" although the language asked for
    // does not exist.
    EXPECT_EQ(Orvel::UI::ResourceLoader().GetString(QStringLiteral("ErrorTitle")), QStringLiteral("Error"));
    // Has to happen before the local translator goes out of scope, since the loader was given just
    // its raw pointer.
    Orvel::UI::ResourceLoader::RemoveTranslator(translator.get());
}

// Throws out of its event handler.
class ThrowingObject : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) {
            throw std::runtime_error("handler broke");
        }
        return QObject::event(e);
    }
};

TEST_F(MainFrameTest, AFailureInAnEventHandlerGoesToTheHandlerAndTheAppRunsOn) {
    auto* application = qobject_cast<RivuloApplication*>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    std::vector<std::string> caught;
    // Rethrowing is the way to get at the message behind an exception_ptr.
    application->SetUnhandledExceptionHandler([&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            caught.push_back(e.what());
        }
    });
    ThrowingObject target;
    QEvent event(QEvent::User);
    // A sent event is handled before the call returns, so the exception is caught inside the
    // application object and the caller sees an event that was not handled.
    EXPECT_FALSE(QCoreApplication::sendEvent(&target, &event));
    // A posted event belongs to the queue, which deletes it, so it is made with new, unlike the
    // sent one on the stack. It is delivered in processEvents.
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    EXPECT_EQ(caught, (std::vector<std::string>{"handler broke", "handler broke"}));
    // The application outlives this test, while the handler refers to the local list, so the
    // handler must not stay installed.
    application->SetUnhandledExceptionHandler({});
}

// A frame over a StackView with pages of the test's own that record their navigations.
class NavigationFrameTest : public MainFrameTest {
protected:
    void TearDown() override {
        // The loaded items, with the frame among them, go first; the base class then destroys the
        // engine.
        root.reset();
        MainFrameTest::TearDown();
    }
    void SetUp() override {
        MainFrameTest::SetUp();
        // A page notes each arrival as "parameter:mode". The modes appear as numbers, 0 for new, 1
        // for back and 2 for forward, so "1:0" is a new navigation with parameter 1.
        const char* page = R"(import QtQuick
import QtQuick.Controls
Page {
    property var calls: []
    function navigatedTo(parameter, mode) { calls.push(String(parameter) + ":" + mode) }
}
)";
        std::ofstream(pages / "PageA.qml") << page;
        std::ofstream(pages / "PageB.qml") << page;
        // The binding has no value, so this file exists but does not compile.
        std::ofstream(pages / "Broken.qml") << "import QtQuick\nItem { nonsense: }";
        QQmlComponent component(&Engine());
        component.setData(R"(import QtQuick
import QtQuick.Controls
import Rivulo.Shell
Item {
    property alias frame: frame
    width: 400; height: 600
    StackView { id: stack; objectName: "stack"; anchors.fill: parent }
    NavigationFrame { id: frame; stackView: stack }
}
)",
                          QUrl());
        root.reset(component.create());
        ASSERT_TRUE(root) << component.errorString().toStdString();
        // The frame belongs to root, and this plain pointer is valid until root is reset.
        frame = root->property("frame").value<NavigationFrame*>();
        ASSERT_NE(frame, nullptr);
        // The slash at the end matters: resolving a name against a URL without it would replace
        // the folder's own name.
        frame->SetPageBase(QUrl::fromLocalFile(QString::fromStdString(pages.Path().string()) + "/"));
    }
    static QStringList Calls(QQuickItem* page) { return page->property("calls").toStringList(); }

    TempDir pages{"rivulo-pages"};
    std::unique_ptr<QObject> root;
    NavigationFrame* frame = nullptr;
};

TEST_F(NavigationFrameTest, NewBackAndForwardReachThePages) {
    using Mode = NavigationFrame::NavigationMode;
    std::vector<Mode> modes;
    QObject::connect(frame, &NavigationFrame::Navigated,
                     [&](QQuickItem*, const QVariant&, Mode mode) { modes.push_back(mode); });
    EXPECT_FALSE(frame->CanGoBack());
    EXPECT_EQ(frame->Content(), nullptr);
    ASSERT_TRUE(frame->Navigate("PageA", 1));
    QQuickItem* a = frame->Content();
    ASSERT_TRUE(frame->Navigate("PageB", 2));
    QPointer<QQuickItem> b = frame->Content();
    EXPECT_EQ(Calls(a), QStringList{"1:0"});
    EXPECT_EQ(Calls(b), QStringList{"2:0"});
    EXPECT_EQ(frame->BackStack(), QStringList{"PageA"});
    EXPECT_TRUE(frame->CanGoBack());

    ASSERT_TRUE(frame->GoBack());
    // The same item comes back, so the page below was kept alive and not loaded again. That is why
    // its record below holds both visits.
    EXPECT_EQ(frame->Content(), a);
    EXPECT_EQ(Calls(a), (QStringList{"1:0", "1:1"}));
    EXPECT_EQ(frame->Mode(), Mode::Back);
    EXPECT_TRUE(frame->CanGoForward());
    EXPECT_FALSE(frame->GoBack());

    ASSERT_TRUE(frame->GoForward());
    EXPECT_EQ(frame->CurrentPageName(), "PageB");
    // Going forward makes the page anew with its old parameter: the record holds "2:2" alone,
    // without the "2:0" of the first visit.
    EXPECT_EQ(Calls(frame->Content()), QStringList{"2:2"});
    EXPECT_EQ(modes, (std::vector<Mode>{Mode::New, Mode::New, Mode::Back, Mode::Forward}));

    // A new page clears what lay ahead.
    ASSERT_TRUE(frame->GoBack());
    ASSERT_TRUE(frame->Navigate("PageB", 3));
    EXPECT_FALSE(frame->CanGoForward());
}

TEST_F(NavigationFrameTest, PagesThatCannotBeMadeAreRefused) {
    // In turn: no such file, a file that does not compile, no name, and a name that leads out of
    // the page folder. After each of them the frame must be as empty as before.
    for (const char* name : {"Missing", "Broken", "", "../PageA"}) {
        EXPECT_FALSE(frame->Navigate(name)) << name;
    }
    EXPECT_EQ(frame->Content(), nullptr);
    EXPECT_TRUE(frame->BackStack().isEmpty());
}

TEST_F(NavigationFrameTest, ClearingTheBackStackLeavesTheCurrentPageAlone) {
    ASSERT_TRUE(frame->Navigate("PageA", 1));
    QPointer<QQuickItem> below = frame->Content();
    ASSERT_TRUE(frame->Navigate("PageB", 2));
    // Going back and on to PageB again leaves PageA below and a PageB with parameter 3 on top, so
    // the stack holds two pages.
    ASSERT_TRUE(frame->GoBack());
    ASSERT_TRUE(frame->Navigate("PageB", 3));
    QQuickItem* current = frame->Content();
    ASSERT_TRUE(frame->CanGoBack());
    QObject* stack = root->findChild<QObject*>(QStringLiteral("stack"));
    ASSERT_EQ(stack->property("depth").toInt(), 2);
    QSignalSpy changed(frame, &NavigationFrame::navigated);
    frame->ClearBackStack();
    EXPECT_EQ(changed.count(), 1);
    // The page below is gone from the stack too, not only from the frame's entries.
    EXPECT_EQ(stack->property("depth").toInt(), 1);
    // The removed page is destroyed later from the event loop, so the test lets events run for up
    // to two seconds until the guarded pointer turns null.
    EXPECT_TRUE(QTest::qWaitFor([&] { return below.isNull(); }, 2000));
    EXPECT_EQ(stack->property("currentItem").value<QQuickItem*>(), current);
    EXPECT_FALSE(frame->CanGoBack());
    EXPECT_FALSE(frame->CanGoForward());
    EXPECT_TRUE(frame->BackStack().isEmpty());
    EXPECT_EQ(frame->Content(), current);
    EXPECT_EQ(frame->Parameter().toInt(), 3);
    EXPECT_FALSE(frame->GoBack());
    // The next page goes back to this one, not below it.
    ASSERT_TRUE(frame->Navigate("PageA", 4));
    // PageA with parameter 4 was put on top, so one step back ends at the page that was current
    // during the clearing. That page is now the lowest.
    ASSERT_TRUE(frame->GoBack());
    EXPECT_EQ(frame->Content(), current);
    EXPECT_FALSE(frame->CanGoBack());

    QSignalSpy visibility(frame, &NavigationFrame::backButtonVisibleChanged);
    EXPECT_TRUE(frame->IsBackButtonVisible());
    frame->SetBackButtonVisible(false);
    // Setting the same value again must not signal, hence a count of one.
    frame->SetBackButtonVisible(false);
    EXPECT_EQ(visibility.count(), 1);
}

}  // namespace
}  // namespace Rivulo
