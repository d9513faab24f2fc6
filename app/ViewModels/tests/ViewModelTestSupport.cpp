#include "app/ViewModels/tests/ViewModelTestSupport.h"

#include <QGuiApplication>
#include <QQuickStyle>
#include <QTranslator>
#include <QtQml/qqmlextensionplugin.h>

#include "app/shell/QtAppHost.h"
#include "lib/utils/ui/ResourceLoader.h"
#include "platform/core/MainThread.h"

Q_IMPORT_QML_PLUGIN(Orvel_UIPlugin)
Q_IMPORT_QML_PLUGIN(Rivulo_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Rivulo_ViewModelsPlugin)

namespace Rivulo::ViewModels::Testing {

namespace {
std::shared_ptr<Orvel::UI::QtDispatcher>& Dispatcher() {
    static std::shared_ptr<Orvel::UI::QtDispatcher> dispatcher;
    return dispatcher;
}
}  // namespace

void EnsureApplication() {
    static bool made = [] {
        static int argc = 1;
        static char name[] = "rivulo-viewmodels-tests";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) {
            new QGuiApplication(argc, argv);  // lives for the process
        }
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        Dispatcher() = std::make_shared<Orvel::UI::QtDispatcher>();
        static Platform::ExecutorScope scope(*Dispatcher());
        Platform::SetMainThreadDispatcher(Dispatcher());
        static std::unique_ptr<QTranslator> texts = QtAppHost::LoadAppTranslator(QStringLiteral("en-US"));
        if (texts) {
            Orvel::UI::ResourceLoader::AddTranslator(texts.get());
        }
        return true;
    }();
    static_cast<void>(made);
}

std::shared_ptr<Orvel::UI::QtDispatcher> UiDispatcher() {
    EnsureApplication();
    return Dispatcher();
}

std::string ToastMessage(const std::string& xml) {
    const std::string open = "<text id=\"2\">";
    const size_t start = xml.find(open);
    if (start == std::string::npos) {
        return {};
    }
    const size_t end = xml.find("</text>", start);
    return xml.substr(start + open.size(), end - start - open.size());
}

}  // namespace Rivulo::ViewModels::Testing
