#pragma once

// One QGuiApplication for the whole test program (offscreen, see tests/support/TestMain.cpp), the
// main thread marked as the UI dispatcher, and QML windows loaded with the real Orvel.UI module.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QPointingDevice>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTranslator>

#include <memory>
#include <vector>

#include "lib/utils/bindable/QtDispatcher.h"
#include "platform/core/Task.h"

namespace Orvel::UI::Testing {

// Creates the application (once) and marks the main thread.
void EnsureApplication();

// Gives an engine the Orvel.UI module's import path and the image providers the windows use.
void PrepareEngine(QQmlEngine& engine);

// One touch screen for the whole program (a device made per test would outlive it).
QPointingDevice* TestTouchScreen();

// Runs the event loop until the task has finished (at most five seconds).
template <typename T>
bool Finish(const Rivulo::Platform::Task<T>& task) {
    return QTest::qWaitFor([&] { return task.IsCompleted(); }, 5000);
}

// Texts by (context, key), for ResourceLoader::AddTranslator.
class TableTranslator : public QTranslator {
public:
    struct Entry {
        const char* context;
        const char* key;
        const char* text;
    };
    explicit TableTranslator(std::vector<Entry> entries) : entries_(std::move(entries)) {}

    QString translate(const char* context, const char* sourceText, const char* = nullptr, int = -1) const override {
        for (const Entry& entry : entries_) {
            if (qstrcmp(entry.context, context) == 0 && qstrcmp(entry.key, sourceText) == 0) {
                return QString::fromUtf8(entry.text);
            }
        }
        return {};
    }
    bool isEmpty() const override { return entries_.empty(); }

private:
    std::vector<Entry> entries_;
};

class QuickTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A window made from the QML text, shown; the test fails when it cannot be made.
    QQuickWindow* Load(const QByteArray& qml);
    // The object of that objectName below the window: among its child objects, else among the
    // items of its content (a Repeater's or a view's delegates have a parent item only).
    template <typename T = QObject>
    T* Find(const char* name) {
        if (window_ == nullptr) {
            return nullptr;
        }
        if (T* found = window_->findChild<T*>(QString::fromLatin1(name))) {
            return found;
        }
        return qobject_cast<T*>(FindItem(window_->contentItem(), QString::fromLatin1(name)));
    }
    // The first item of that objectName below root (depth first), or null.
    static QQuickItem* FindItem(QQuickItem* root, const QString& name);

    std::unique_ptr<QQmlEngine> engine_;
    QQuickWindow* window_ = nullptr;
};

}  // namespace Orvel::UI::Testing
