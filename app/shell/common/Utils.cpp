/*
 * Turns numbers and torrent states into display text. Speeds and state names take their words from
 * the resource loader, while times go through one formatter that clamps its input to the longest
 * span. The estimate works out the bytes left, divides them by the speed and drops the fraction of
 * a second before it calls that formatter.
 */
#include "app/shell/common/Utils.h"

#include <algorithm>
#include <cmath>

#include "lib/utils/ui/ResourceLoader.h"
#include "lib/utils/ui/UITools.h"

namespace Rivulo::Common::Utils {

namespace {

// TimeSpan.MaxValue in whole seconds: 10675199.02:48:05.
constexpr int64_t kLongestSpanSeconds = 922337203685;

QString Text(const char* key) {
    return Orvel::UI::ResourceLoader().GetString(QString::fromLatin1(key));
}

}  // namespace

QString FormatSpeed(int32_t bytesPerSecond) {
    return Orvel::UI::UITools::FormatBytes(static_cast<int64_t>(bytesPerSecond), true) + Text("sAbbr");
}

// For 90061 seconds, days is 1 and rest is 3661: 1 hour, 61 % 60 = 1 minute and 1 second, so
// "1.01:01:01". Negative input becomes "00:00:00".
QString FormatTimeSpan(int64_t seconds) {
    seconds = std::clamp<int64_t>(seconds, 0, kLongestSpanSeconds);
    const int64_t days = seconds / 86400;
    const int64_t rest = seconds % 86400;
    QString clock = QStringLiteral("%1:%2:%3")
                        .arg(rest / 3600, 2, 10, QLatin1Char('0'))
                        .arg(rest / 60 % 60, 2, 10, QLatin1Char('0'))
                        .arg(rest % 60, 2, 10, QLatin1Char('0'));
    return days > 0 ? QString::number(days) + QLatin1Char('.') + clock : clock;
}

// progressPercent runs from 0 to 100. Size 1000 at 50 percent and 10 bytes a second: product
// 50000, limit 100000, done 500, remaining 500, so 50 seconds. Without a speed the answer is
// "00:00:00", the same as for a finished item.
QString EstimateTime(int32_t bytesPerSecond, int64_t size, double progressPercent) {
    if (size <= 0 || bytesPerSecond <= 0) {
        return FormatTimeSpan(0);
    }
    int64_t done = 0;
    if (progressPercent > 0) {  // false for NaN
        long double product = std::trunc(static_cast<long double>(size) * progressPercent);
        long double limit = static_cast<long double>(size) * 100.0L;
        // Compared with the limit before the cast, since a huge or infinite product does not fit
        // int64_t and converting it would be undefined.
        done = product >= limit ? size : static_cast<int64_t>(std::trunc(product / 100.0L));
    }
    const int64_t remaining = size - std::clamp<int64_t>(done, 0, size);
    if (remaining <= 0) {
        return FormatTimeSpan(0);
    }
    const double seconds = static_cast<double>(remaining) / bytesPerSecond;
    if (!(seconds < static_cast<double>(kLongestSpanSeconds))) {
        return FormatTimeSpan(kLongestSpanSeconds);
    }
    return FormatTimeSpan(static_cast<int64_t>(seconds));
}

QString GetStatus(Zelvano::Common::TorrentState state) {
    using Zelvano::Common::TorrentState;
    switch (state) {
        case TorrentState::Stopped: return Text("TorrentStateStopped");
        case TorrentState::Paused: return Text("TorrentStatePaused");
        case TorrentState::Downloading: return Text("TorrentStateDownloading");
        case TorrentState::Seeding: return Text("TorrentStateSeeding");
        case TorrentState::Hashing: return Text("TorrentStateChecking");
        case TorrentState::Stopping: return Text("TorrentStateStopping");
        case TorrentState::Error: return Text("TorrentStateError");
        case TorrentState::Metadata: return Text("TorrentStateMetadata");
        case TorrentState::Queued: return Text("TorrentStateQueued");
        case TorrentState::MetadataReady: return Text("TorrentStateMetadata");
    }
    return {};
}

}  // namespace Rivulo::Common::Utils
