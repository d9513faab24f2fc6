/*
 * Checks the notifications that LiveTilesManager hands to a TileUpdater by parsing their XML back
 * into a flat Tile. Each test builds its own updater and manager; the manager's constructor
 * already sends two start tiles, which later counts include. The expected texts are English, so
 * the fixture registers the English translator with the resource loader before a manager is made
 * and removes it afterwards.
 */
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <string>
#include <vector>

#include "app/shell/LiveTilesManager.h"
#include "app/shell/QtAppHost.h"
#include "lib/utils/ui/ResourceLoader.h"

namespace Rivulo {
namespace {

using Strings = std::vector<std::string>;

// One notification read back: its bindings' templates, the visual's branding, and every node as
// "text:…" or "image:src".
struct Tile {
    std::string tag;
    std::string branding;
    Strings templates;
    Strings nodes;
};

// Joins the children of all bindings into one list in document order, so a test sees the three
// tile sizes one after another. A missing attribute reads as an empty string, which is how a tile
// without branding shows up.
Tile Read(const Platform::TileNotification& notification) {
    Tile tile;
    tile.tag = notification.Tag;
    pugi::xml_document document;
    // Line ends as written.
    EXPECT_TRUE(document.load_string(notification.Content.c_str(), pugi::parse_default & ~pugi::parse_eol))
        << notification.Content;
    pugi::xml_node visual = document.child("tile").child("visual");
    tile.branding = visual.attribute("branding").value();
    for (pugi::xml_node binding : visual.children("binding")) {
        tile.templates.emplace_back(binding.attribute("template").value());
        for (pugi::xml_node node : binding.children()) {
            // Any element that is not an image is taken as text.
            tile.nodes.push_back(std::string(node.name()) == "image" ? "image:" + std::string(node.attribute("src").value())
                                                                     : "text:" + std::string(node.text().get()));
        }
    }
    return tile;
}

// The app's English texts, for one test.
class LiveTilesManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(english);
        Orvel::UI::ResourceLoader::AddTranslator(english.get());
    }
    // The loader is given a raw pointer, so the translator is taken out before the fixture's
    // member frees it.
    void TearDown() override { Orvel::UI::ResourceLoader::RemoveTranslator(english.get()); }

    std::unique_ptr<QTranslator> english = QtAppHost::LoadAppTranslator(QStringLiteral("en"));
};

// The order is that of the bindings: square, wide, large.
const Strings kTextTemplates{"TileSquare150x150Text04", "TileWide310x150Text09", "TileSquare310x310SmallImageAndText01"};

TEST_F(LiveTilesManagerTest, TheStartTilesAreSentOnceWithTheQueueOnAndOnlyTheLogoDropsTheBranding) {
    Platform::TileUpdater updater;
    LiveTilesManager tiles(updater);
    EXPECT_TRUE(updater.IsNotificationQueueEnabled());
    // No call but the constructor has been made, so these are the start tiles in the order they
    // were sent.
    const auto sent = updater.Notifications();
    ASSERT_EQ(sent.size(), 2u);
    const Tile whatsNew = Read(sent[0]);
    EXPECT_EQ(whatsNew.tag, "What's new");
    EXPECT_EQ(whatsNew.branding, "");
    EXPECT_EQ(whatsNew.templates, kTextTemplates);
    // The six nodes divide into one text for the square tile, two for the wide one, and an image
    // with two texts for the large one.
    EXPECT_EQ(whatsNew.nodes, (Strings{"text:What's new in Rivulo", "text:What's new",
                                       "text:Streaming while downloading, themes and more", "image:ms-appx:///Assets/Logo.png",
                                       "text:What's new", "text:Streaming while downloading, themes and more"}));
    const Tile logo = Read(sent[1]);
    EXPECT_EQ(logo.tag, "Logo");
    EXPECT_EQ(logo.branding, "none");
    EXPECT_EQ(logo.templates, (Strings{"TileSquare150x150Image", "TileWide310x150Image", "TileSquare310x310Image"}));
    EXPECT_EQ(logo.nodes, (Strings{"image:ms-appx:///Assets/Logo.png", "image:ms-appx:///Assets/WideLogo.png",
                                   "image:ms-appx:///Assets/Logo310.png"}));
}

