/*
 * Checks the decisions behind swipes, focus moves into the hamburger menu, drags and the placement
 * of the list's panel. The functions take numbers, flags and enums instead of input events, so
 * limits and blocked cases can be tried directly. Many rows differ from a passing row in one
 * value, which shows that this value alone changes the answer. A failing table row prints its
 * inputs, since the rows have no labels.
 */
#include <gtest/gtest.h>

#include "app/Views/Rules/PointerRules.h"

namespace Rivulo::Views::Rules {
namespace {

TEST(PointerRulesTest, ASwipeTogglesThePaneFromTheEdgeAndClosesItFromTheOpenMenuOnlyWhenFastEnough) {
    struct Row {
        SwipeSurface surface;
        double velocity;
        bool paneOpen;
        SwipeAction expected;
    };
    const Row rows[] = {
        {SwipeSurface::LeftEdge, 0.5, false, SwipeAction::TogglePane},
        {SwipeSurface::LeftEdge, 0.5, true, SwipeAction::TogglePane},
        {SwipeSurface::LeftEdge, 0.1, false, SwipeAction::None},  // not above the limit
        {SwipeSurface::LeftEdge, 0.11, false, SwipeAction::TogglePane},
        {SwipeSurface::LeftEdge, -0.5, false, SwipeAction::None},
        {SwipeSurface::OpenMenu, -0.5, true, SwipeAction::ClosePane},
        {SwipeSurface::OpenMenu, -0.1, true, SwipeAction::None},
        {SwipeSurface::OpenMenu, 0.5, true, SwipeAction::None},
        {SwipeSurface::OpenMenu, -0.5, false, SwipeAction::None},  // nothing to close
    };
    for (const Row& row : rows) {
        EXPECT_EQ(SwipeEnded(row.surface, row.velocity, row.paneOpen), row.expected)
            << static_cast<int>(row.surface) << " " << row.velocity << " " << row.paneOpen;
    }
}

TEST(PointerRulesTest, ADragAcrossThePivotHeaderTurnsOneItemOnceItIsLongEnough) {
    struct Row {
        double dx, width;
        int expected;
    };
    const Row rows[] = {
        {-100, 460, 1}, {-77, 460, 1}, {-76, 460, 0}, {100, 460, -1}, {0, 460, 0},
        {-40, 120, 1}, {-39, 120, 0},  // a narrow header still needs 40
        {-600, 460, 1},                // one item, however far
    };
    for (const Row& row : rows) {
        EXPECT_EQ(PivotSwipeStep(row.dx, row.width), row.expected) << row.dx << " " << row.width;
    }
}

TEST(PointerRulesTest, FocusMovesIntoTheMenuOnlyFromItsPlacesWhileThePaneAndSubPaneAreClosed) {
    struct Row {
        bool inList, inFilters, paneOpen, subPaneOpen, expected;
    };
    const Row page[] = {
        {true, false, false, false, true},
        {false, true, false, false, true},
        {false, false, false, false, false},  // focus elsewhere on the page
        {true, false, true, false, false},    // the pane is open already
        {true, false, false, true, false},    // a settings pane is open
    };
    for (const Row& row : page) {
        EXPECT_EQ(CanPageMoveToHamburger(row.inList, row.inFilters, row.paneOpen, row.subPaneOpen), row.expected)
            << row.inList << row.inFilters << row.paneOpen << row.subPaneOpen;
    }
    // The shell's check takes two flags, its own focus condition and whether the pane is open. It
    // needs the first true and the second false.
    EXPECT_TRUE(CanShellMoveToHamburger(true, false));
    EXPECT_FALSE(CanShellMoveToHamburger(true, true));
    EXPECT_FALSE(CanShellMoveToHamburger(false, false));
}

TEST(PointerRulesTest, TheTorrentPageMovesIntoTheMenuFromTheSideListWithASubPaneOpenButNotFromTheFiles) {
    struct Row {
        InfoFocus focus;
        bool paneOpen, subPaneOpen, expected;
    };
    const Row rows[] = {
        {InfoFocus::SideList, false, true, true},      // the side list lives in the sub-pane
        {InfoFocus::SideFilters, false, true, true},
        {InfoFocus::SideList, true, false, false},     // the pane is open already
        {InfoFocus::SideFilters, true, true, false},
        {InfoFocus::Files, false, false, true},
        {InfoFocus::Peers, false, false, true},
        {InfoFocus::PanelChoice, false, false, true},
        {InfoFocus::Files, false, true, false},        // a sub-pane is open
        {InfoFocus::PanelChoice, true, false, false},
        {InfoFocus::Elsewhere, false, false, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(CanInfoPageMoveToHamburger(row.focus, row.paneOpen, row.subPaneOpen), row.expected)
            << static_cast<int>(row.focus) << row.paneOpen << row.subPaneOpen;
    }
}

TEST(PointerRulesTest, OwnDragsAreRefusedFilesAreACopyAndOtherDataIsNoDrop) {
    // The source brand is compared before the content counts: the first call offers files as well
    // and is still refused, which keeps a drag that began in this program from being dropped back
    // on it.
    EXPECT_EQ(DragOver("Rivulo", "Rivulo", true), DragOffer{});
    EXPECT_EQ(DragOver("", "Rivulo", true), (DragOffer{true, "AddTorrentAppBarButton/Label"}));
    EXPECT_EQ(DragOver("Other client", "Rivulo", true), (DragOffer{true, "AddTorrentAppBarButton/Label"}));
    EXPECT_EQ(DragOver("", "Rivulo", false), DragOffer{});
    EXPECT_EQ(DragOver("", "", true).Accept, true);  // no brand data is never our own
}

TEST(PointerRulesTest, ADragCarriesTheSelectionWhenItsRowIsPartOfItElseTheRowAlone) {
    // Row 2 belongs to the selection, so all three selected rows travel. Row 3 does not, so it
    // goes alone and the selection is left out. A negative row means that no row was hit and gives
    // an empty result even when something is selected.
    EXPECT_EQ(DraggedRows(2, {1, 2, 5}), (std::vector<int>{1, 2, 5}));
    EXPECT_EQ(DraggedRows(3, {1, 2, 5}), (std::vector<int>{3}));
    EXPECT_EQ(DraggedRows(0, {}), (std::vector<int>{0}));
    EXPECT_TRUE(DraggedRows(-1, {1}).empty());
}

TEST(PointerRulesTest, TheListsPanelGoesIntoTheSelectedPivotItemInMobileModeAndBackWithoutIt) {
    struct Row {
        PanelPlace place;
        PanelMove expected;
    };
    const Row rows[] = {
        {{true, PanelHome::Container, true, true, true}, PanelMove::IntoPivotItem},
        {{true, PanelHome::PivotItem, true, true, true}, PanelMove::IntoPivotItem},  // another item selected
        {{true, PanelHome::Container, true, true, false}, PanelMove::Stay},          // an item loading unselected
        {{true, PanelHome::Container, true, false, true}, PanelMove::Stay},          // its content takes no children
        {{true, PanelHome::Container, false, true, true}, PanelMove::Stay},          // in neither place
        {{false, PanelHome::PivotItem, true, true, true}, PanelMove::IntoContainer},
        {{false, PanelHome::Container, true, true, true}, PanelMove::Stay},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(MoveItemsPanel(row.place), row.expected)
            << row.place.MobileMode << static_cast<int>(row.place.Current) << row.place.HasParent
            << row.place.PivotItemIsPanel << row.place.IsSelectedPivotItem;
    }
}

}  // namespace
}  // namespace Rivulo::Views::Rules
