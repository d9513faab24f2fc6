/*
 * Checks that a priority picker splits the candidates by file priority and offers them to the
 * inner picker one group at a time, highest first, until a group yields an answer. The inner
 * picker records each candidate set, so the tests compare the whole sequence of offers. Priorities
 * are changed on the file objects after Initialise, with no further call to the picker, and must
 * still take effect at later picks.
 */
#include <gtest/gtest.h>

#include "engine/client/pickers/PriorityPicker.h"
#include "engine/client/pickers/tests/PickerTestSupport.h"

using namespace PickerTest;

namespace {

class PriorityPickers : public ::testing::Test {
protected:
    // The picker is built from inner, so inner has to stay declared before it: members are
    // initialised in declaration order.
    PriorityPickers() : inner(std::make_shared<RecordingPicker>()), picker(inner) { peer = MakePeer(1, 30, clock); }

    // The fixture keeps its own list of the same file pointers, which lets a test change a
    // priority after the picker was initialised.
    void Init(TorrentFiles files) {
        this->files = std::move(files);
        picker.Initialise(std::make_shared<BitField>(30), this->files, {});
    }

    // The candidate sets handed on by one pick, in order.
    std::vector<std::vector<int>> Offered(const BitField& candidates) {
        // Earlier calls are dropped, so the result holds the offers of this pick alone.
        inner->calls.clear();
        picker.PickPiece(*peer, candidates, peers, 1, 0, 30);
        std::vector<std::vector<int>> out;
        for (const auto& call : inner->calls) {
            out.push_back(call.Candidates);
        }
        return out;
    }

    Rivulo::Platform::ManualClock clock;
    std::shared_ptr<RecordingPicker> inner;
    PriorityPicker picker;
    std::shared_ptr<PeerId> peer;
    ConnectedPeerList peers;
    TorrentFiles files;
};

// Both ends are included: Span(0, 9) gives ten numbers.
std::vector<int> Span(int first, int last) {
    std::vector<int> out;
    for (int i = first; i <= last; ++i) {
        out.push_back(i);
    }
    return out;
}

}  // namespace

TEST_F(PriorityPickers, HigherGroupsComeFirst) {
    // Pieces 0-9 High, 10-19 Normal, 20-29 High; the Normal file shares piece 10 with nothing.
    Init({File("a", 0, 9, Priority::High), File("b", 10, 19, Priority::Normal), File("c", 20, 29, Priority::High)});
    std::vector<int> high = Span(0, 9);
    // The two High files are not adjacent, yet their pieces must arrive as one set and not as two
    // offers.
    for (int i : Span(20, 29)) {
        high.push_back(i);
    }
    EXPECT_EQ(Offered(Range(30, 0, 29)), (std::vector<std::vector<int>>{high, Span(10, 19)}));
    // The Normal group is offered only when nothing in the High group was taken.
    inner->answer = [](const BitField&, int, int) { return true; };
    EXPECT_EQ(Offered(Range(30, 0, 29)), (std::vector<std::vector<int>>{high}));
    // A group with no candidate is skipped.
    inner->answer = nullptr;
    // Candidates 12 to 15 lie in the Normal file, so the High group is empty and exactly one offer
    // is expected.
    EXPECT_EQ(Offered(Range(30, 12, 15)), (std::vector<std::vector<int>>{Span(12, 15)}));
}

