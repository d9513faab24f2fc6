/*
 * Maps option ids to enums, then works out the page, the picture's turn and its place in the box.
 * Paginate derives the margins first, the viewable area from them, and the picture box last, as
 * each step uses the one before. TurnForPage gives the size after turning, which is the size
 * PlacePicture expects.
 */
#include "viewer/rules/PrintPages.h"

#include <algorithm>
#include <utility>

namespace Orvel::UI::Viewer::Rules {

std::optional<PhotoSize> ParsePhotoSize(std::string_view value) {
    if (value == "psFullPage") return PhotoSize::PhotoSizeFullPage;
    if (value == "ps4x6") return PhotoSize::PhotoSize4X6;
    if (value == "ps5x7") return PhotoSize::PhotoSize5X7;
    if (value == "ps8x10") return PhotoSize::PhotoSize8X10;
    return std::nullopt;
}

std::optional<Scaling> ParseScaling(std::string_view value) {
    if (value == "sCrop") return Scaling::Crop;
    if (value == "sShrinkToFit") return Scaling::ShrinkToFit;
    return std::nullopt;
}

Pagination Paginate(SizeF pageSize, RectF imageable, PhotoSize photoSize, Scaling scaling) {
    Pagination result;
    PageDescription& d = result.Description;
    d.PageSize = pageSize;
    const double right = imageable.Left + imageable.Width, bottom = imageable.Top + imageable.Height;
    // The larger of two opposite margins serves both sides, which centres the viewable area. On a
    // page 800 wide, an imageable area from 10 to 770 leaves 10 and 30, so the margin is 30 and
    // the viewable width 740.
    d.Margin = {std::max(imageable.Left, pageSize.Width - right), std::max(imageable.Top, pageSize.Height - bottom)};
    d.ViewablePageSize = {std::max(pageSize.Width - 2 * d.Margin.Width, 0.0), std::max(pageSize.Height - 2 * d.Margin.Height, 0.0)};
    switch (photoSize) {
    case PhotoSize::PhotoSizeFullPage: d.PictureViewSize = d.ViewablePageSize; break;
    // Inches times 96: 4 × 96 = 384 and 6 × 96 = 576.
    case PhotoSize::PhotoSize4X6: d.PictureViewSize = {384, 576}; break;
    case PhotoSize::PhotoSize5X7: d.PictureViewSize = {480, 672}; break;
    case PhotoSize::PhotoSize8X10: d.PictureViewSize = {768, 960}; break;
    }
    // The full-page box already has the viewable area's orientation; swapping it would turn it the
    // wrong way.
    if (d.ViewablePageSize.Height < d.ViewablePageSize.Width && photoSize != PhotoSize::PhotoSizeFullPage) {
        std::swap(d.PictureViewSize.Width, d.PictureViewSize.Height);
    }
    d.IsContentCropped = scaling == Scaling::Crop;
    result.Fits = d.PictureViewSize.Width <= d.ViewablePageSize.Width && d.PictureViewSize.Height <= d.ViewablePageSize.Height;
    return result;
}

PictureTurn TurnForPage(bool landscapePage, SizeF picture) {
    // Both comparisons are strict, so a square picture is not turned on either kind of page.
    if (!landscapePage && picture.Height < picture.Width) return {90, {picture.Height, picture.Width}};
    if (landscapePage && picture.Width < picture.Height) return {270, {picture.Height, picture.Width}};
    return {0, picture};
}

RectF PlacePicture(SizeF box, SizeF picture, Scaling scaling) {
    SizeF shown = picture;
    const bool fits = picture.Width <= box.Width && picture.Height <= box.Height;
    // The size tests keep a zero width or height out of the divisions.
    if (scaling != Scaling::Crop && !fits && picture.Width > 0 && picture.Height > 0) {
        const double scale = std::min(box.Width / picture.Width, box.Height / picture.Height);
        shown = {picture.Width * scale, picture.Height * scale};
    }
    // A cropped picture larger than its box gets a negative left or top, so it overhangs equally
    // on both sides. Shrinking 800 × 600 into 400 × 600 uses scale 0.5 and lands at (0, 150).
    return {(box.Width - shown.Width) / 2, (box.Height - shown.Height) / 2, shown.Width, shown.Height};
}

}  // namespace Orvel::UI::Viewer::Rules
