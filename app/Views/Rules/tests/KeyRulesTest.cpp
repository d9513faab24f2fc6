/*
 * Pins down which action a key press or an extra mouse button leads to in the frame, the shell,
 * the list page and the info page. Each decision is a plain function call: input and a small state
 * go in, an action comes out, and no window is needed. The larger tests walk a table with
 * EXPECT_EQ, so a failing row prints its key's number and the later rows still run. The page
 * functions also return a consumed flag, which decides whether a key such as Back is left for the
 * frame to act on.
 */
#include <gtest/gtest.h>

#include "app/Views/Rules/KeyRules.h"

namespace Rivulo::Views::Rules {
namespace {

constexpr Modifiers None{};
// The three flags are positional: Alt, then Shift, then Ctrl. They are all bools, so reordering
// them in Modifiers would still compile and would silently turn these constants into other key
// combinations.
constexpr Modifiers Ctrl{false, false, true};
constexpr Modifiers CtrlShift{false, true, true};
constexpr Modifiers Shift{false, true, false};
constexpr Modifiers Alt{true, false, false};

TEST(FrameKeyRulesTest, BackNeedsABackEntryArrowsMoveFocusAndModifiersTextBoxesAndPagesStopIt) {
    struct Row {
        Key key;
        Modifiers modifiers;
        // The state's flags are, in order: the key came from a text box, the page already handled
        // it, and the back stack has an entry. The two blocking rows keep the back entry true, so
        // the None they expect can come only from the flag under test.
        FrameKeyState state;
        FrameKeyAction expected;
    };
    const Row rows[] = {
        {Key::Back, None, {false, false, true}, FrameKeyAction::GoBack},
        {Key::GoBack, None, {false, false, true}, FrameKeyAction::GoBack},
        {Key::Back, None, {false, false, false}, FrameKeyAction::None},  // empty back stack: unhandled
        {Key::Left, None, {}, FrameKeyAction::MoveFocusLeft},
        {Key::Up, None, {}, FrameKeyAction::MoveFocusUp},
        {Key::Right, None, {}, FrameKeyAction::MoveFocusRight},
        {Key::Down, None, {}, FrameKeyAction::MoveFocusDown},
        {Key::Left, Shift, {}, FrameKeyAction::None},
        {Key::Left, Ctrl, {}, FrameKeyAction::None},
        {Key::Left, Alt, {}, FrameKeyAction::None},
        {Key::Back, None, {true, false, true}, FrameKeyAction::None},   // typed into a text box
        {Key::Back, None, {false, true, true}, FrameKeyAction::None},   // the page took it
        {Key::Escape, None, {false, false, true}, FrameKeyAction::None},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(FrameKeyDown(row.key, row.modifiers, row.state), row.expected) << static_cast<int>(row.key);
    }
}

// The first two arguments say which extra button is down. Back also needs the third argument and
// forward the fourth: the last two calls clear just that one and get None. Both buttons together
// cancel out, even though each direction would be possible alone.
TEST(FrameKeyRulesTest, TheMouseExtraButtonsGoBackAndForwardAloneOnly) {
    EXPECT_EQ(PointerPressed(true, false, true, true), PointerAction::GoBack);
    EXPECT_EQ(PointerPressed(false, true, true, true), PointerAction::GoForward);
    EXPECT_EQ(PointerPressed(true, true, true, true), PointerAction::None);
    EXPECT_EQ(PointerPressed(false, false, true, true), PointerAction::None);
    EXPECT_EQ(PointerPressed(true, false, false, true), PointerAction::None);
    EXPECT_EQ(PointerPressed(false, true, true, false), PointerAction::None);
}

TEST(ShellKeyRulesTest, ControlOpensDialogsPlainBackKeysClosePanelsOtherModifiersNothing) {
    struct Row {
        Key key;
        Modifiers modifiers;
        bool fromTextBox;
        // A text box suppresses the shortcut itself: Ctrl+L opens the link dialog from elsewhere
        // but gives None when typed into a box. The modifier match is exact, so a superset such as
        // Ctrl+Shift+F does not count as Ctrl+F.
        ShellKeyAction expected;
    };
    const Row rows[] = {
        {Key::F, Ctrl, false, ShellKeyAction::OpenSearchDialog},
        {Key::L, Ctrl, false, ShellKeyAction::OpenAddLinkDialog},
        {Key::O, Ctrl, false, ShellKeyAction::AddTorrent},
        {Key::A, Ctrl, false, ShellKeyAction::None},
        {Key::F, CtrlShift, false, ShellKeyAction::None},  // Ctrl+Shift+F does nothing
        {Key::L, Alt, false, ShellKeyAction::None},
        {Key::Back, None, false, ShellKeyAction::ClosePanels},
        {Key::Escape, None, false, ShellKeyAction::ClosePanels},
        {Key::GoBack, None, false, ShellKeyAction::ClosePanels},
        {Key::Escape, Shift, false, ShellKeyAction::None},
        {Key::L, Ctrl, true, ShellKeyAction::None},
        {Key::Delete, None, false, ShellKeyAction::None},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ShellKeyDown(row.key, row.modifiers, row.fromTextBox), row.expected) << static_cast<int>(row.key);
    }
}

TEST(ShellKeyRulesTest, ClosePanelsClosesAnOpenSubPaneFromTheKeyboardOrInMobileMode) {
    using M = SplitViewDisplayMode;
    // The arguments are keyboard request, mobile mode, sub-pane open and display mode. An open
    // sub-pane closes when either of the first two is true; with no open sub-pane the outcome
    // stays default. The optional second field is set in the mobile rows, true for Overlay and
    // false for CompactOverlay, and stays empty on the desktop.
    EXPECT_EQ(ClosePanelsIfNeeded(false, false, true, M::Inline), ClosePanelsOutcome{});
    EXPECT_EQ(ClosePanelsIfNeeded(true, false, false, M::Inline), ClosePanelsOutcome{});  // Escape: unhandled
    EXPECT_EQ(ClosePanelsIfNeeded(true, false, true, M::Inline), (ClosePanelsOutcome{true, std::nullopt}));
    EXPECT_EQ(ClosePanelsIfNeeded(false, true, true, M::Overlay), (ClosePanelsOutcome{true, true}));
    EXPECT_EQ(ClosePanelsIfNeeded(false, true, true, M::CompactOverlay), (ClosePanelsOutcome{true, false}));
    EXPECT_EQ(ClosePanelsIfNeeded(true, true, false, M::Overlay), ClosePanelsOutcome{});
}

TEST(ShellKeyRulesTest, TheSubPaneIs308WideOnTheDesktopAndFillsThePageInMobileMode) {
    using M = SplitViewDisplayMode;
    // The desktop length ignores the page width, so a 200 wide page still gets 308. In mobile mode
    // CompactOverlay leaves room for the 48 wide strip, 400 - 48 = 352, while Overlay takes the
    // full 400. A result that is not positive, such as 40 - 48 = -8 or a page width of 0, yields
    // nullopt instead of a length.
    EXPECT_EQ(SubPaneOpenLength(false, 1200, M::Inline, 48), 308);
    EXPECT_EQ(SubPaneOpenLength(false, 200, M::CompactOverlay, 48), 308);
    EXPECT_EQ(SubPaneOpenLength(true, 400, M::CompactOverlay, 48), 352);
    EXPECT_EQ(SubPaneOpenLength(true, 400, M::Overlay, 48), 400);
    EXPECT_EQ(SubPaneOpenLength(true, 40, M::CompactOverlay, 48), std::nullopt);
    EXPECT_EQ(SubPaneOpenLength(true, 0, M::Overlay, 48), std::nullopt);
}

TEST(ListKeyRulesTest, EveryRowOfTheListPageTable) {
    using A = ListKeyAction;
    struct Row {
        Key key;
        Modifiers modifiers;
        ListKeyState state;
        // The bool beside the action is the consumed flag. Start, pause and stop act but report
        // false, whereas selection changes and Remove report true, so a row must check both
        // halves.
        KeyOutcome<A> expected;
    };
    // The leading values are the text box flag, the selected count and the total count. Ctrl+A
    // compares the two counts: 0 of 3 selects all, 3 of 3 clears. Ctrl+S, Ctrl+P and Ctrl+Shift+S
    // use the selected count to choose between the selection and the whole list.
    const ListKeyState none{false, 0, 3, false, false};
    const ListKeyState some{false, 1, 3, true, false};
    const ListKeyState all{false, 3, 3, true, false};
    const ListKeyState empty{false, 0, 0, false, true};
    const Row rows[] = {
        {Key::A, Ctrl, none, {A::SelectAll, true}},
        {Key::A, Ctrl, all, {A::ClearSelection, true}},  // the second Ctrl+A clears
        {Key::S, Ctrl, some, {A::Start, false}},
        {Key::S, Ctrl, none, {A::StartAll, false}},
        {Key::P, Ctrl, some, {A::Pause, false}},
        {Key::P, Ctrl, none, {A::PauseAll, false}},
        {Key::S, CtrlShift, some, {A::Stop, false}},
        {Key::S, CtrlShift, none, {A::StopAll, false}},
        {Key::Escape, None, some, {A::LeaveSelection, true}},
        {Key::Escape, None, none, {A::None, false}},
        {Key::Delete, None, none, {A::Remove, true}},
        {Key::GamepadY, None, none, {A::ToggleSelectionMode, true}},
        {Key::GamepadY, None, empty, {A::None, false}},
        {Key::GamepadView, None, empty, {A::ToggleNavigation, true}},
        {Key::A, Alt, none, {A::None, false}},
        {Key::Delete, Shift, some, {A::None, false}},
        {Key::P, CtrlShift, some, {A::None, false}},
        {Key::A, Ctrl, {true, 0, 3, false, false}, {A::None, false}},  // typed into a text box
    };
    for (const Row& row : rows) {
        EXPECT_EQ(MainPageKeyDown(row.key, row.modifiers, row.state), row.expected) << static_cast<int>(row.key);
    }
}

TEST(InfoKeyRulesTest, EveryRowOfTheInfoPageTable) {
    using A = InfoKeyAction;
    struct Row {
        Key key;
        Modifiers modifiers;
        InfoKeyState state;
        KeyOutcome<A> expected;
    };
    // The second flag tells the files panel from the peers panel, the two numbers are selected and
    // total files, and the last flag marks an active filter. Back clears a filter and is consumed;
    // without one it comes back unconsumed, and FrameKeyDown can then navigate. A consumed key
    // reaches that function as its second state flag, which makes it return None, so one press
    // never does both.
    const InfoKeyState files{false, true, 1, 4, true, true, false};
    const InfoKeyState allFiles{false, true, 4, 4, true, true, false};
    const InfoKeyState peers{false, false, 0, 4, false, false, false};
    const InfoKeyState filtered{false, true, 0, 4, false, false, true};
    const InfoKeyState plain{false, true, 0, 4, false, false, false};
    const Row rows[] = {
        {Key::A, Ctrl, files, {A::SelectAll, true}},
        {Key::A, Ctrl, allFiles, {A::ClearSelection, true}},
        {Key::A, Ctrl, peers, {A::None, true}},  // consumed in the peers panel
        {Key::C, Ctrl, files, {A::Copy, true}},
        {Key::C, Ctrl, plain, {A::None, false}},
        {Key::P, Ctrl, plain, {A::Pause, false}},
        {Key::S, Ctrl, plain, {A::Start, false}},
        {Key::S, CtrlShift, plain, {A::Stop, false}},
        {Key::C, CtrlShift, files, {A::None, false}},
        {Key::Escape, None, files, {A::LeaveSelection, true}},
        {Key::Escape, None, filtered, {A::ClearFilter, true}},
        {Key::Escape, None, plain, {A::None, false}},
        {Key::Back, None, filtered, {A::ClearFilter, true}},
        {Key::Back, None, plain, {A::None, false}},  // the frame goes back
        {Key::GoBack, None, filtered, {A::ClearFilter, true}},
        {Key::GamepadY, None, plain, {A::ToggleSelectionMode, true}},
        {Key::GamepadY, None, peers, {A::None, false}},
        {Key::GamepadView, None, peers, {A::ToggleNavigation, true}},
        {Key::Escape, Shift, files, {A::None, false}},
        {Key::A, Ctrl, {true, true, 0, 4, false, false, false}, {A::None, false}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(InfoPageKeyDown(row.key, row.modifiers, row.state), row.expected) << static_cast<int>(row.key);
    }
}

}  // namespace
}  // namespace Rivulo::Views::Rules