TEST_F(PriorityPickers, DoNotDownloadPiecesAreNeverOfferedUnlessShared) {
    // b is not wanted but shares piece 10 with a and piece 20 with c.
    Init({File("a", 0, 10), File("b", 10, 20, Priority::DoNotDownload), File("c", 20, 29)});
    std::vector<int> wanted = Span(0, 10);
    for (int i : Span(20, 29)) {
        // Pieces 0 to 10 and 20 to 29 are wanted; 11 to 19 belong to b alone and drop out.
        wanted.push_back(i);
    }
    EXPECT_EQ(Offered(Range(30, 0, 29)), (std::vector<std::vector<int>>{wanted}));
    // Of candidates 10 to 20, the two shared edge pieces survive and are enough to ask the inner
    // picker; 11 to 19 leave nothing.
    EXPECT_TRUE(picker.IsInteresting(Range(30, 10, 20)));
    EXPECT_EQ(inner->interesting.back(), (std::vector<int>{10, 20}));
    EXPECT_FALSE(picker.IsInteresting(Range(30, 11, 19)));

    // Every file DoNotDownload: nothing, and not interesting.
    for (auto& file : files) {
        file->SetPriority(Priority::DoNotDownload);
    }
    EXPECT_TRUE(Offered(Range(30, 0, 29)).empty());
    EXPECT_FALSE(picker.IsInteresting(Range(30, 0, 29)));
}

TEST_F(PriorityPickers, EqualPrioritiesPassTheCandidatesUntouched) {
    Init({File("a", 0, 14, Priority::Low), File("b", 15, 29, Priority::Low)});
    BitField candidates = Bits(30, {3, 17});
    picker.PickPiece(*peer, candidates, peers, 1, 0, 30);
    ASSERT_EQ(inner->calls.size(), 1u);
    EXPECT_EQ(inner->calls[0].Candidates, (std::vector<int>{3, 17}));

    // One file: only DoNotDownload stops it.
    Init({File("only", 0, 29, Priority::Highest)});
    EXPECT_EQ(Offered(Bits(30, {5})), (std::vector<std::vector<int>>{{5}}));
    files[0]->SetPriority(Priority::DoNotDownload);
    EXPECT_TRUE(Offered(Bits(30, {5})).empty());
    EXPECT_TRUE(Offered(BitField(30)).empty());
}

TEST_F(PriorityPickers, APriorityChangeCountsAtTheNextPick) {
    Init({File("a", 0, 14), File("b", 15, 29)});
    EXPECT_EQ(Offered(Bits(30, {3, 17})), (std::vector<std::vector<int>>{{3, 17}}));
    files[1]->SetPriority(Priority::High);
    // Raising b splits what was one set of {3, 17} into two offers, with 17 first.
    EXPECT_EQ(Offered(Bits(30, {3, 17})), (std::vector<std::vector<int>>{{17}, {3}}));
    files[1]->SetPriority(Priority::DoNotDownload);
    EXPECT_EQ(Offered(Bits(30, {3, 17})), (std::vector<std::vector<int>>{{3}}));
    EXPECT_FALSE(picker.IsInteresting(Bits(30, {17})));
}

TEST_F(PriorityPickers, ManyFilesNoticeAChangeWithinABoundedNumberOfPicks) {
    // 600 one-piece files; a change to the last one is seen within ceil(600 / 256) picks.
    const int count = 600;
    TorrentFiles many;
    for (int i = 0; i < count; ++i) {
        many.push_back(File("f" + std::to_string(i), i, i));
    }
    auto deep = std::make_shared<RecordingPicker>();
    PriorityPicker big(deep);
    big.Initialise(std::make_shared<BitField>(count), many, {});
    // One candidate is the changed file's piece 599, the other belongs to an unchanged file. Until
    // the change is noticed both share one set; afterwards 599 comes first on its own.
    BitField candidates = Bits(count, {0, count - 1});
    many.back()->SetPriority(Priority::Immediate);
    int picks = 0;
    bool seen = false;
    // The cap of ten ends the loop even if the change is never noticed; the check on seen then
    // fails.
    while (!seen && picks < 10) {
        deep->calls.clear();
        big.PickPiece(*peer, candidates, peers, 1, 0, count);
        ++picks;
        seen = !deep->calls.empty() && deep->calls[0].Candidates == std::vector<int>{count - 1};
    }
    EXPECT_TRUE(seen);
    // At 256 files a pick, the checks reach 256, 512 and then all 600, so the last file is covered
    // by the third pick.
    EXPECT_LE(picks, 3);
}
