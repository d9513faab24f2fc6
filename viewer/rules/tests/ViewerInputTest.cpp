/*
 * Checks how keys and the mouse wheel become actions in the viewer. DoKeyDown and DoKeyUp take a
 * key with a snapshot of the viewer's state and return a KeyDecision: an action, whether the key
 * is used up, and a direction for moving the focus. OnEscape picks the one thing a press closes,
 * and the wheel functions change the volume or seek. None of them performs the action, so the
 * tests compare returned values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "viewer/rules/ViewerInput.h"

using namespace Orvel::UI::Viewer::Rules;

namespace {

// The base states below set just the fields that matter to them and leave the rest at the defaults
// of ViewerKeyState.
ViewerKeyState Video() {
    ViewerKeyState s;
    s.HasSelectedItem = true;
    s.IsNotAudioOrVideo = false;
    s.IsPlayerViewer = true;
    return s;
}
ViewerKeyState Picture() {
    ViewerKeyState s;
    s.HasSelectedItem = true;
    s.IsNotAudioOrVideo = true;
    s.IsImageItem = true;
    return s;
}
ViewerKeyState Document() {
    ViewerKeyState s;
    s.HasSelectedItem = true;
    s.IsDoc = true;
    return s;
}
// Takes the state by value, so the caller's copy keeps its overlay hidden.
ViewerKeyState WithInfo(ViewerKeyState s) {
    s.IsInfoVisible = true;
    return s;
}

constexpr KeyModifiers None{};
// The flags stand in the order Ctrl, Alt, Shift.
constexpr KeyModifiers Ctrl{true, false, false};
constexpr KeyModifiers Alt{false, true, false};
constexpr KeyModifiers Shift{false, false, true};
constexpr KeyModifiers CtrlShift{true, false, true};

TEST(ViewerInput, KeyDownTable) {
    struct Case {
        std::string name;
        ViewerKey key;
        KeyModifiers modifiers;
        bool repeat;
        ViewerKeyState state;
        KeyDecision want;
    };
    // Each variation changes one field of the video state, so a different decision can come from
    // that field alone.
    ViewerKeyState textField = Video();
    textField.FromTextInput = true;
    ViewerKeyState noItem = Video();
    noItem.HasSelectedItem = false;
    ViewerKeyState playlistOpen = Video();
    playlistOpen.IsPlaylistPopupOpen = true;
    ViewerKeyState audioList = Video();  // an audio item is no "not audio or video" item either
    // An empty last column is the default decision, with no action. The second value is separate
    // from the action: Ctrl+P acts with false, while a held Space does nothing with true. Holding
    // Right goes on seeking, but holding Space must not flip playback on and off. The same arrow
    // changes meaning with the state: on a video Right seeks, on a picture it steps to the next
    // item, with Ctrl it steps on a video too, and with the overlay shown it moves the focus. In a
    // document the arrows are left alone, overlay or not.
    const std::vector<Case> cases{
        {"text field", ViewerKey::Space, None, false, textField, {}},
        {"no item", ViewerKey::Right, None, false, noItem, {}},
        {"video Right seeks", ViewerKey::Right, None, false, Video(), {KeyAction::Forward, true}},
        {"video Left rewinds", ViewerKey::Left, None, false, Video(), {KeyAction::Rewind, true}},
        {"picture Right steps", ViewerKey::Right, None, false, Picture(), {KeyAction::SelectNext, true}},
        {"picture Left steps", ViewerKey::Left, None, false, Picture(), {KeyAction::SelectPrevious, true}},
        {"Ctrl+Right on video steps", ViewerKey::Right, Ctrl, false, Video(), {KeyAction::SelectNext, true}},
        {"held Right seeks again", ViewerKey::Right, None, true, Video(), {KeyAction::Forward, true}},
        {"held Space is swallowed", ViewerKey::Space, None, true, Video(), {KeyAction::None, true}},
        {"Space toggles", ViewerKey::Space, None, false, Video(), {KeyAction::TogglePlay, true}},
        {"Space over the playlist", ViewerKey::Space, None, false, playlistOpen, {}},
        {"Space on a picture", ViewerKey::Space, None, false, Picture(), {}},
        {"Ctrl+P picture prints it", ViewerKey::P, Ctrl, false, Picture(), {KeyAction::PrintImage, false}},
        {"Ctrl+P document prints it", ViewerKey::P, Ctrl, false, Document(), {KeyAction::PrintDocument, false}},
        {"Ctrl+P media toggles", ViewerKey::P, Ctrl, false, Video(), {KeyAction::TogglePlay, false}},
        {"Ctrl+Shift+P nothing", ViewerKey::P, CtrlShift, false, Video(), {}},
        {"Ctrl+B previous", ViewerKey::B, Ctrl, false, Video(), {KeyAction::SelectPrevious, false}},
        {"Ctrl+F next", ViewerKey::F, Ctrl, false, Picture(), {KeyAction::SelectNext, false}},
        {"Ctrl+F in a document", ViewerKey::F, Ctrl, false, Document(), {}},
        {"Escape", ViewerKey::Escape, None, false, Video(), {KeyAction::Escape, true}},
        {"Back", ViewerKey::Back, None, false, Picture(), {KeyAction::Escape, true}},
        {"GoBack", ViewerKey::GoBack, None, false, Document(), {KeyAction::Escape, true}},
        {"Alt+Enter full screen only", ViewerKey::Enter, Alt, false, Video(), {KeyAction::ToggleFullScreen, false}},
        {"Enter toggles the overlay", ViewerKey::Enter, None, false, Video(), {KeyAction::ToggleInfo, true}},
        {"Enter in a document", ViewerKey::Enter, None, false, Document(), {}},
        {"gamepad View", ViewerKey::GamepadView, None, false, Picture(), {KeyAction::ToggleInfo, true}},
        {"Shift+Enter", ViewerKey::Enter, Shift, false, Video(), {}},
        {"Up, overlay shown", ViewerKey::Up, None, false, WithInfo(Video()), {KeyAction::MoveFocus, true, FocusDirection::Up}},
        {"Right, overlay shown", ViewerKey::Right, None, false, WithInfo(Video()),
         {KeyAction::MoveFocus, true, FocusDirection::Right}},
        {"D-pad left, overlay shown", ViewerKey::GamepadDPadLeft, None, false, WithInfo(audioList),
         {KeyAction::MoveFocus, true, FocusDirection::Left}},
        {"Up, overlay hidden", ViewerKey::Up, None, false, Video(), {}},
        {"arrows in a document", ViewerKey::Right, None, false, Document(), {}},
        {"arrows in a document with the overlay", ViewerKey::Left, None, false, WithInfo(Document()), {}},
        {"other key", ViewerKey::Other, None, false, WithInfo(Video()), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DoKeyDown(c.key, c.modifiers, c.repeat, c.state), c.want) << c.name;
    }
}

TEST(ViewerInput, KeyUpAndDirections) {
    // Delete acts when the key is released. With the second argument true nothing is deleted, yet
    // the key still counts as used up.
    EXPECT_EQ(DoKeyUp(ViewerKey::Delete, false), (KeyDecision{KeyAction::Delete, false}));
    EXPECT_EQ(DoKeyUp(ViewerKey::Delete, true), (KeyDecision{KeyAction::None, true}));
    EXPECT_EQ(DoKeyUp(ViewerKey::Space, false), KeyDecision{});
    struct Case { ViewerKey key; FocusDirection direction; };
    // Navigation keys, the thumbstick and the D-pad all map to the same four directions, and a key
    // without one gives None.
    for (const Case& c : std::vector<Case>{{ViewerKey::NavigationDown, FocusDirection::Down},
                                           {ViewerKey::GamepadLeftThumbstickRight, FocusDirection::Right},
                                           {ViewerKey::GamepadLeftThumbstickLeft, FocusDirection::Left},
                                           {ViewerKey::GamepadDPadUp, FocusDirection::Up},
                                           {ViewerKey::Space, FocusDirection::None}}) {
        EXPECT_EQ(FocusDirectionOf(c.key), c.direction) << static_cast<int>(c.key);
    }
}

TEST(ViewerInput, EscapeOrder) {
    struct Case { std::string name; EscapeState state; EscapeAction want; };
    // Each press undoes one layer, the first that applies: playlist, overlay, mini mode, then full
    // screen. The third and fourth flags together make the exception: for audio with the new bar
    // the overlay is skipped, so the same press leaves mini mode. In the last row no layer is
    // open, and full screen is what remains.
    for (const Case& c : std::vector<Case>{
             {"playlist first", {true, true, true, false, true}, EscapeAction::ClosePlaylist},
             {"then the overlay", {false, true, true, false, true}, EscapeAction::HideInfo},
             {"audio, new bar: overlay stays", {false, true, false, true, true}, EscapeAction::ExitMiniMode},
             {"audio, old bar", {false, true, true, true, false}, EscapeAction::HideInfo},
             {"then mini mode", {false, false, true, false, true}, EscapeAction::ExitMiniMode},
             {"then full screen", {false, false, true, false, false}, EscapeAction::ExitFullScreen}}) {
        EXPECT_EQ(OnEscape(c.state), c.want) << c.name;
    }
}

TEST(ViewerInput, Wheel) {
    struct Case { bool item, notMedia; double volume, delta; std::optional<double> want; };
    // A delta of 120 is a change of 0.1, so 240 takes 0.5 to 0.7. The result is held within 0 and
    // 1: 0.95 + 0.1 stops at 1.0. A delta of 0 returns the volume as it is, while an empty result
    // means the wheel has no volume to change, with no item or one that is not media.
    for (const Case& c : std::vector<Case>{{true, false, 0.95, 120, 1.0},
                                           {true, false, 0.05, -120, 0.0},
                                           {true, false, 0.5, 240, 0.7},
                                           {true, false, 0.5, 0, 0.5},
                                           {false, false, 0.5, 120, std::nullopt},
                                           {true, true, 0.5, 120, std::nullopt}}) {
        const auto got = VolumeByWheel(c.item, c.notMedia, c.volume, c.delta);
        // Both optionals must agree before either is read; the assertion ends the test if they do
        // not.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.volume << " " << c.delta;
        // The sums are not exact in binary, hence the small tolerance.
        if (got) { EXPECT_NEAR(*got, *c.want, 1e-12); }
    }
    EXPECT_EQ(SeekByWheel(true, false, 120), (KeyDecision{KeyAction::Forward, true}));
    // The sign alone decides: -1 rewinds just as a full notch would.
    EXPECT_EQ(SeekByWheel(true, false, -1), (KeyDecision{KeyAction::Rewind, true}));
    // No movement gives no action but still uses up the event, unlike the two cases below, where
    // there is nothing to seek in.
    EXPECT_EQ(SeekByWheel(true, false, 0), (KeyDecision{KeyAction::None, true}));
    EXPECT_EQ(SeekByWheel(true, true, 120), KeyDecision{});
    EXPECT_EQ(SeekByWheel(false, false, 120), KeyDecision{});
}

}  // namespace
