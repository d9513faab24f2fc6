/*
 * Shortens a path by repeated passes over a working copy, asking the fits callback about the
 * display text after each pass. The bracketed marker lives only in the working copy, so a real
 * segment equal to the compressor is not taken for it.
 */
#include "lib/ui/controls/PathCompression.h"

#include <QStringList>

namespace Orvel::UI::UWP::Controls {

QString SafeCompressor(const QString& compressor) { return QStringLiteral("<%1>").arg(compressor); }

QString PlaceSafeCompressor(const QString& working, const QString& compressor, QChar separator) {
    const QString s(separator), safe = SafeCompressor(compressor);
    QString merged = working;
    // Needs a separator on both sides, so a leading marker stays and the next pass changes
    // nothing, which ends the caller's loop.
    merged.replace(s + safe + s, s);
    QStringList parts = merged.split(separator);
    if (parts.size() >= 2) {
        parts[(parts.size() - 1) / 2] = safe;
    }
    return parts.join(s);
}

QString GetCompressedPath(const QString& path, const QString& compressor, const std::function<bool(const QString&)>& fits, QChar separator) {
    const QString safe = SafeCompressor(compressor);
    QString display = path, working = path;
    while (!fits(display)) {
        QString next = PlaceSafeCompressor(working, compressor, separator);
        bool same = next == working;
        display = QString(next).replace(safe, compressor);
        working = next;
        if (same) {
            break;
        }
    }
    return display;
}

}  // namespace Orvel::UI::UWP::Controls
