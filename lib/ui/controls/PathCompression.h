#pragma once

// Shortening a path from the middle until it fits. Each pass replaces one middle segment by a
// marker (the compressor in angle brackets while working, shown as the compressor): the marker
// first merges with a neighbouring segment, then the segment at (parts − 1) / 2 becomes the new
// marker. So the file name is never replaced and the first segment lasts until two parts remain.
// "C:/a/b/c/d/f.txt" becomes "C:/a/.../c/d/f.txt", "C:/a/.../d/f.txt", "C:/.../d/f.txt",
// "C:/.../f.txt" and last ".../f.txt", shown whether it fits or not. A path without a separator
// never changes. Plain functions.

#include <QChar>
#include <QString>

#include <functional>

namespace Orvel::UI::UWP::Controls {

inline constexpr QChar PathSeparator = u'/';

QString SafeCompressor(const QString& compressor);

// The next working path.
QString PlaceSafeCompressor(const QString& working, const QString& compressor, QChar separator = PathSeparator);

// The first display text that fits, else the shortest there is.
QString GetCompressedPath(const QString& path, const QString& compressor, const std::function<bool(const QString&)>& fits,
                          QChar separator = PathSeparator);

}  // namespace Orvel::UI::UWP::Controls