TEST_F(LiveTilesManagerTest, TwoAddsLeaveOneLastAddedTileForTheSecondWithTheNameAsText) {
    Platform::TileUpdater updater;
    LiveTilesManager tiles(updater);
    tiles.SetLastAddedTorrentTile("first");
    // Holds the characters that XML gives a meaning to, so a name pasted in without escaping would
    // break the document or add elements.
    const std::string name = "<b>&\"'x</b>";
    tiles.SetLastAddedTorrentTile(name);
    const auto sent = updater.Notifications();
    // Two start tiles plus one: the second add replaced the tile of the first instead of joining
    // it.
    ASSERT_EQ(sent.size(), 3u);
    const Tile added = Read(sent.back());
    EXPECT_EQ(added.tag, "LastAddedTag");
    EXPECT_EQ(added.branding, "");
    EXPECT_EQ(added.templates, kTextTemplates);
    ASSERT_EQ(added.nodes.size(), 6u);
    // Formatting with an empty argument leaves just the fixed part of the text. The checks below
    // compare beginnings for that reason, since the time that follows differs from run to run.
    const std::string time = LiveTilesManager::FormatText("LastAddedWideTileText", "");
    EXPECT_EQ(time, "Added ");
    // A search with rfind from position 0 can match only at the start. The "\r\n" survives because
    // Read turns off the parser's line end conversion, which would make it "\n".
    EXPECT_EQ(added.nodes[0].rfind("text:" + name + "\r\nAdded ", 0), 0u) << added.nodes[0];
    EXPECT_EQ(added.nodes[1], "text:" + name);
    EXPECT_EQ(added.nodes[2].rfind("text:Added ", 0), 0u);
    EXPECT_EQ(added.nodes[3], "image:ms-appx:///Assets/Logo.png");
    EXPECT_EQ(added.nodes[4], "text:" + name);
    // Looks at the raw XML, because parsing has already turned the escapes back into characters in
    // the nodes above.
    EXPECT_EQ(sent.back().Content.find("<b>"), std::string::npos) << "the name is text, not markup";
}

TEST_F(LiveTilesManagerTest, TheLastDownloadedTileCarriesItsCallersTexts) {
    Platform::TileUpdater updater;
    LiveTilesManager tiles(updater);
    // The first text goes to the square tile alone; the second and third are shared by the wide
    // and the large one.
    tiles.SetLastDownloadedTile("line", "name", "Downloaded now");
    const Tile done = Read(updater.Notifications().back());
    EXPECT_EQ(done.tag, "LastDownloadedTag");
    EXPECT_EQ(done.nodes, (Strings{"text:line", "text:name", "text:Downloaded now", "image:ms-appx:///Assets/Logo.png",
                                   "text:name", "text:Downloaded now"}));
}

TEST_F(LiveTilesManagerTest, AFillThatFailsUpdatesNoTile) {
    Platform::TileUpdater updater;
    LiveTilesManager tiles(updater);
    // Removes the two start tiles, so that anything found afterwards must come from SetTile.
    updater.Clear();
    // The exception has to stop inside SetTile, as one that came out would fail the test. The
    // empty list then shows that nothing was sent for the half-built tile.
    tiles.SetTile(
        "x", Platform::TileTemplateType::TileSquare150x150Image, Platform::TileTemplateType::TileWide310x150Image,
        Platform::TileTemplateType::TileSquare310x310Image,
        [](auto&, auto&, auto&) { throw std::runtime_error("no"); }, true);
    EXPECT_TRUE(updater.Notifications().empty());
}

}  // namespace
}  // namespace Rivulo
