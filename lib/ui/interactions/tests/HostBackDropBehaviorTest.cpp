/*
 * Checks a behavior that puts a backdrop child into an item, but only where the platform supports
 * it. The first window test takes the desktop as it is and expects no child; later tests force
 * support on through a static switch, which the fixture resets afterwards. With support, the child
 * exists once the behavior is both attached and enabled, and it follows the item's size and the
 * clamped opacity. Visuals counts the children, to catch duplicates and leftovers.
 */
#include <QQuickItem>
#include <QTest>

#include <cmath>

#include "lib/ui/interactions/HostBackDropBehavior.h"
#include "lib/utils/Exceptions.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI::UWP::Interactions;
using Orvel::UI::Testing::QuickTest;

namespace {

// Looks at direct children only and finds them by object name, so the behavior must give its
// visual exactly this name.
int Visuals(QQuickItem* item) {
    int n = 0;
    for (QQuickItem* child : item->childItems()) {
        n += child->objectName() == "HostBackdropVisual" ? 1 : 0;
    }
    return n;
}

TEST(HostBackDropRulesTest, OpacityIsClampedToZeroToOne) {
    const struct {
        // NaN needs its own rule: its comparisons are all false, so an ordinary clamp would let it
        // through. Here it becomes 0.
        double in;
        float out;
    } cases[] = {{1.5, 1}, {-0.2, 0}, {0.25, 0.25f}, {1, 1}, {0, 0}, {std::nan(""), 0}, {INFINITY, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(ClampBackdropOpacity(c.in), c.out) << c.in;
    }
}

class HostBackDropBehaviorTest : public QuickTest {
protected:
    // The forced value is static and outlives the fixture. Left in place, it would change the
    // result of a later test that expects the desktop's own answer.
    void TearDown() override {
        HostBackDropBehavior::ForceHostBackdropSupportForTesting(std::nullopt);
        QuickTest::TearDown();
    }
};

TEST_F(HostBackDropBehaviorTest, TheDesktopHasNoHostBackdropSoNothingIsMade) {
    EXPECT_FALSE(HostBackDropBehavior::IsHostBackdropSupported());
    ASSERT_NE(Load(R"(
        import QtQuick
        import Orvel.UI.UWP.Interactions
        Window {
            width: 200; height: 100
            Rectangle {
                objectName: "frame"; anchors.fill: parent; color: "steelblue"
                Interaction.behaviors: [ HostBackDropBehavior { objectName: "host"; isEnabled: true; opacity: 0.6 } ]
            }
        })"), nullptr);
    auto* host = Find<HostBackDropBehavior>("host");
    auto* frame = Find<QQuickItem>("frame");
    ASSERT_TRUE(host && frame);
    EXPECT_EQ(host->AssociatedObject(), frame);
    EXPECT_FALSE(host->property("isHostBackdropSupported").toBool());
    EXPECT_EQ(host->DestinationVisual(), nullptr);
    // Switching off and on again runs the enabling path after attaching, which must not create a
    // visual either.
    host->SetIsEnabled(false);
    host->SetIsEnabled(true);
    EXPECT_EQ(host->DestinationVisual(), nullptr);
    EXPECT_EQ(Visuals(frame), 0);
}

TEST_F(HostBackDropBehaviorTest, WithSupportTheVisualFollowsEnablingSizeAndOpacity) {
    HostBackDropBehavior::ForceHostBackdropSupportForTesting(true);
    // Declared before the behavior, so the item is destroyed after it.
    QQuickItem item;
    item.setSize({300, 120});
    HostBackDropBehavior host;
    host.SetIsEnabled(true);  // before attaching: takes effect on attaching
    EXPECT_EQ(host.DestinationVisual(), nullptr);
    host.Attach(&item);
    QQuickItem* first = host.DestinationVisual();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->parentItem(), &item);
    EXPECT_EQ(first->size(), QSizeF(300, 120));
    EXPECT_EQ(first->opacity(), 1.0);
    // A child with negative z is drawn beneath its parent's own content, which is where a backdrop
    // belongs.
    EXPECT_LT(first->z(), 0);

    item.setSize({320, 90});
    EXPECT_EQ(first->size(), QSizeF(320, 90));
    host.SetOpacity(1.5);
    EXPECT_EQ(first->opacity(), 1.0);
    host.SetOpacity(-0.2);
    EXPECT_EQ(first->opacity(), 0.0);

    host.Enable();  // on twice: still the one
    EXPECT_EQ(host.DestinationVisual(), first);
    EXPECT_EQ(Visuals(&item), 1);
    host.SetIsEnabled(false);
    EXPECT_EQ(host.DestinationVisual(), nullptr);
    EXPECT_EQ(Visuals(&item), 0);
    // Enabling again builds a new visual. It must start from the current state: the opacity of
    // -0.2 set earlier, clamped to 0, and the resized 320 by 90.
    host.SetIsEnabled(true);
    ASSERT_NE(host.DestinationVisual(), nullptr);
    EXPECT_EQ(Visuals(&item), 1);
    EXPECT_EQ(host.DestinationVisual()->opacity(), 0.0);
    EXPECT_EQ(host.DestinationVisual()->size(), QSizeF(320, 90));

    QQuickItem* kept = host.DestinationVisual();
    // The pointer is kept beforehand, so the checks can follow the visual itself after the
    // behavior has let go of the item.
    host.Detach();  // the visual stays; its size no longer follows
    item.setSize({50, 50});
    EXPECT_EQ(kept->parentItem(), &item);
    EXPECT_EQ(kept->size(), QSizeF(320, 90));
}

TEST_F(HostBackDropBehaviorTest, OnlyAnItemCanCarryIt) {
    HostBackDropBehavior::ForceHostBackdropSupportForTesting(true);
    QObject plain;
    HostBackDropBehavior host;
    // The check comes before the object is stored: after the exception the behavior still counts
    // as unattached.
    EXPECT_THROW(host.Attach(&plain), Orvel::Utils::InvalidOperationException);
    EXPECT_EQ(host.AssociatedObject(), nullptr);
}

}  // namespace
