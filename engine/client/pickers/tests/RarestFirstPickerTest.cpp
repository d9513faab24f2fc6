/*
 * Checks two pickers that reorder the search before handing it on. The rarest-first picker narrows
 * the candidates peer by peer and offers the narrowest class first; the randomised picker cuts the
 * window at a random midpoint and tries the later part before the earlier one. Both stop at the
 * first answer and pass multi-block picks straight on. The first is also compared with a plain
 * reference model on random fields, and both use fixed seeds where randomness is involved.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "engine/client/pickers/RandomisedPicker.h"
#include "engine/client/pickers/RarestFirstPicker.h"
#include "engine/client/pickers/tests/PickerTestSupport.h"

using namespace PickerTest;

namespace {

std::vector<std::vector<int>> Offered(const RecordingPicker& inner) {
    std::vector<std::vector<int>> out;
    for (const auto& call : inner.calls) {
        out.push_back(call.Candidates);
    }
    return out;
}

std::vector<int> Span(int first, int last) {
    std::vector<int> out;
    for (int i = first; i <= last; ++i) {
        out.push_back(i);
    }
    return out;
}

// The classes as the rarity rule defines them, built the plain way: a full copy per peer.
std::vector<std::vector<int>> ReferenceClasses(const BitField& candidates, const ConnectedPeerList& peers) {
    // The bottom of the stack is the full candidate set, and each level above it is a subset of
    // the one below. For candidates 0-9 with peers holding 0-4 and then 0-9, the levels are 0-9
    // and 5-9; the second peer would empty the next one, so building stops.
    std::vector<BitField> stack{candidates};
    for (const auto& peer : peers) {
        const auto& has = peer->BitField();
        // A peer with every piece would empty any class at once and says nothing about rarity, so
        // it is skipped and does not end the loop.
        if (has->AllTrue()) {
            continue;
        }
        BitField next = stack.back();
        next.NAnd(*has);
        // The first empty class ends the building, so peers later in the list have no influence;
        // this makes the order of the list matter.
        if (next.AllFalse()) {
            break;
        }
        stack.push_back(next);
    }
    std::vector<std::vector<int>> out;
    // Read from the top down, so the narrowest class comes first and the full set last.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        out.push_back(SetBits(*it));
    }
    return out;
}

}  // namespace

TEST(RarestFirstPickers, ClassesFollowTheListOrder) {
    Rivulo::Platform::ManualClock clock;
    auto a = MakePeer(1, 20, clock);
    auto b = MakePeer(2, 20, clock);
    auto c = MakePeer(3, 20, clock);
    auto d = MakePeer(4, 20, clock);
    *a->BitField() = Range(20, 0, 9);
    b->BitField()->SetAll(true);  // a seeder
    *c->BitField() = Range(20, 0, 9);
    *d->BitField() = Range(20, 0, 4);

    auto inner = std::make_shared<RecordingPicker>();
    RarestFirstPicker picker(inner);
    picker.Initialise(std::make_shared<BitField>(20), {}, {});

    // A has every candidate of C: the next class is empty at once; only the full set is offered.
    ConnectedPeerList list{a, b, c, d};
    picker.PickPiece(*c, *c->BitField(), list, 1, 0, 20);
    EXPECT_EQ(Offered(*inner), (std::vector<std::vector<int>>{Span(0, 9)}));

    // D leaves 5-9; C itself then empties the next class: 5-9 first, then 0-9.
    inner->calls.clear();
    ConnectedPeerList other{d, c, a};
    picker.PickPiece(*c, *c->BitField(), other, 1, 0, 20);
    EXPECT_EQ(Offered(*inner), (std::vector<std::vector<int>>{Span(5, 9), Span(0, 9)}));

    // The narrowest class that gives an answer ends the pick.
    inner->calls.clear();
    inner->answer = [](const BitField&, int, int) { return true; };
    auto bundle = picker.PickPiece(*c, *c->BitField(), other, 1, 0, 20);
    // Piece 5 is the lowest of class 5-9; had the full set been offered first, the answer would
    // have been piece 0.
    EXPECT_EQ(Requests(bundle), (std::vector<std::pair<int, int>>{{5, 0}}));
    EXPECT_EQ(inner->calls.size(), 1u);

    // A multi-block pick bypasses the classes.
    inner->calls.clear();
    picker.PickPiece(*c, *c->BitField(), other, 4, 0, 20);
    EXPECT_EQ(Offered(*inner), (std::vector<std::vector<int>>{Span(0, 9)}));
    // The inner picker would still accept a call, so null shows that an empty candidate set is
    // turned away beforehand.
    EXPECT_EQ(picker.PickPiece(*c, BitField(20), other, 1, 0, 20), nullptr);
}

TEST(RarestFirstPickers, LargeAndSmallClassesMatchThePlainRule) {
    // Fields of 4000 pieces: classes above 125 pieces are fields, smaller ones lists.
    Rivulo::Platform::ManualClock clock;
    // The fixed seed and the plain remainders give the same fields on every run, so a failing
    // round can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        const int length = 4000;
        ConnectedPeerList list;
        // Between 3 and 16 peers.
        const int peerCount = 3 + static_cast<int>(random() % 14);
        for (int p = 0; p < peerCount; ++p) {
            auto peer = MakePeer(10 + p, length, clock);
            const unsigned density = 30 + random() % 60;  // percent
            for (int i = 0; i < length; ++i) {
                peer->BitField()->Set(i, random() % 100 < density);
            }
            // About one peer in eight becomes a seeder, so the skipping of full peers is tested as
            // well.
            if (random() % 8 == 0) {
                peer->BitField()->SetAll(true);
            }
            list.Add(peer);
        }
        // The requester is itself in the list and the candidates are a subset of its pieces, so
        // unless it is a seeder, the classes end at its position at the latest.
        auto requester = list[static_cast<size_t>(random() % list.size())];
        BitField candidates = *requester->BitField();
        for (int i = 0; i < length; ++i) {
            if (random() % 4 == 0) {
                candidates.Set(i, false);  // pieces the client has
            }
        }
        if (candidates.AllFalse()) {
            continue;
        }
        auto inner = std::make_shared<RecordingPicker>();
        RarestFirstPicker picker(inner);
        picker.Initialise(std::make_shared<BitField>(length), {}, {});
        picker.PickPiece(*requester, candidates, list, 1, 0, length);
        // Contents and order must both match the reference, whichever way a class is stored inside
        // the picker.
        EXPECT_EQ(Offered(*inner), ReferenceClasses(candidates, list)) << "round " << round;
        // Again, with the fields reused.
        inner->calls.clear();
        // Bits left over from the first pick in a reused field would show up here as a wrong
        // class.
        picker.PickPiece(*requester, candidates, list, 1, 0, length);
        EXPECT_EQ(Offered(*inner), ReferenceClasses(candidates, list)) << "round " << round << " again";
        // Two picks together may own no more fields than there are peers, so storage is bounded by
        // the list and does not grow with each pick.
        EXPECT_LE(picker.OwnedFields(), static_cast<size_t>(peerCount));
    }
}

TEST(RandomisedPickers, StartAtARandomPieceOfTheWindow) {
    Rivulo::Platform::ManualClock clock;
    auto peer = MakePeer(1, 100, clock);
    ConnectedPeerList peers;
    auto inner = std::make_shared<RecordingPicker>();
    RandomisedPicker picker(inner, 1234);
    std::set<int> midpoints;
    for (int i = 0; i < 200; ++i) {
        inner->calls.clear();
        picker.PickPiece(*peer, Range(100, 0, 99), peers, 1, 20, 60);
        // Nothing taken: the part from the midpoint, then the part before it.
        ASSERT_EQ(inner->calls.size(), 2u);
        const int mid = inner->calls[0].Start;
        EXPECT_GE(mid, 20);
        EXPECT_LT(mid, 60);
        EXPECT_EQ(inner->calls[0].End, 60);
        EXPECT_EQ(inner->calls[1].Start, 20);
        // The second part ends where the first began, so together they cover 20 to 60 with no gap
        // and no overlap.
        EXPECT_EQ(inner->calls[1].End, mid);
        midpoints.insert(mid);
    }
    // The window has 40 possible midpoints; more than 20 different ones in 200 picks rules out a
    // fixed or barely moving start.
    EXPECT_GT(midpoints.size(), 20u);

    // The same seed gives the same midpoints.
    auto first = std::make_shared<RecordingPicker>();
    auto second = std::make_shared<RecordingPicker>();
    // Each picker has its own generator state, so using them in turn must not disturb either
    // sequence.
    RandomisedPicker one(first, 99);
    RandomisedPicker two(second, 99);
    for (int i = 0; i < 10; ++i) {
        one.PickPiece(*peer, Range(100, 0, 99), peers, 1, 0, 100);
        two.PickPiece(*peer, Range(100, 0, 99), peers, 1, 0, 100);
    }
    ASSERT_EQ(first->calls.size(), second->calls.size());
    for (size_t i = 0; i < first->calls.size(); ++i) {
        EXPECT_EQ(first->calls[i].Start, second->calls[i].Start);
    }
}

TEST(RandomisedPickers, AnAnswerAfterTheMidpointEndsThePick) {
    Rivulo::Platform::ManualClock clock;
    auto peer = MakePeer(1, 100, clock);
    ConnectedPeerList peers;
    auto inner = std::make_shared<RecordingPicker>();
    // Accepts only if the part on offer holds a candidate, so the result depends on which side of
    // the midpoint piece 10 falls.
    inner->answer = [](const BitField& candidates, int start, int end) { return candidates.FirstTrue(start, end) >= 0; };
    RandomisedPicker picker(inner, 5);
    for (int i = 0; i < 50; ++i) {
        inner->calls.clear();
        // Only piece 10 is a candidate: found after the midpoint or, failing that, before it.
        auto bundle = picker.PickPiece(*peer, Bits(100, {10}), peers, 1, 0, 99);
        EXPECT_EQ(Requests(bundle), (std::vector<std::pair<int, int>>{{10, 0}}));
        // A midpoint of 10 or less leaves piece 10 in the first part, so one call is enough; from
        // 11 on the first part misses it and the second call finds it.
        EXPECT_EQ(inner->calls.size(), inner->calls[0].Start <= 10 ? 1u : 2u);
    }
    // A one-piece window uses its start; a multi-block pick passes straight through.
    inner->calls.clear();
    // Start equals end here, so there is no range to draw a midpoint from.
    picker.PickPiece(*peer, Bits(100, {10}), peers, 1, 10, 10);
    EXPECT_EQ(inner->calls[0].Start, 10);
    inner->calls.clear();
    picker.PickPiece(*peer, Bits(100, {10}), peers, 8, 0, 99);
    ASSERT_EQ(inner->calls.size(), 1u);
    EXPECT_EQ(inner->calls[0].Start, 0);
    // Without candidates the pick gives null, as it does for the rarest-first picker.
    EXPECT_EQ(picker.PickPiece(*peer, BitField(100), peers, 1, 0, 99), nullptr);
}
