#include "app/shell/QtAppHost.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQmlFileSelector>
#include <QQuickStyle>

#include "app/shell/App.h"
#include "app/shell/QmlMainFrame.h"
#include "app/shell/QmlPicturePicker.h"
#include "app/shell/theme/Theme.h"
#include "lib/utils/ui/ResourceLoader.h"

namespace Rivulo {

QtAppHost::QtAppHost(RivuloApplication& application) : application_(application) {}

QtAppHost::~QtAppHost() {
    if (translator_) {
        Orvel::UI::ResourceLoader::RemoveTranslator(translator_.get());
    }
}

void QtAppHost::HookUnhandledException(FailureHandler handler) {
    application_.SetUnhandledExceptionHandler(std::move(handler));
}

void QtAppHost::LoadMarkup() {
    QQuickStyle::setStyle(QStringLiteral("Universal"));
    if (!colorScheme_) {
        colorScheme_ = std::make_unique<Platform::ColorScheme>();
        QObject::connect(colorScheme_.get(), &Platform::ColorScheme::changed,
                         [](bool dark) { Common::ApplicationTheme::Instance().SetIsLight(!dark); });
        colorScheme_->Start();
    }
    engine_ = std::make_unique<QQmlApplicationEngine>();
    // Qt's own dialogs take the style's face (+Universal) through the engine's file selector, which
    // an application engine makes only when it loads a file; the frame is made as a component, so
    // without one the pickers came in the plain style's palette: half light in the dark theme.
    new QQmlFileSelector(engine_.get(), engine_.get());
    engine_->addImportPath(QStringLiteral("qrc:/"));
}

void QtAppHost::SetPrimaryLanguageOverride(const std::string& language) {
    Orvel::UI::SetPrimaryLanguageOverride(QString::fromStdString(language));
}

std::unique_ptr<QTranslator> QtAppHost::LoadAppTranslator(const QString& chosen) {
    QStringList languages;
    if (!chosen.trimmed().isEmpty()) {
        languages.push_back(chosen);
    }
    languages += Orvel::UI::ApplicationLanguages();
    languages.push_back(QStringLiteral("en"));
    auto translator = std::make_unique<QTranslator>();
    for (QString language : languages) {
        language.replace(QLatin1Char('-'), QLatin1Char('_'));
        // "de_AT" falls back to "de".
        for (const QString& name : {language, language.section(QLatin1Char('_'), 0, 0)}) {
            if (translator->load(QStringLiteral(":/i18n/rivulo_") + name.toLower() + QStringLiteral(".qm"))) {
                return translator;
            }
        }
    }
    return nullptr;
}

void QtAppHost::HookSuspending(SuspendingHandler handler) {
    sessionEnd_ = std::make_unique<Platform::SessionEndSignals>();
    QObject::connect(sessionEnd_.get(), &Platform::SessionEndSignals::ending, [this, handler](int) {
        if (ending_) {
            return;
        }
        ending_ = true;
        auto operation = std::make_shared<SuspendingOperation>(std::chrono::system_clock::now() + SessionEndDeadline,
                                                               [] { QCoreApplication::exit(0); });
        handler(operation);
        operation->HandlerReturned();
    });
    sleep_ = std::make_unique<Platform::SleepMonitor>();
    FollowSleep(*sleep_, handler);
    sleep_->Start();
}

void QtAppHost::FollowSleep(Platform::SleepMonitor& monitor, const SuspendingHandler& handler) {
    QObject::connect(&monitor, &Platform::SleepMonitor::sleeping,
                     [guard = QPointer<Platform::SleepMonitor>(&monitor), handler](std::chrono::system_clock::time_point deadline) {
                         // The sleep goes on once the app is at rest: the inhibitor goes then.
                         auto operation = std::make_shared<SuspendingOperation>(deadline, [guard] {
                             if (guard) {
                                 guard->Release();
                             }
                         });
                         handler(operation);
                         operation->HandlerReturned();
                     });
}

void QtAppHost::HookToasts(std::function<void(const std::string& launch)> launched) {
    toasts_ = std::make_unique<Platform::ToastNotifier>();
    if (!toasts_->Start()) {
        return;
    }
    QObject::connect(toasts_.get(), &Platform::ToastNotifier::launched,
                     [launched](const QString& arguments) { launched(arguments.toStdString()); });
    // Toasts may be asked for on any thread: they are shown on the UI thread.
    App::SetToastSink([notifier = QPointer<Platform::ToastNotifier>(toasts_.get())](const std::string& xml,
                                                                                   std::function<void()> onClick) {
        if (!notifier) {
            return;
        }
        QMetaObject::invokeMethod(
            notifier.data(),
            [notifier, xml, onClick = std::move(onClick)]() mutable {
                try {
                    if (notifier) {
                        notifier->Show(xml, std::move(onClick));
                    }
                } catch (const std::exception&) {
                    // A toast whose markup does not read is not shown.
                }
            },
            Qt::QueuedConnection);
    });
}

void QtAppHost::HookResuming(std::function<void()> handler) {
    if (!sleep_) {
        return;
    }
    QObject::connect(sleep_.get(), &Platform::SleepMonitor::resumed, [handler] { handler(); });
}

std::shared_ptr<Model::IPicturePicker> QtAppHost::CreatePicturePicker() {
    if (!engine_) {
        LoadMarkup();
    }
    return std::make_shared<QmlPicturePicker>(*engine_);
}

std::unique_ptr<IMainFrame> QtAppHost::CreateMainFrame() {
    if (!engine_) {
        LoadMarkup();
    }
    if (!translator_) {
        // The option itself: the start-up job that sets the override may not have run yet.
        App* app = App::Instance();
        QString language =
            app != nullptr ? QString::fromStdString(app->SettingsManager().Language()) : QString();
        translator_ = LoadAppTranslator(language);
        if (translator_) {
            Orvel::UI::ResourceLoader::AddTranslator(translator_.get());
        }
    }
    return std::make_unique<QmlMainFrame>(*engine_);
}

}  // namespace Rivulo
