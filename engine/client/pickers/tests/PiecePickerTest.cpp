/*
 * Exercises chains of piece pickers, in which an outer picker forwards to the one it wraps. Each
 * test builds a short chain by hand, calls the outermost picker and reads back what reached the
 * picker at the inner end. The cases are plain forwarding around one override, an innermost picker
 * with nothing to forward to, a picker that answers nothing, and a filter that removes ignored
 * pieces. The short PickPiece forms are expected to end in the long overload that the helpers
 * override.
 */
#include <gtest/gtest.h>

#include "engine/client/pickers/PiecePicker.h"
#include "engine/client/pickers/tests/PickerTestSupport.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/InvalidOperationException.h"

using namespace PickerTest;

namespace {

// A decorator that changes only PickPiece (it asks for the last ten pieces).
class TailPicker : public PiecePicker {
public:
    using PiecePicker::PiecePicker;
    using PiecePicker::PickPiece;
    // The caller's start is dropped, so a window of 0 to 40 becomes 30 to 40; an end below ten
    // would give a negative start. Declaring this overload hides the base's shorter forms by name,
    // so the using-declaration above it must stay for tail.PickPiece(*peer, peers, 1) to compile.
    BundlePtr PickPiece(PeerId& id, const BitField& peerBitfield, const ConnectedPeerList& otherPeers, int32_t count,
                        int32_t, int32_t endIndex) override {
        return PiecePicker::PickPiece(id, peerBitfield, otherPeers, count, endIndex - 10, endIndex);
    }
};

// An innermost picker that overrides nothing.
class BarePicker : public PiecePicker {
public:
    // With a null inner picker there is nothing to forward to, so a call that is not overridden
    // has to fail.
    BarePicker() : PiecePicker(nullptr) {}
};

// Answers every pick with three requests.
class ThreeRequests : public RecordingPicker {
public:
    using PiecePicker::PickPiece;
    // All arguments are ignored; the offsets 0, 16384 and 32768 differ so that a test can tell
    // which message it got.
    BundlePtr PickPiece(PeerId&, const BitField&, const ConnectedPeerList&, int32_t, int32_t, int32_t) override {
        auto bundle = std::make_shared<Messages::MessageBundle>();
        for (int i = 0; i < 3; ++i) {
            bundle->Messages().push_back(std::make_shared<Messages::Standard::RequestMessage>(4, i * 16384, 16384));
        }
        return bundle;
    }
};

}  // namespace

TEST(PiecePickers, ADecoratorPassesWhatItDoesNotOverride) {
    Rivulo::Platform::ManualClock clock;
    auto peer = MakePeer(1, 40, clock);
    auto inner = std::make_shared<RecordingPicker>();
    TailPicker tail(inner);
    ConnectedPeerList peers;
    PiecePtr piece;

    // The recording picker counts all three kinds of cancel in one counter, so one call of each
    // must give 3.
    tail.CancelRequest(*peer, 1, 0, 16384);
    tail.CancelRequests(*peer);
    tail.CancelTimedOutRequests();
    EXPECT_EQ(inner->cancels, 3);
    EXPECT_FALSE(tail.ValidatePiece(*peer, 1, 0, 16384, piece));
    EXPECT_EQ(inner->validations, 1);
    EXPECT_EQ(tail.CurrentRequestCount(), 7);
    // Shared pointers compare by address, so the same Piece object must come out of the export and
    // go back in through Initialise, not an equal copy.
    inner->exported = {std::make_shared<Piece>(3, 16384, 40 * 16384)};
    EXPECT_EQ(tail.ExportActiveRequests(), inner->exported);
    tail.Initialise(std::make_shared<BitField>(40), {}, inner->exported);
    EXPECT_EQ(inner->initialised, 1);
    EXPECT_EQ(inner->carried, inner->exported);
    tail.Reset();
    EXPECT_EQ(inner->resets, 1);
    tail.OnPieceHashed(nullptr);
    EXPECT_EQ(inner->hashed, 1);
    EXPECT_TRUE(tail.IsInteresting(Bits(40, {3})));
    EXPECT_EQ(tail.BasePicker(), inner);

    // The one override narrows the window; the peer's own bit field is the default candidate set.
    peer->BitField()->SetAll(true);
    // No candidates or window are given, so the base supplies all 40 pieces and an end of 40
    // before the override sets the start to 30. The candidate count stays 40 because the override
    // touches the window alone.
    tail.PickPiece(*peer, peers, 1);
    ASSERT_EQ(inner->calls.size(), 1u);
    EXPECT_EQ(inner->calls[0].Start, 30);
    EXPECT_EQ(inner->calls[0].End, 40);
    EXPECT_EQ(inner->calls[0].Candidates.size(), 40u);
}

TEST(PiecePickers, AnInnermostPickerMustOverride) {
    Rivulo::Platform::ManualClock clock;
    auto peer = MakePeer(1, 4, clock);
    BarePicker bare;
    try {
        bare.OnPieceHashed(nullptr);
        // Reached only if the call above returned. The try block stands in for EXPECT_THROW
        // because the message text is checked too.
        FAIL() << "no failure";
    } catch (const Zelvano::InvalidOperationException& e) {
        EXPECT_STREQ(e.what(), "This method must be overridden");
    }
    EXPECT_THROW(bare.CurrentRequestCount(), Zelvano::InvalidOperationException);
    EXPECT_THROW(bare.ContinueExistingRequest(*peer), Zelvano::InvalidOperationException);
}

