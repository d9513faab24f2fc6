#pragma once

// The colour set of the popup that promotes the maker's other apps, made from the app's current
// colour theme: backgrounds from the app bar, texts from the theme's text colour, selection,
// hyperlink and download-button colours as the theme has them, a white popup title. The list's
// periodic messages and the navigation menu hand it to the promotion popup.

#include <QColor>

#include "app/shell/theme/Theme.h"

namespace Rivulo::ViewModels {

struct PromotionDetailTheme {
    Common::Theme::ElementTheme RequestedTheme = Common::Theme::ElementTheme::Light;
    double CornerRadius = 0;
    QColor ProgressRingColor, BackgroundColor, ListBackgroundColor, BorderColor, ItemColor, SelectionColor;
    QColor SelectionTextColor = QColor(Qt::white);
    QColor SelectBackgroundColor = QColor(Qt::transparent);
    QColor DetailBackgroundColor, PopupMobileTitleColor, ItemTitleColor, ItemTypeColor, ItemComingSoonColor;
    QColor ItemRatingColor, ItemSupportColor, ItemImageBorderColor, AppTitleColor, AppPublisherColor, AppRatingColor;
    QColor AppBriefDescriptionColor, AppSupportColor, AppDescriptionColor, AppDownloadForegroundColor;
    QColor AppDownloadBackgroundColor, AppComingSoonForegroundColor, AppComingSoonBackgroundColor;
    QColor PopupTitleColor;
};

class AppPromotionTheme {
public:
    // From the theme given; without one, the running app's current theme (defaults without an app).
    static PromotionDetailTheme GetTheme(const Common::Theme* theme = nullptr);
};

}  // namespace Rivulo::ViewModels
