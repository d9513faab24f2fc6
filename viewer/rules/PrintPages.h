#pragma once

// The picture print's page layout, free of any printer: the options ("photoSize", "scaling"), the
// page description (margins from the imageable area, the box the picture goes in, whether it
// fits), when two descriptions are the same pagination, how the picture is turned to the page,
// and where it lands in its box. Sizes are device-independent pixels (96 per inch). Pure.

#include <cstdint>
#include <optional>
#include <string_view>

namespace Orvel::UI::Viewer::Rules {

enum class PhotoSize : std::uint8_t { PhotoSizeFullPage = 0, PhotoSize4X6 = 1, PhotoSize5X7 = 2, PhotoSize8X10 = 3 };
enum class Scaling : std::uint8_t { ShrinkToFit = 0, Crop = 1 };

// The option items' ids: "psFullPage", "ps4x6", "ps5x7", "ps8x10"; "sShrinkToFit", "sCrop". Another
// (or an empty) value: none, the setting stays.
std::optional<PhotoSize> ParsePhotoSize(std::string_view value);
std::optional<Scaling> ParseScaling(std::string_view value);

struct SizeF {
    double Width = 0, Height = 0;
    bool operator==(const SizeF&) const = default;
};
struct RectF {
    double Left = 0, Top = 0, Width = 0, Height = 0;
    bool operator==(const RectF&) const = default;
};

struct PageDescription {
    SizeF Margin;
    SizeF PageSize;
    SizeF ViewablePageSize;
    SizeF PictureViewSize;
    bool IsContentCropped = false;
    // The margin is not compared.
    bool operator==(const PageDescription& other) const {
        return PageSize == other.PageSize && ViewablePageSize == other.ViewablePageSize &&
               PictureViewSize == other.PictureViewSize && IsContentCropped == other.IsContentCropped;
    }
};

struct Pagination {
    PageDescription Description;
    bool Fits = true;  // false: "PhotoDoesntFit", and no page is made
};
// `imageable`: the printable part of the page. A photo size other than the full page turns with a
// landscape viewable area.
Pagination Paginate(SizeF pageSize, RectF imageable, PhotoSize photoSize, Scaling scaling);

// The turn (degrees clockwise) that lays the picture along the page, and its size after it.
struct PictureTurn {
    int Degrees = 0;
    SizeF Size;
    bool operator==(const PictureTurn&) const = default;
};
PictureTurn TurnForPage(bool landscapePage, SizeF picture);

// Where the (turned) picture is drawn inside its box, in box coordinates: at its pixel size and
// centred when cropping or when it fits; else shrunk uniformly and centred.
RectF PlacePicture(SizeF box, SizeF picture, Scaling scaling);

}  // namespace Orvel::UI::Viewer::Rules
