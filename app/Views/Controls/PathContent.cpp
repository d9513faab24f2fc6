/*
 * Plugs the views' own path shortening into the base control, converting between QString and UTF-8
 * std::string.
 */
#include "app/Views/Controls/PathContent.h"

#include "app/Views/Rules/PathShortening.h"

namespace Rivulo::Views::Controls::Qml {

QString PathContent::Compress(const QString& path, const QString& compressor,
                              const std::function<bool(const QString&)>& fits) const {
    // Each candidate text is converted back to QString, because the caller's fits test measures
    // that type.
    const std::string shown = GetCompressedPath(path.toStdString(), compressor.toStdString(),
                                                [&](const std::string& text) { return fits(QString::fromStdString(text)); });
    return QString::fromStdString(shown);
}

}  // namespace Rivulo::Views::Controls::Qml
