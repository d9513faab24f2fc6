/*
 * Checks the template documents by parsing them with pugixml, and the rule that a tag keeps only
 * its newest notification. The state test uses an updater of its own, not the shared one, so it
 * starts empty.
 */
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "platform/notify/TileUpdater.h"

namespace Rivulo::Platform {
namespace {

TEST(TileUpdaterTest, EachTemplateIsOneBindingWithItsNodesInOrder) {
    struct Case {
        TileTemplateType type;
        const char* name;
        std::vector<std::string> nodes;
    };
    // The names and nodes are written out again here, so a slip in the updater's own table shows
    // up as a mismatch.
    const Case cases[] = {
        {TileTemplateType::TileSquare150x150Image, "TileSquare150x150Image", {"image"}},
        {TileTemplateType::TileWide310x150Image, "TileWide310x150Image", {"image"}},
        {TileTemplateType::TileSquare310x310Image, "TileSquare310x310Image", {"image"}},
        {TileTemplateType::TileSquare150x150Text04, "TileSquare150x150Text04", {"text"}},
        {TileTemplateType::TileWide310x150Text09, "TileWide310x150Text09", {"text", "text"}},
        {TileTemplateType::TileSquare310x310SmallImageAndText01, "TileSquare310x310SmallImageAndText01",
         {"image", "text", "text"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(TileUpdater::GetTemplateContent(c.type).c_str()));
        pugi::xml_node binding = document.child("tile").child("visual").child("binding");
        EXPECT_STREQ(binding.attribute("template").value(), c.name);
        // A missing sibling is an empty node, which converts to false.
        EXPECT_FALSE(binding.next_sibling("binding"));
        std::vector<std::string> nodes;
        // Goes over all children, not just image and text, so any stray node would appear as an
        // extra name.
        for (pugi::xml_node node : binding.children()) {
            nodes.emplace_back(node.name());
        }
        EXPECT_EQ(nodes, c.nodes);
    }
}

TEST(TileUpdaterTest, TheNewestNotificationOfATagReplacesTheOlderOne) {
    TileUpdater updater;
    EXPECT_FALSE(updater.IsNotificationQueueEnabled());
    updater.EnableNotificationQueue(true);
    EXPECT_TRUE(updater.IsNotificationQueueEnabled());
    updater.Update({"Logo", "a"});
    updater.Update({"LastAddedTag", "b"});
    updater.Update({"Logo", "c"});
    const auto kept = updater.Notifications();
    ASSERT_EQ(kept.size(), 2u);
    // Logo was sent first, but sending it again moved it behind the other tag.
    EXPECT_EQ(kept[0].Tag, "LastAddedTag");
    EXPECT_EQ(kept[1].Tag, "Logo");
    EXPECT_EQ(kept[1].Content, "c");
}

}  // namespace
}  // namespace Rivulo::Platform
