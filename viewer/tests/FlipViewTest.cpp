/*
 * Drives a LoadContentFlipView in a real window over fifty fake entries and checks which pages it
 * asks to load and clear, and how many loads run at once. The entries hand out tasks that stay
 * pending until a test ends them, so loads overlap for as long as the test wants. SetUp makes the
 * executor scope, the QML engine and the entries, a test then builds its window through Load, and
 * TearDown takes these apart again, window first.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>
#include <vector>

#include "platform/core/Executor.h"
#include "viewer/ContentLoadLimiter.h"
#include "viewer/tests/support/FakeItems.h"
#include "viewer/tests/support/QtApplication.h"

Q_IMPORT_QML_PLUGIN(Orvel_UI_ViewerPlugin)

using namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl;
using Orvel::UI::Viewer::ContentLoadLimiter;
using Orvel::UI::Viewer::Testing::EnsureApplication;
using Orvel::UI::Viewer::Testing::FakeItem;
using Rivulo::Platform::TaskCompletionSource;

namespace {

// A picture entry whose load ends when the test says so; it counts what the view asked.
class PageEntry final : public ViewerItem, public IFlipItem {
public:
    PageEntry() : ViewerItem(std::make_shared<FakeItem>()) {}
    // Each call gets its own completion source, so a page loaded twice has two pending tasks and
    // loads counts both. The task stays open until FinishAll.
    Contract::Task<void> GetContent() override {
        ++loads;
        pending.emplace_back();
        return pending.back().GetTask();
    }
    void ClearContent() override { ++clears; }
    // Ends the loads handed out so far and forgets them, so a second call acts just on loads begun
    // since.
    void FinishAll() {
        for (auto& p : pending) p.TrySetResult();
        pending.clear();
    }
    int loads = 0;
    int clears = 0;
    std::vector<TaskCompletionSource<void>> pending;
};

class FlipViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The main thread is the UI thread for this test only: other tests block on it.
        scope = std::make_unique<Rivulo::Platform::ExecutorScope>(EnsureApplication());
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(QStringLiteral("qrc:/"));
        for (int i = 0; i < 50; ++i) entries.push_back(std::make_unique<PageEntry>());
    }
    void TearDown() override {
        // The window goes before the engine that its QML objects belong to. It is null when Load
        // could not create one or the test has deleted it itself, and deleting null does nothing.
        delete window;
        engine.reset();
        // Pending loads are ended while the entries and the executor scope still exist, and the
        // events processed next let queued continuations run before the scope goes.
        for (auto& e : entries) e->FinishAll();
        QCoreApplication::processEvents();
        scope.reset();
    }
    // The list holds plain pointers in the order of entries, so view index i is entries[i]; the
    // vector stays the owner.
    QVariantList Model() const {
        QVariantList list;
        for (const auto& e : entries) list.append(QVariant::fromValue<QObject*>(e.get()));
        return list;
    }
    // Builds the window from inline QML and returns its item named flip, or null when creation
    // failed or no such item exists, so callers assert on the result. The entries are passed at
    // creation because the QML marks the property as required.
    QQuickItem* Load(const QByteArray& qml) {
        QQmlComponent component(engine.get());
        component.setData(qml, QUrl(QStringLiteral("file:///flip.qml")));
        QObject* object = component.createWithInitialProperties({{"entries", Model()}});
        if (object == nullptr) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        window = qobject_cast<QQuickWindow*>(object);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        return window->findChild<QQuickItem*>(QStringLiteral("flip"));
    }
    int Index(QQuickItem* view) { return view->property("currentIndex").toInt(); }

    std::unique_ptr<Rivulo::Platform::ExecutorScope> scope;
    std::unique_ptr<QQmlEngine> engine;
    std::vector<std::unique_ptr<PageEntry>> entries;
    QQuickWindow* window = nullptr;
};

const QByteArray kFlipWindow = R"(
import QtQuick
import Orvel.UI.Viewer
Window {
    width: 320; height: 240
    required property var entries
    LoadContentFlipView {
        objectName: "flip"
        anchors.fill: parent
        focus: true
        model: entries
        contentDelegate: Rectangle { color: "black" }
    }
}
)";

TEST_F(FlipViewTest, FlippingFastThroughFiftyPicturesNeverRunsMoreThanThreeLoads) {
    QQuickItem* view = Load(kFlipWindow);
    ASSERT_NE(view, nullptr);
    auto* limiter = view->property("limiter").value<ContentLoadLimiter*>();
    ASSERT_NE(limiter, nullptr);
    // The current page and its realized neighbour are prepared.
    EXPECT_EQ(entries[0]->loads, 1);
    for (int i = 1; i < 50; ++i) {
        QMetaObject::invokeMethod(view, "positionViewAtIndex", Q_ARG(int, i), Q_ARG(int, 0));
        view->setProperty("currentIndex", i);
        QCoreApplication::processEvents();
        EXPECT_LE(limiter->Running(), ContentLoadLimiter::kMaxLoads);
    }
    EXPECT_EQ(Index(view), 49);
    // The peak also catches a rise between two of the samples taken in the loop.
    EXPECT_LE(limiter->PeakRunning(), ContentLoadLimiter::kMaxLoads);
    // The loads running now end; the last page's turn comes.
    for (int round = 0; round < 4; ++round) {
        // Ending loads can let waiting ones start, and those need a later round to end.
        for (auto& e : entries) e->FinishAll();
        QTest::qWait(0);
        QCoreApplication::processEvents();
    }
    EXPECT_GE(entries[49]->loads, 1);
    int loaded = 0;
    // Indices 5 to 44 are the forty pages far from both ends; the first pages may load before the
    // slots fill, and the last ones lie near the current page.
    for (int i = 5; i < 45; ++i) loaded += entries[static_cast<std::size_t>(i)]->loads;
    EXPECT_EQ(loaded, 0) << "pages flipped past before their turn were loaded";
    // Pages passed while loading had their content cleared once the load ended.
    for (int i = 0; i < 3; ++i) EXPECT_GE(entries[static_cast<std::size_t>(i)]->clears, 1) << i;

    // Left and Right never flip the view.
    QTest::keyClick(window, Qt::Key_Left);
    QTest::keyClick(window, Qt::Key_Right);
    EXPECT_EQ(Index(view), 49);

    // Leaving the viewer clears every page that is still prepared.
    const int before = entries[49]->clears;
    delete window;
    // TearDown deletes window again, so the pointer must be null by then.
    window = nullptr;
    EXPECT_GT(entries[49]->clears, before);
}

TEST_F(FlipViewTest, WithLoadOneFileThePagesLeaveContentAlone) {
    QByteArray qml = kFlipWindow;
    // The extra property lands in the flip view because that is where focus: true stands in
    // kFlipWindow.
    qml.replace("focus: true", "focus: true\n        loadOneFile: true");
    QQuickItem* view = Load(qml);
    ASSERT_NE(view, nullptr);
    for (int i = 1; i < 10; ++i) {
        view->setProperty("currentIndex", i);
        QCoreApplication::processEvents();
    }
    for (const auto& e : entries) {
        EXPECT_EQ(e->loads, 0);
        EXPECT_EQ(e->clears, 0);
    }
}

// The bare item named flip is there because Load returns the item of that name and the test
// asserts that it is not null.
const QByteArray kElements = R"(
import QtQuick
import Orvel.UI.Viewer
Window {
    width: 200; height: 100
    required property var entries
    MediaPlayerElement { objectName: "player"; anchors.fill: parent }
    ViewerImage { objectName: "image"; anchors.fill: parent }
    Item { objectName: "flip" }
}
)";

TEST_F(FlipViewTest, ThePlayerElementOffersItsVideoSinkAndTheImageTakesPictures) {
    ASSERT_NE(Load(kElements), nullptr);
    auto* player = window->findChild<QQuickItem*>(QStringLiteral("player"));
    ASSERT_NE(player, nullptr);
    EXPECT_NE(player->property("videoSink").value<QObject*>(), nullptr);
    auto* image = window->findChild<QQuickItem*>(QStringLiteral("image"));
    ASSERT_NE(image, nullptr);
    QImage picture(40, 20, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    image->setProperty("image", picture);
    EXPECT_EQ(image->property("image").value<QImage>().size(), QSize(40, 20));
}

}  // namespace
