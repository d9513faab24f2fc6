/*
 * Maps the app's colour theme onto the promotion popup's colour set. GetTheme takes the theme it
 * is given or else the running app's, then copies each theme colour to the fields that share it.
 * The result is a snapshot: after a theme change it has to be made again.
 */
#include "app/ViewModels/AppPromotionTheme.h"

#include "app/shell/App.h"
#include "app/shell/theme/ThemeManager.h"

namespace Rivulo::ViewModels {

PromotionDetailTheme AppPromotionTheme::GetTheme(const Common::Theme* theme) {
    if (theme == nullptr) {
        if (App* app = App::Instance()) {
            theme = app->ThemeManager().GetTheme();
        }
    }
    PromotionDetailTheme result;
    // Set before the early return, so the title is white even without a theme, while the other
    // fields keep their defaults.
    result.PopupTitleColor = QColor(Qt::white);
    if (theme == nullptr) {
        return result;
    }
    const Common::Theme& t = *theme;
    result.RequestedTheme = t.IsLight() ? kLight : kDark;
    result.BackgroundColor = result.ListBackgroundColor = t.AppBarBackgroundColor();
    result.BorderColor = result.ItemImageBorderColor = t.SubSubTextColor();
    // A text field missing from this list keeps its default instead of following the theme.
    for (QColor* text : {&result.ProgressRingColor, &result.PopupMobileTitleColor, &result.ItemTitleColor,
                         &result.ItemRatingColor, &result.ItemSupportColor, &result.ItemComingSoonColor,
                         &result.AppTitleColor, &result.AppRatingColor, &result.AppBriefDescriptionColor,
                         &result.AppSupportColor, &result.AppDescriptionColor, &result.AppDownloadForegroundColor,
                         &result.AppComingSoonForegroundColor}) {
        *text = t.TextColor();
    }
    result.ItemColor = result.DetailBackgroundColor = t.ItemBackgroundColor();
    result.SelectionColor = t.SelectionColor();
    result.ItemTypeColor = t.SubTextColor();
    result.AppPublisherColor = t.HyperlinkColor();
    result.AppDownloadBackgroundColor = result.AppComingSoonBackgroundColor = t.DownloadAppButtonColor();
    return result;
}

}  // namespace Rivulo::ViewModels
