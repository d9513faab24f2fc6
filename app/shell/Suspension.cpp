// The app's suspension (sleep, the end of the session) and its warning toast.

#include <pugixml.hpp>

#include <mutex>
#include <sstream>

#include "ads/analytics/AppAnalytics.h"
#include "app/Model/TorrentsManager.h"
#include "app/shell/App.h"
#include "lib/utils/ui/ResourceLoader.h"
#include "platform/core/ExceptionText.h"
#include "platform/core/Log.h"

namespace Rivulo {

namespace {

const Platform::Logger kLog("app");

std::mutex gToastMutex;
App::ToastSink gToastSink;  // under gToastMutex

std::string Text(const char* key) {
    return Orvel::UI::ResourceLoader(Orvel::UI::ResourceLoader::DefaultMap).GetString(QString::fromLatin1(key)).toStdString();
}

}  // namespace

void App::SetToastSink(ToastSink sink) {
    std::lock_guard lock(gToastMutex);
    gToastSink = std::move(sink);
}

void App::ShowToast(const std::string& toastXml, std::function<void()> onClick) {
    ToastSink sink;
    {
        std::lock_guard lock(gToastMutex);
        // Copied under the lock and called outside it: the mutex is not recursive, so a sink that
        // came back to SetToastSink() or ShowToast() would otherwise deadlock.
        sink = gToastSink;
    }
    if (sink) {
        sink(toastXml, std::move(onClick));
    } else {
        // With no sink set, the toast only reaches the log and onClick is dropped.
        kLog.Write("toast: {}", toastXml);
    }
}

void App::ShowSuspendToast() {
    // Built as a document, so that no text can change the markup.
    pugi::xml_document document;
    pugi::xml_node toast = document.append_child("toast");
    toast.append_attribute("launch") = "SuspendNotificationLaunch";
    pugi::xml_node binding = toast.append_child("visual").append_child("binding");
    binding.append_attribute("template") = "ToastText04";
    const char* keys[] = {"ToastTextHeader", "ToastTextLine1", "ToastTextLine2"};
    for (int i = 0; i < 3; ++i) {
        pugi::xml_node text = binding.append_child("text");
        // The ids count from 1: the header is 1, the two lines are 2 and 3.
        text.append_attribute("id") = i + 1;
        text.text().set(Text(keys[i]).c_str());
    }
    std::ostringstream out;
    document.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    ShowToast(out.str());
}

void App::OnSuspending(std::shared_ptr<SuspendingOperation> operation) {
    // The work may go on after this returns, which is why it holds a deferral. The callback logs
    // what escapes the coroutine's own catch.
    Platform::FireAndForget(OnSuspendingAsync(std::move(operation)), [](std::exception_ptr error) {
        kLog.Write("OnSuspending failed: {}", Platform::DescribeException(error));
    });
}

Platform::Task<void> App::OnSuspendingAsync(std::shared_ptr<SuspendingOperation> operation) {
    // Must come before the first co_await: the host calls HandlerReturned() as soon as the handler
    // returns, and the open deferral is what keeps the suspension waiting.
    SuspendingOperation::Deferral deferral = operation->GetDeferral();
    kLog.Write("OnSuspending started");
    std::exception_ptr failure;
    try {
        Model::TorrentsManager* torrents = TorrentsManager();
        if (torrents == nullptr) {
            kLog.Write("OnSuspending: no torrent list yet");
        } else {
            co_await torrents->SuspendAsync();
            if (torrents->IsDownloading() && SettingsManager().IsWarnigEnabled()) {
                ShowSuspendToast();
                Orvel::Analytics::AppAnalytics::TrackEvent(Orvel::Analytics::EventLevel::Info, "App", "Suspend",
                                                           "Toast Shown");
            }
            // The deadline is only measured, not enforced. At the end of a session it lies 5
            // seconds ahead, so work that takes 6 is still finished, then reported as late.
            if (operation->Deadline() < std::chrono::system_clock::now()) {
                Orvel::Analytics::AppAnalytics::TrackEvent(Orvel::Analytics::EventLevel::Info, "App", "Suspend",
                                                           "Deadline Expired");
            }
        }
    } catch (...) {
        // Kept, not rethrown, so that a failed save still goes on to complete the deferral;
        // otherwise the sleep or exit would go on waiting for it.
        failure = std::current_exception();
    }
    if (failure) {
        // The last save before sleep or logout failed: the user's list may be older on disk.
        kLog.Write("OnSuspending failed: {}", Platform::DescribeException(failure));
        Orvel::Analytics::AppAnalytics::TrackException(failure, "OnSuspending");
    }
    kLog.Write("OnSuspending completed");
    // Comes last because completion lets the system sleep or the process quit, so the logging and
    // reporting have to be done by then.
    deferral.Complete();
}

}  // namespace Rivulo
