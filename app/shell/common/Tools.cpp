/*
 * Decides whether clipboard text counts as an address, and places files on the clipboard as local
 * file URLs. The read passes the text through the acceptance rule unchanged and answers a refusal
 * and a failure alike with an empty string. Nothing here keeps state, but QGuiApplication has to
 * exist first, since the clipboard is reached through it.
 */
#include "app/shell/common/Tools.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include "engine/metainfo/MagnetLink.h"

namespace Rivulo::Common::Universal::Tools {

bool IsAcceptedClipboardAddress(const QString& text) {
    if (text.isEmpty()) {
        return false;
    }
    QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
        !url.host().isEmpty()) {
        return true;
    }
    try {
        // Parsing is the test: the constructor throws on text it refuses, and the link itself is
        // dropped.
        Zelvano::MagnetLink link(text.toStdString());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

Platform::Task<QString> GetUrlFromClipboardAsync() {
    QString result;
    try {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        if (data != nullptr && data->hasText()) {
            QString text = data->text();
            if (IsAcceptedClipboardAddress(text)) {
                result = text;
            }
        }
    } catch (...) {
        result.clear();
    }
    co_return result;
}

void SetContentToClipboard(const std::vector<std::filesystem::path>& items) {
    auto* data = new QMimeData();
    QList<QUrl> urls;
    for (const auto& item : items) {
        // Made absolute here because a relative path would mean nothing to the program that pastes
        // it.
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(std::filesystem::absolute(item).string())));
    }
    data->setUrls(urls);
    // The clipboard takes ownership of data, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(data);
}

}  // namespace Rivulo::Common::Universal::Tools
