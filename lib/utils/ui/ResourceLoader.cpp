/*
 * Looks up texts by map and key in a process-wide list of translators, and keeps the language
 * settings beside it. Constructing a loader or adding a translator first brings in the library's
 * own texts, which stay at the front of the list. Lookups run from the back, so later additions
 * win. One mutex guards this shared state.
 */
#include "lib/utils/ui/ResourceLoader.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace Orvel::UI {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<QTranslator*> translators;  // newest last
    QString languageOverride;
    std::optional<QStringList> languages;
};

Registry& State() {
    // Never freed, so loaders used while other statics are being destroyed at exit still find it.
    static auto* registry = new Registry();
    return *registry;
}

// The library's English texts, compiled into its resources. They also go to the application (for
// qsTranslate) as soon as there is one.
void LoadOwnTexts() {
    // The initializer runs once, even with several threads; a failed load leaves null and is not
    // tried again.
    static QTranslator* own = [] {
        auto* translator = new QTranslator();  // lives for the process
        if (!translator->load(QStringLiteral(":/i18n/orvel_ui_en.qm"))) {
            delete translator;
            return static_cast<QTranslator*>(nullptr);
        }
        std::lock_guard lock(State().mutex);
        // Goes to the front, the last place searched, so the app's translators override these
        // texts.
        State().translators.insert(State().translators.begin(), translator);
        return translator;
    }();
    static std::atomic<bool> installed{false};
    // Checked on every call, since the application may not exist at the first one. The instance is
    // tested before the exchange, so the flag is not used up too early; the exchange lets one
    // thread alone install.
    if (own != nullptr && !installed.load() && QCoreApplication::instance() != nullptr &&
        !installed.exchange(true)) {
        QCoreApplication::installTranslator(own);
    }
}

}  // namespace

ResourceLoader::ResourceLoader(QString map) : map_(std::move(map)) { LoadOwnTexts(); }

QString ResourceLoader::GetString(const QString& key) const {
    const QByteArray context = map_.toUtf8();
    const QByteArray source = key.toUtf8();
    // Held through translate(), so RemoveTranslator waits for a running lookup and the caller can
    // delete the translator afterwards.
    std::lock_guard lock(State().mutex);
    for (auto it = State().translators.rbegin(); it != State().translators.rend(); ++it) {
        QString text = (*it)->translate(context.constData(), source.constData());
        // Null means unknown and moves on to an older translator; an empty but non-null
        // translation counts as found.
        if (!text.isNull()) {
            return text;
        }
    }
    return QString("");
}

void ResourceLoader::AddTranslator(QTranslator* translator) {
    // Comes first because Qt searches the most recently installed translator first, so the new one
    // must follow the library's own.
    LoadOwnTexts();
    {
        std::lock_guard lock(State().mutex);
        State().translators.push_back(translator);
    }
    // The lock is released by now: installing sends a language change event, and a handler that
    // calls GetString would deadlock on the non-recursive mutex.
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::installTranslator(translator);
    }
}

void ResourceLoader::RemoveTranslator(QTranslator* translator) {
    {
        std::lock_guard lock(State().mutex);
        // Removes every entry of this translator, even if it was added more than once.
        std::erase(State().translators, translator);
    }
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::removeTranslator(translator);
    }
}

void SetPrimaryLanguageOverride(const QString& tag) {
    std::lock_guard lock(State().mutex);
    State().languageOverride = tag;
}

QString PrimaryLanguageOverride() {
    std::lock_guard lock(State().mutex);
    return State().languageOverride;
}

QStringList ApplicationLanguages() {
    {
        std::lock_guard lock(State().mutex);
        // A replacement counts even when its list is empty; setting nullopt brings back the
        // locale's languages.
        if (State().languages) {
            return *State().languages;
        }
    }
    return QLocale().uiLanguages();
}

void SetApplicationLanguagesForTesting(std::optional<QStringList> languages) {
    std::lock_guard lock(State().mutex);
    State().languages = std::move(languages);
}

}  // namespace Orvel::UI
