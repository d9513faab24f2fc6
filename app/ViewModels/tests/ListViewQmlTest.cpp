/*
 * Binds the view models to real QML windows and checks what the user would see: list rows that
 * follow sorting and filtering, and a message dialog that treats a torrent name as plain text. The
 * scenes are compiled from inline QML by Load, and the rows are read back through their object
 * names. Delegates and dialogs appear after the event loop has run, so the tests pump until the
 * expected state is reached before comparing.
 */
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>

#include "app/ViewModels/tests/ListTestSupport.h"
#include "lib/utils/ui/MessageDialogs.h"

using namespace Rivulo::ViewModels;
using namespace Rivulo::ViewModels::Testing;

namespace {

class ListViewQmlTest : public ListTest {
protected:
    // The window goes before the engine that made it, and both go before the base teardown
    // destroys the view model that the QML bindings read. Deleting a null window is harmless if
    // loading failed.
    void TearDown() override {
        delete window;
        engine.reset();
        ListTest::TearDown();
    }
    // The properties are set during creation, so bindings can use them from the start. The file
    // URL is a base for resolving names; the source comes from the byte array. A failed load is
    // recorded here and returns null, so callers assert on the window before going on.
    QQuickWindow* Load(const QByteArray& qml, const QVariantMap& properties = {}) {
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(engine.get());
        component.setData(qml, QUrl(QStringLiteral("file:///test.qml")));
        QObject* made = component.createWithInitialProperties(properties);
        window = qobject_cast<QQuickWindow*>(made);
        EXPECT_NE(window, nullptr) << component.errorString().toStdString();
        return window;
    }
    // The list's delegates, top to bottom.
    std::vector<QQuickItem*> Rows() {
        auto* list = window->findChild<QQuickItem*>(QStringLiteral("list"));
        std::vector<QQuickItem*> rows;
        // The content item can hold other children and hidden delegates, so name and visibility
        // are both checked.
        for (QQuickItem* child : list->property("contentItem").value<QQuickItem*>()->childItems()) {
            if (child->objectName() == QLatin1String("row") && child->isVisible()) {
                rows.push_back(child);
            }
        }
        // Child order is not row order, so the position on screen decides.
        std::sort(rows.begin(), rows.end(), [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
        return rows;
    }
    std::vector<std::string> Texts() {
        std::vector<std::string> texts;
        for (QQuickItem* row : Rows()) {
            texts.push_back(row->property("text").toString().toStdString());
        }
        return texts;
    }
    std::unique_ptr<QQmlEngine> engine;
    QQuickWindow* window = nullptr;
};

TEST_F(ListViewQmlTest, AListViewFollowsSortAndFilterAndReplacedRowsKeepTheirDelegates) {
    StartEngine();
    for (const char* name : {"cherry", "apple", "banana", "date"}) {
        // The first letters differ, which gives each torrent its own seed, data folder and file.
        Add(MakeTorrent(name, static_cast<uint64_t>(name[0])));
    }
    settings.SetSortingMode(1);
    Show();
    Load(R"(
        import QtQuick
        Window {
            width: 300; height: 400; visible: true
            property QtObject vm
            ListView {
                objectName: "list"
                anchors.fill: parent
                model: vm ? vm.torrents : null
                delegate: Text {
                    objectName: "row"
                    required property QtObject item
                    width: 300; height: 20
                    text: item.name
                }
            }
        }
    )", {{QStringLiteral("vm"), QVariant::fromValue<QObject*>(vm.get())}});
    ASSERT_NE(window, nullptr);
    // Four rows of 20 pixels fit in the 400 pixel window, so the list creates a delegate for each
    // of them.
    ASSERT_TRUE(PumpUntil([&] { return Rows().size() == 4; }));
    EXPECT_EQ(Texts(), (std::vector<std::string>{"apple", "banana", "cherry", "date"}));
    const auto before = Rows();

    vm->SetAscending(false);
    ASSERT_TRUE(PumpUntil([&] { return Texts().front() == "date"; }));
    EXPECT_EQ(Texts(), (std::vector<std::string>{"date", "cherry", "banana", "apple"}));
    auto after = Rows();
    // Sorting the pointers compares which delegates exist, regardless of the row each one now
    // shows. Recreated delegates would break the equality.
    std::vector<QQuickItem*> a = before, b = after;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);  // the same delegates, given other rows

    // Of the four names, banana alone contains "an".
    vm->Filters()->FilterView(QStringLiteral("an"));
    ASSERT_TRUE(PumpUntil([&] { return Rows().size() == 1; }));
    EXPECT_EQ(Texts(), std::vector<std::string>{"banana"});
}

TEST_F(ListViewQmlTest, TheRealMessageDialogShowsNamesAsPlainTextAndEnterChoosesTheDefault) {
    Load(R"(
        import QtQuick
        Window { width: 640; height: 480; visible: true }
    )");
    ASSERT_NE(window, nullptr);
    // The key press below needs an active window to reach the dialog's focused button.
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto presenter = std::make_shared<Orvel::UI::QmlMessageDialogPresenter>(window);
    // Copied so that the dialog presenter alone is replaced and the services object installed by
    // SetUp stays as it was.
    auto changed = std::make_shared<ViewModelServices>(*services);
    changed->Dialogs = presenter;
    services = changed;
    auto common = std::make_unique<CommonOperationsViewModel>(nullptr, services);
    // As rich text this name would turn bold and request an image. The task stays pending until
    // the dialog is answered.
    auto answer = common->HandleExistingTorrentAsync(Zelvano::InfoHash(Zelvano::InfoHash::Bytes{}),
                                                     "<b>x</b><img src=\"http://127.0.0.1:1/y.png\">");
    QQuickItem* content = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        content = window->contentItem()->findChild<QQuickItem*>(QStringLiteral("content"));
        return content != nullptr;
    }));
    EXPECT_EQ(content->property("textFormat").toInt(), Qt::PlainText);
    EXPECT_TRUE(content->property("text").toString().startsWith(QStringLiteral("\"<b>x</b><img")));
    QTest::keyClick(window, Qt::Key_Return);
    // The refusal travels through the task as an exception, so the task finishes first and Get
    // then throws.
    ASSERT_TRUE(Finish(answer));
    EXPECT_THROW(answer.Get(), Rivulo::Model::TorrentAlreadyExistsException);  // Enter: the default, cancel
}

}  // namespace
