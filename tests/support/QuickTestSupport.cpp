/*
 * Sets up the Qt side of a QML test: a process-wide application and dispatcher made on first use,
 * then a new engine for each test. Load turns QML text into an exposed window, FindItem searches
 * the visual tree, and TearDown removes the window and then the engine.
 */
#include "tests/support/QuickTestSupport.h"

#include <QGuiApplication>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>

#include "lib/utils/ui/UITools.h"
#include "platform/core/MainThread.h"

// A statically linked plugin is registered only when the program names it.
Q_IMPORT_QML_PLUGIN(Orvel_UIPlugin)

namespace Orvel::UI::Testing {

QPointingDevice* TestTouchScreen() {
    static QPointingDevice* const device = QTest::createTouchDevice();
    return device;
}

void EnsureApplication() {
    // The static's initialiser runs once, so later calls do nothing. QGuiApplication keeps
    // references to argc and argv, which is why they are static too.
    static bool made = [] {
        static int argc = 1;
        static char name[] = "rivulo-utils-ui-tests";
        static char* argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);  // lives for the process
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        static auto dispatcher = std::make_shared<Orvel::UI::QtDispatcher>();
        static Rivulo::Platform::ExecutorScope scope(*dispatcher);
        Rivulo::Platform::SetMainThreadDispatcher(dispatcher);
        return true;
    }();
    static_cast<void>(made);
}

void PrepareEngine(QQmlEngine& engine) {
    engine.addImportPath(QStringLiteral("qrc:/"));
    Orvel::UI::UITools::RegisterImageProviders(engine);
}

void QuickTest::SetUp() {
    EnsureApplication();
    engine_ = std::make_unique<QQmlEngine>();
    PrepareEngine(*engine_);
}

void QuickTest::TearDown() {
    // The window goes first, as its QML objects still depend on the engine.
    delete window_;
    window_ = nullptr;
    engine_.reset();
}

QQuickItem* QuickTest::FindItem(QQuickItem* root, const QString& name) {
    std::vector<QQuickItem*> pending;
    if (root != nullptr) {
        pending.push_back(root);
    }
    while (!pending.empty()) {
        QQuickItem* item = pending.back();
        pending.pop_back();
        if (item->objectName() == name) {
            return item;
        }
        const QList<QQuickItem*> children = item->childItems();
        // Pushed in reverse so that the first child is popped first: of A and B, all of A's
        // subtree is searched before B.
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            pending.push_back(*it);
        }
    }
    return nullptr;
}

QQuickWindow* QuickTest::Load(const QByteArray& qml) {
    QQmlComponent component(engine_.get());
    component.setData(qml, QUrl(QStringLiteral("file:///test.qml")));
    QObject* object = component.create();
    if (object == nullptr) {
        ADD_FAILURE() << component.errorString().toStdString();
        return nullptr;
    }
    window_ = qobject_cast<QQuickWindow*>(object);
    if (window_ == nullptr) {
        ADD_FAILURE() << "not a window";
        // Nothing else owns an object that is not a window.
        delete object;
        return nullptr;
    }
    window_->show();
    window_->requestActivate();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_));
    return window_;
}

}  // namespace Orvel::UI::Testing
