/*
 * Binds a small QML object to the view model and checks that its properties follow when commands
 * run from QML. Three pictures are loaded, and the test then steps to the next one and switches
 * the slide show on and off. Calls go in through the object's functions, and results are read back
 * from its bound properties.
 */
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>

#include <memory>
#include <vector>

#include "platform/core/Executor.h"
#include "viewer/helper/ViewerControlViewModel.h"
#include "viewer/tests/support/FakeItems.h"
#include "viewer/tests/support/QtApplication.h"

namespace {

namespace VC = Orvel::UI::Viewer::Helper::Controls::ViewerControl;
using namespace Orvel::UI::Viewer::Testing;

// What the viewer control's markup reads and runs: properties, their notifications and the commands.
TEST(ViewerControlViewModelQml, BindingsFollowTheViewModelAndCommandsRun) {
    // Declared first so that the executor is in place for the view model's whole life, which ends
    // with the resets at the bottom.
    Rivulo::Platform::ExecutorScope scope(EnsureApplication());
    auto vm = std::make_unique<VC::ViewerControlViewModel>();
    std::vector<VC::ViewerItemPtr> pictures;
    for (const char* path : {"/p/a.jpg", "/p/b.gif", "/p/c.png"})
        pictures.push_back(std::make_shared<VC::ViewerItem>(std::make_shared<FakeItem>(path)));
    vm->LoadImages(pictures, 0);

    QQmlEngine engine;
    // A context property does not hand over ownership, so the view model remains with its
    // unique_ptr.
    engine.rootContext()->setContextProperty("vm", vm.get());
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQml
        QtObject {
            property int count: vm.items.length
            property string counter: vm.itemsCount
            property int index: vm.selectedIndex
            property bool canRotate: vm.canRotate
            property bool canNext: vm.nextTrackCommand.canExecute
            property string shuffleLabel: vm.shuffleLabel
            property bool slideShow: vm.isSlideShow
            function next() { vm.nextTrackCommand.Execute() }
            function toggleSlideShow() { vm.startStopSlideShowCommand.Execute() }
        })",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    ASSERT_NE(root, nullptr) << component.errorString().toStdString();
    EXPECT_EQ(root->property("count").toInt(), 3);
    // The counter is 1-based while selectedIndex starts at 0, so index 0 of three pictures reads
    // "1/3".
    EXPECT_EQ(root->property("counter").toString(), "1/3");
    EXPECT_TRUE(root->property("canRotate").toBool());
    EXPECT_TRUE(root->property("canNext").toBool());
    EXPECT_EQ(root->property("shuffleLabel").toString(), "Repeat all");

    QMetaObject::invokeMethod(root.get(), "next");
    // No events are pumped in between: the command moves the selection and the bindings update
    // within the call.
    EXPECT_EQ(root->property("index").toInt(), 1);
    EXPECT_EQ(root->property("counter").toString(), "2/3");
    EXPECT_FALSE(root->property("canRotate").toBool());  // a GIF

    QMetaObject::invokeMethod(root.get(), "toggleSlideShow");
    EXPECT_TRUE(root->property("slideShow").toBool());
    QMetaObject::invokeMethod(root.get(), "toggleSlideShow");
    EXPECT_FALSE(root->property("slideShow").toBool());
    // The bound object goes before the view model, so no binding is left to react when the view
    // model is destroyed.
    root.reset();
    vm.reset();
}

}  // namespace
