// QML reads the torrent details of a live view model: the file rows, the file tree (through the
// UI library's tree view), the peer rows and the piece map, offscreen.

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngineExtensionPlugin>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "app/ViewModels/TorrentInfoViewModel.h"
#include "app/ViewModels/tests/ListTestSupport.h"
#include "tests/swarm/support/RawPeer.h"

// The UI module is linked in statically, so its plugin has to be named here. Without the reference
// the linker may drop it, and the QML import of the module in the test would fail.
Q_IMPORT_QML_PLUGIN(Orvel_UI_UWP_HierarchyPlugin)

namespace Rivulo::ViewModels::Testing {
namespace {

class TorrentInfoQmlTest : public ListTest {
protected:
    // The order matters: the window's bindings read the view model and run in the engine, so the
    // window goes first, then the engine, then the view model, and the base fixture last. A test
    // that stopped before creating the window leaves a null pointer, which delete accepts.
    void TearDown() override {
        delete window;
        engine.reset();
        info.reset();
        ListTest::TearDown();
    }
    std::unique_ptr<TorrentInfoViewModel> info;
    std::unique_ptr<QQmlEngine> engine;
    // Owned by the fixture: an object created from a component belongs to the caller, and a
    // top-level window has no parent to delete it.
    QQuickWindow* window = nullptr;
};

TEST_F(TorrentInfoQmlTest, QmlReadsFilesPeersAndThePieceMap) {
    StartEngine();
    const fs::path seedFolder = home / "swarm";
    auto made = MakeTorrent("qml", 111, {{"a.mkv", 6 * 16384}, {"b.txt", 3000}, {"Extras/c.srt", 500}, {"Extras/d.srt", 600}}, true, seedFolder);
    Rivulo::Swarm::RawSeeder seeder(made.generated, seedFolder);
    // Slows the seeder, so that the refreshes below have time to meet a peer row before the
    // download ends.
    seeder.SetPacing(std::chrono::milliseconds(40));
    auto data = Add(made, true);
    info = std::make_unique<TorrentInfoViewModel>(nullptr, services);
    info->OnNavigatedTo(QVariant::fromValue(data), false);
    data->AddPeer("127.0.0.1:" + std::to_string(seeder.Port()));

    engine = std::make_unique<QQmlEngine>();
    engine->addImportPath(QStringLiteral("qrc:/"));  // the static modules
    QQmlComponent component(engine.get());
    // The root's own properties boil the view model's lists down to numbers and strings that C++
    // can read by name. Each index is guarded by the list's length, as the lists may still be
    // empty when the bindings first run.
    component.setData(R"(
        import QtQuick
        import Orvel.UI.UWP.Hierarchy
        Window {
            required property var vm
            width: 400; height: 400
            property int treeRows: treeView.count
            HierarchyControl {
                anchors.fill: parent
                hierarchySource: vm.hierarchy
                forms: [
                    TreeForm {
                        itemsControl: treeView
                        HierarchyTreeView { id: treeView; anchors.fill: parent }
                    }
                ]
            }
            property int fileCount: vm.files.length
            property string firstFile: vm.files.length > 0 ? vm.files[0].name + "." + vm.files[0].displayType : ""
            property int peerCount: vm.peers.length
            property string peerAddress: vm.peers.length > 0 ? vm.peers[0].address : ""
            property int chunkCount: vm.bitfield.length
            property real lastEnd: vm.bitfield.length > 0 ? vm.bitfield[vm.bitfield.length - 1].end : 0
            Repeater {
                model: vm.files
                Text { objectName: "file"; text: modelData.name + " " + modelData.downloaded }
            }
        })",
                      QUrl(QStringLiteral("file:///info.qml")));
    ASSERT_FALSE(component.isError()) << component.errorString().toStdString();
    // A required property must have its value at creation, so the view model is passed in here and
    // not set afterwards.
    window = qobject_cast<QQuickWindow*>(
        component.createWithInitialProperties({{QStringLiteral("vm"), QVariant::fromValue<QObject*>(info.get())}}));
    ASSERT_NE(window, nullptr) << component.errorString().toStdString();

    bool sawPeer = false;
    ASSERT_TRUE(PumpUntil(
        [&] {
            // Update publishes the new figures and the bindings follow. The peer check keeps its
            // first success, because the row need not be there in the pass that finds the download
            // complete. A full map is one chunk ending at 1.0.
            info->Update();
            sawPeer = sawPeer || window->property("peerAddress").toString().startsWith(QStringLiteral("127.0.0.1:"));
            return window->property("fileCount").toInt() == 4 && window->property("chunkCount").toInt() == 1 &&
                   window->property("lastEnd").toDouble() == 1.0 && info->ProgressValue() == 100.0;
        },
        60000));
    EXPECT_TRUE(sawPeer);
    // The name comes without its extension and the display type in capitals, so a.mkv reads as
    // a.MKV.
    EXPECT_EQ(window->property("firstFile").toString(), QStringLiteral("a.MKV"));
    int rows = 0;
    // A Repeater puts its items beside itself, under the window's content item, so they are direct
    // children here. The object name tells them from the tree control.
    for (QQuickItem* child : window->contentItem()->childItems()) {
        if (child->objectName() == QLatin1String("file")) {
            rows += child->property("text").toString().endsWith(QStringLiteral("100%")) ? 1 : 0;
        }
    }
    EXPECT_EQ(rows, 4);
    // The tree's top level: a.mkv, b.txt and the folder Extras (collapsed) with the two subtitles.
    EXPECT_EQ(window->property("treeRows").toInt(), 3);
}

}  // namespace
}  // namespace Rivulo::ViewModels::Testing
