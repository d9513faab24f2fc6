#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer/rules/PrintPages.h"

using namespace Orvel::UI::Viewer::Rules;

namespace {

// A4 at 96 dpi, 0.25 in margins on every side.
constexpr SizeF kA4{793.7, 1122.5};
constexpr RectF kA4Imageable{24, 24, 793.7 - 48, 1122.5 - 48};

TEST(PrintPages, OptionsByTheirItemIds) {
    EXPECT_EQ(ParsePhotoSize("ps5x7"), PhotoSize::PhotoSize5X7);
    EXPECT_EQ(ParsePhotoSize("psFullPage"), PhotoSize::PhotoSizeFullPage);
    EXPECT_EQ(ParsePhotoSize(""), std::nullopt);
    EXPECT_EQ(ParsePhotoSize("ps9x9"), std::nullopt);
    EXPECT_EQ(ParseScaling("sCrop"), Scaling::Crop);
    EXPECT_EQ(ParseScaling("crop"), std::nullopt);
}

TEST(PrintPages, PageDescriptions) {
    struct Case {
        std::string name;
        SizeF page;
        RectF imageable;
        PhotoSize size;
        SizeF box;
        bool fits;
    };
    const SizeF landscape{kA4.Height, kA4.Width};
    const RectF landscapeImageable{24, 24, kA4.Height - 48, kA4.Width - 48};
    for (const Case& c : std::vector<Case>{
             {"full page: the viewable area", kA4, kA4Imageable, PhotoSize::PhotoSizeFullPage, {793.7 - 48, 1122.5 - 48}, true},
             {"4 x 6 on A4", kA4, kA4Imageable, PhotoSize::PhotoSize4X6, {384, 576}, true},
             {"5 x 7 turns on a landscape page", landscape, landscapeImageable, PhotoSize::PhotoSize5X7, {672, 480}, true},
             {"8 x 10 does not fit a landscape A4", landscape, landscapeImageable, PhotoSize::PhotoSize8X10, {960, 768}, false},
             // An uneven imageable area: the larger margin on each axis, on both sides.
             {"uneven margins", {800, 1000}, {10, 40, 770, 900}, PhotoSize::PhotoSizeFullPage, {760, 880}, true}}) {
        const Pagination p = Paginate(c.page, c.imageable, c.size, Scaling::ShrinkToFit);
        EXPECT_EQ(p.Description.PictureViewSize, c.box) << c.name;
        EXPECT_EQ(p.Fits, c.fits) << c.name;
    }
}

TEST(PrintPages, TheSameOptionTwiceIsTheSamePagination) {
    const Pagination a = Paginate(kA4, kA4Imageable, PhotoSize::PhotoSize4X6, Scaling::ShrinkToFit);
    const Pagination b = Paginate(kA4, kA4Imageable, PhotoSize::PhotoSize4X6, Scaling::ShrinkToFit);
    EXPECT_EQ(a.Description, b.Description);
    // Only the margin differs: still the same.
    const Pagination c = Paginate(kA4, {30, 30, 793.7 - 60, 1122.5 - 60}, PhotoSize::PhotoSize4X6, Scaling::ShrinkToFit);
    EXPECT_FALSE(a.Description == c.Description);  // the viewable size moved with it
    PageDescription d = a.Description;
    d.Margin = {1, 1};
    EXPECT_EQ(d, a.Description);
    EXPECT_FALSE(Paginate(kA4, kA4Imageable, PhotoSize::PhotoSize4X6, Scaling::Crop).Description == a.Description);
}

TEST(PrintPages, PicturesTurnAlongThePageAndSitInTheirBox) {
    EXPECT_EQ(TurnForPage(false, {1200, 800}), (PictureTurn{90, {800, 1200}}));
    EXPECT_EQ(TurnForPage(true, {800, 1200}), (PictureTurn{270, {1200, 800}}));
    EXPECT_EQ(TurnForPage(false, {800, 1200}), (PictureTurn{0, {800, 1200}}));

    // A 1200 x 800 picture on A4 portrait: turned, then shrunk uniformly to touch two opposite edges.
    const SizeF box = Paginate(kA4, kA4Imageable, PhotoSize::PhotoSizeFullPage, Scaling::ShrinkToFit).Description.PictureViewSize;
    const RectF big = PlacePicture(box, TurnForPage(false, {1200, 800}).Size, Scaling::ShrinkToFit);
    EXPECT_DOUBLE_EQ(big.Height, box.Height);  // the long side fills the page's height
    EXPECT_DOUBLE_EQ(big.Top, 0);
    EXPECT_LT(big.Width, box.Width);
    EXPECT_NEAR(big.Left, (box.Width - big.Width) / 2, 1e-9);
    EXPECT_NEAR(big.Height / big.Width, 1200.0 / 800.0, 1e-9);
    // A small one prints at its pixel size, centred; cropping keeps the pixel size of a large one.
    EXPECT_EQ(PlacePicture({400, 600}, {100, 50}, Scaling::ShrinkToFit), (RectF{150, 275, 100, 50}));
    EXPECT_EQ(PlacePicture({400, 600}, {1000, 800}, Scaling::Crop), (RectF{-300, -100, 1000, 800}));
}

}  // namespace
