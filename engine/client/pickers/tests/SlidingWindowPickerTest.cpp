#include <gtest/gtest.h>

#include "engine/client/pickers/SlidingWindowPicker.h"
#include "engine/client/pickers/tests/PickerTestSupport.h"

using namespace PickerTest;

namespace {

class SlidingWindows : public ::testing::Test {
protected:
    SlidingWindows()
        : inner(std::make_shared<RecordingPicker>()),
          picker(inner, 6, 4),
          have(std::make_shared<BitField>(400)),
          peer(MakePeer(1, 400, clock)) {}

    void Init(TorrentFiles files = {File("a", 0, 399)}) { picker.Initialise(have, files, {}); }

    // The windows handed on by one pick that finds nothing.
    std::vector<std::pair<int, int>> Windows(int start = 0, int end = 400) {
        inner->calls.clear();
        picker.PickPiece(*peer, Range(400, 0, 399), peers, 1, start, end);
        std::vector<std::pair<int, int>> out;
        for (const auto& call : inner->calls) {
            out.emplace_back(call.Start, call.End);
        }
        return out;
    }

    Rivulo::Platform::ManualClock clock;
    std::shared_ptr<RecordingPicker> inner;
    SlidingWindowPicker picker;
    std::shared_ptr<BitField> have;
    std::shared_ptr<PeerId> peer;
    ConnectedPeerList peers;
};

using Spans = std::vector<std::pair<int, int>>;

}  // namespace

TEST_F(SlidingWindows, HighThenMediumThenEverything) {
    Init();
    picker.SetHighPrioritySetStart(100);
    EXPECT_EQ(Windows(), (Spans{{100, 105}, {107, 130}, {0, 400}}));
    EXPECT_EQ(picker.MediumPrioritySetStart(), 107);
    EXPECT_EQ(picker.MediumPrioritySetSize(), 24);
    // Piece 106 belongs to neither window.

    // An answer in the high window ends the pick.
    inner->answer = [](const BitField&, int start, int) { return start == 100; };
    EXPECT_EQ(Windows(), (Spans{{100, 105}}));
    inner->answer = nullptr;

    // A pick whose own window ends before the high window skips it; windows are cut at its end.
    EXPECT_EQ(Windows(0, 50), (Spans{{0, 50}}));
    EXPECT_EQ(Windows(0, 110), (Spans{{100, 105}, {107, 110}, {0, 110}}));

    // Size 0: both windows are empty and the whole range follows.
    picker.SetHighPrioritySetSize(0);
    EXPECT_EQ(Windows(), (Spans{{100, 99}, {101, 100}, {0, 400}}));
    picker.SetMediumToHighRatio(2);
    EXPECT_EQ(picker.MediumToHighRatio(), 2);
}

TEST_F(SlidingWindows, ANewStartLandsOnTheNextMissingPiece) {
    Init();
    for (int i = 100; i < 104; ++i) {
        have->Set(i, true);
    }
    picker.SetHighPrioritySetStart(101);
    EXPECT_EQ(picker.HighPrioritySetStart(), 101);  // as asked, until the loop resolves it
    Windows();
    EXPECT_EQ(picker.HighPrioritySetStart(), 104);

    // Past the last missing piece: the first missing piece from the start.
    for (int i = 300; i < 400; ++i) {
        have->Set(i, true);
    }
    picker.SetHighPrioritySetStart(350);
    EXPECT_EQ(Windows().front(), (std::pair<int, int>{0, 5}));
    have->Set(0, true);
    picker.SetHighPrioritySetStart(350);
    Windows();
    EXPECT_EQ(picker.HighPrioritySetStart(), 1);

    // Complete: -1, and the high window is skipped.
    have->SetAll(true);
    picker.SetHighPrioritySetStart(5);
    auto windows = Windows();
    EXPECT_EQ(picker.HighPrioritySetStart(), -1);
    EXPECT_EQ(windows.front(), (std::pair<int, int>{6, 29}));  // the medium window follows -1 + 6 + 1
}

TEST_F(SlidingWindows, TheWindowSlidesWhenItsFirstPieceIsChecked) {
    Init();
    picker.SetHighPrioritySetStart(10);
    Windows();
    have->Set(12, true);
    picker.OnPieceHashed(std::make_shared<Piece>(12, 16384, 400 * 16384));
    EXPECT_EQ(picker.HighPrioritySetStart(), 10);  // a piece elsewhere in the window
    EXPECT_EQ(inner->hashed, 1);                   // passed on

    have->Set(10, true);
    have->Set(11, true);
    picker.OnPieceHashed(std::make_shared<Piece>(10, 16384, 400 * 16384));
    EXPECT_EQ(picker.HighPrioritySetStart(), 13);  // 11 and 12 are present already

    // The start piece already present moves the window on any check.
    have->Set(13, true);
    picker.OnPieceHashed(std::make_shared<Piece>(200, 16384, 400 * 16384));
    EXPECT_EQ(picker.HighPrioritySetStart(), 14);
}

TEST_F(SlidingWindows, TheFilesPlaceTheFirstWindow) {
    for (int i = 20; i < 25; ++i) {
        have->Set(i, true);
    }
    Init({File("skip", 0, 9, Priority::DoNotDownload), File("watch", 20, 39, Priority::Immediate),
          File("rest", 40, 399, Priority::Normal)});
    EXPECT_EQ(picker.HighPrioritySetStart(), 25);

    SlidingWindowPicker other(inner, 6);
    other.Initialise(have, {File("skip", 0, 9, Priority::DoNotDownload), File("rest", 9, 399)}, {});
    EXPECT_EQ(other.HighPrioritySetStart(), 9);
}

TEST_F(SlidingWindows, BeforeInitialiseTheStartIsKeptAsSet) {
    have->Set(12, true);
    picker.SetHighPrioritySetStart(12);
    EXPECT_EQ(picker.HighPrioritySetStart(), 12);
    Init();
    EXPECT_EQ(picker.HighPrioritySetStart(), 12);
    EXPECT_EQ(Windows().front(), (std::pair<int, int>{12, 17}));
    picker.SetHighPrioritySetSize(3);
    EXPECT_EQ(picker.HighPrioritySetSize(), 3);
    EXPECT_EQ(picker.MediumPrioritySetStart(), 16);
}
