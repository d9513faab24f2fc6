#include "viewer/ViewerConverters.h"

#include <cmath>

#include "viewer/rules/PlayerBarRules.h"

namespace Orvel::UI::Viewer {

QVariantMap ViewerConverters::seekBand(double seekerWidth, double thumbWidth, double played, double offset,
                                       double progress) const {
    const auto band = Rules::UpdateProgress(seekerWidth, thumbWidth, played, offset, progress);
    if (!band) return {{QStringLiteral("valid"), false}};
    return {{QStringLiteral("valid"), true},
            {QStringLiteral("offsetWidth"), band->OffsetRectWidth},
            {QStringLiteral("progressWidth"), band->ProgressRectWidth}};
}

QString ViewerConverters::timeText(double seconds) const {
    const long long total = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
    const long long h = total / 3600, m = (total / 60) % 60, s = total % 60;
    if (h > 0) return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

}  // namespace Orvel::UI::Viewer