TEST(PiecePickers, TheSingleRequestFormGivesTheFirstMessage) {
    Rivulo::Platform::ManualClock clock;
    auto peer = MakePeer(1, 8, clock);
    ThreeRequests picker;
    ConnectedPeerList peers;
    auto request = picker.PickPiece(*peer, peers);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->ToString(), Req(4, 0));

    auto none = MakePeer(2, 8, clock);
    none->SetBitField(nullptr);  // no bit field yet: nothing to pick from
    // ThreeRequests would answer any call that reached it, so null means the base stopped before
    // the override.
    EXPECT_EQ(picker.PickPiece(*none, peers, 1), nullptr);
}

TEST(PiecePickers, TheNullPickerAnswersNothingAndNeverFails) {
    Rivulo::Platform::ManualClock clock;
    auto peer = MakePeer(1, 8, clock);
    NullPicker picker;
    ConnectedPeerList peers;
    // Starts out non-null so that the check after ValidatePiece shows the out parameter being
    // cleared.
    PiecePtr piece = std::make_shared<Piece>(0, 16384, 8 * 16384);
    EXPECT_EQ(picker.ContinueExistingRequest(*peer), nullptr);
    EXPECT_NO_THROW(picker.OnPieceHashed(piece));
    EXPECT_FALSE(picker.ValidatePiece(*peer, 0, 0, 16384, piece));
    EXPECT_EQ(piece, nullptr);
    EXPECT_EQ(picker.PickPiece(*peer, peers, 1), nullptr);
    EXPECT_FALSE(picker.IsInteresting(Bits(8, {1})));
    EXPECT_EQ(picker.CurrentRequestCount(), 0);
    EXPECT_TRUE(picker.ExportActiveRequests().empty());
    EXPECT_NO_THROW(picker.CancelRequests(*peer));
    EXPECT_NO_THROW(picker.CancelRequest(*peer, 0, 0, 16384));
    EXPECT_NO_THROW(picker.CancelTimedOutRequests());
    EXPECT_NO_THROW(picker.Reset());
    EXPECT_NO_THROW(picker.Initialise(std::make_shared<BitField>(8), {}, {}));
}

TEST(IgnoringPickers, DropTheIgnoredPieces) {
    Rivulo::Platform::ManualClock clock;
    auto peer = MakePeer(1, 200, clock);
    ConnectedPeerList peers;
    // Few ignored pieces are cleared one by one, many with a whole-field pass: same answer.
    for (int ignoredCount : {3, 150}) {
        auto ignored = std::make_shared<BitField>(200);
        for (int i = 0; i < ignoredCount; ++i) {
            ignored->Set(i, true);
        }
        auto inner = std::make_shared<RecordingPicker>();
        IgnoringPicker picker(ignored, inner);
        BitField candidates = Range(200, 0, 199);
        // With 3 ignored, pieces 3 to 198 must remain, and with 150 ignored, 150 to 198; piece 199
        // is no candidate and must not come back.
        candidates.Set(199, false);
        picker.PickPiece(*peer, candidates, peers, 1, 0, 200);
        ASSERT_EQ(inner->calls.size(), 1u);
        std::vector<int> expected;
        for (int i = ignoredCount; i < 199; ++i) {
            expected.push_back(i);
        }
        EXPECT_EQ(inner->calls[0].Candidates, expected) << ignoredCount;
        EXPECT_EQ(candidates.TrueCount(), 199);  // the caller's field is left alone

        EXPECT_TRUE(picker.IsInteresting(candidates));
        EXPECT_EQ(inner->interesting.back(), expected);
    }
}

TEST(IgnoringPickers, EverythingIgnoredAsksNobody) {
    Rivulo::Platform::ManualClock clock;
    auto peer = MakePeer(1, 10, clock);
    ConnectedPeerList peers;
    auto ignored = std::make_shared<BitField>(Range(10, 0, 5));
    auto inner = std::make_shared<RecordingPicker>();
    // The inner picker accepts everything, so the null and the false below can only come from the
    // filter.
    inner->answer = [](const BitField&, int, int) { return true; };
    IgnoringPicker picker(ignored, inner);

    EXPECT_EQ(picker.PickPiece(*peer, Bits(10, {1, 4}), peers, 1, 0, 10), nullptr);
    EXPECT_FALSE(picker.IsInteresting(Bits(10, {1, 4})));
    EXPECT_TRUE(inner->calls.empty());
    EXPECT_TRUE(inner->interesting.empty());

    // Nothing ignored: the candidates go on as they are.
    ignored->SetAll(false);
    EXPECT_NE(picker.PickPiece(*peer, Bits(10, {1, 4}), peers, 1, 0, 10), nullptr);
    EXPECT_EQ(inner->calls.back().Candidates, (std::vector<int>{1, 4}));

    // The ignored set is shared: a change to it shows at once.
    ignored->Set(1, true);
    picker.PickPiece(*peer, Bits(10, {1, 4}), peers, 1, 0, 10);
    EXPECT_EQ(inner->calls.back().Candidates, (std::vector<int>{4}));
}

TEST(IgnoringPickers, RefuseAFieldOfAnotherLength) {
    Rivulo::Platform::ManualClock clock;
    auto peer = MakePeer(1, 10, clock);
    ConnectedPeerList peers;
    IgnoringPicker picker(std::make_shared<BitField>(10), std::make_shared<RecordingPicker>());
    try {
        // A field longer than the ignored set is refused here (11 against 10), and a shorter one
        // (9) below.
        picker.PickPiece(*peer, BitField(11), peers, 1, 0, 11);
        FAIL() << "no failure";
    } catch (const Zelvano::ArgumentException& e) {
        EXPECT_STREQ(e.what(), "BitFields are of different lengths");
    }
    EXPECT_THROW(picker.IsInteresting(BitField(9)), Zelvano::ArgumentException);
    // A missing ignored set is refused at construction, not at the first pick.
    EXPECT_THROW(IgnoringPicker(nullptr, std::make_shared<RecordingPicker>()), Zelvano::ArgumentNullException);
}
