/*
 * Checks that a list footer's opacity follows how much scrolling is left. With the footer height
 * as the fading distance, opacity is 1 minus the remaining distance over 48, held between 0 and 1.
 * LoadList must run first, because it waits for the footer and stores the pointers that the tests
 * read. Scrolling and resizing both have to update the opacity, until detaching ends the effect.
 */
#include <QQuickItem>

#include "lib/ui/interactions/FadeFooterBehavior.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI::UWP::Interactions;
using Orvel::UI::Testing::QuickTest;

namespace {

// 20 rows of 50 and a footer of 48: 1048 of content in a view of 500.
class FadeFooterBehaviorTest : public QuickTest {
protected:
    void LoadList() {
        ASSERT_NE(Load(R"(
            import QtQuick
            import Orvel.UI.UWP.Interactions
            Window {
                width: 300; height: 500
                ListView {
                    objectName: "list"; width: 300; height: 500
                    model: 20
                    delegate: Rectangle { width: 300; height: 50; color: "grey" }
                    footer: Rectangle { objectName: "footer"; width: 300; height: 48; color: "red" }
                    Interaction.behaviors: [ FadeFooterBehavior { objectName: "fade" } ]
                }
            })"),
                  nullptr);
        list_ = Find<QQuickItem>("list");
        ASSERT_NE(list_, nullptr);
        // The footer item may not exist right after loading, so its pointer is read only once the
        // property is set.
        ASSERT_TRUE(QTest::qWaitFor([&] { return list_->property("footerItem").value<QQuickItem*>() != nullptr; }, 2000));
        footer_ = list_->property("footerItem").value<QQuickItem*>();
        // The scroll positions in the tests are worked out from this 20 * 50 + 48, so a different
        // height would make them meaningless.
        ASSERT_DOUBLE_EQ(list_->property("contentHeight").toDouble(), 1048);
    }
    void ScrollTo(double y) { list_->setProperty("contentY", y); }

    QQuickItem* list_ = nullptr;
    QQuickItem* footer_ = nullptr;
};

}  // namespace

TEST_F(FadeFooterBehaviorTest, TheFooterFadesInOverItsOwnHeight) {
    LoadList();
    EXPECT_DOUBLE_EQ(footer_->opacity(), 0.0) << "at the top";
    ScrollTo(1048 - 500 - 24);  // 24 of 48 left
    EXPECT_DOUBLE_EQ(footer_->opacity(), 0.5);
    ScrollTo(1048 - 500);
    EXPECT_DOUBLE_EQ(footer_->opacity(), 1.0);
    ScrollTo(1048 - 500 - 48);
    EXPECT_DOUBLE_EQ(footer_->opacity(), 0.0);
    // The list is still at 500, so 1048 - 524 - 500 = 24 is left, half the footer's height. No
    // scrolling happens here: the change of height alone must trigger the update.
    list_->setHeight(524);  // a taller view leaves 24
    EXPECT_DOUBLE_EQ(footer_->opacity(), 0.5);
}

TEST_F(FadeFooterBehaviorTest, DetachingLeavesTheFooterOpaque) {
    LoadList();
    auto* fade = Find<FadeFooterBehavior>("fade");
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->FooterElement(), footer_);
    ASSERT_DOUBLE_EQ(footer_->opacity(), 0.0);
    fade->Detach();
    EXPECT_DOUBLE_EQ(footer_->opacity(), 1.0);
    // At 100 there are 448 left to scroll, so a behavior still attached would set the opacity back
    // to 0.
    ScrollTo(100);
    EXPECT_DOUBLE_EQ(footer_->opacity(), 1.0);
}
