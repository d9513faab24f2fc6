// Tracker tiers over bencoded lists, the metainfo editor and its guard, and the argument checks.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/metainfo/BEncoding.h"
#include "engine/metainfo/Check.h"
#include "engine/metainfo/InvalidOperationException.h"
#include "engine/metainfo/RawTrackerTier.h"
#include "engine/metainfo/TorrentEditor.h"
#include "engine/metainfo/tests/TorrentFixtures.h"

using namespace Zelvano;
using namespace Zelvano::BEncoding;
using namespace MetainfoTest;

namespace {

// Checks against this text compare content, not pointers, because MessageOf returns a std::string.
const char* kGuard = "Cannot edit metadata which alters the infohash while CanEditSecureMetadata is false";

// Bencoded strings serve as dictionary keys and also as values, so the tests use this for both
// sides of an entry.
std::shared_ptr<BEncodedString> Key(const std::string& text) {
    return std::make_shared<BEncodedString>(text);
}

// Runs f and returns the message of what it throws. When nothing is thrown it returns a fixed
// text, so a check for a certain message then shows a mismatch instead of passing unnoticed.
template <typename F>
std::string MessageOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no failure)";
}

}  // namespace

TEST(TrackerTierTest, TierEditsItsList) {
    RawTrackerTier tier(std::vector<std::string>{"a", "b"});
    EXPECT_EQ(tier.ToVector(), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(tier.Contains("a"));
    EXPECT_EQ(tier.IndexOf("b"), 1);
    EXPECT_EQ(tier.IndexOf("c"), -1);
    // The first call takes "a" out and reports true, the second finds nothing and reports false,
    // which leaves just "b" in the bencoded list behind the tier.
    EXPECT_TRUE(tier.Remove("a"));
    EXPECT_FALSE(tier.Remove("a"));
    ASSERT_EQ(tier.Tier()->Count(), 1u);
    EXPECT_TRUE(Cast<BEncodedString>((*tier.Tier())[0])->Equals(BEncodedString::AsBytes("b")));

    // Built over an existing list, the tier is a view: it keeps no strings of its own, so its
    // edits must show up in `list`. Add gives x, Insert at 0 gives w, x, and Set at 1 gives w, y.
    auto list = std::make_shared<BEncodedList>();
    RawTrackerTier view(list);
    view.Add("x");
    view.Insert(0, "w");
    view.Set(1, "y");
    EXPECT_EQ(list->Count(), 2u);
    EXPECT_EQ(view[0], "w");
    EXPECT_EQ(view[1], "y");
    // Two items copied from index 1 fill slots 1 and 2 and leave slot 0 alone. From index 2 they
    // would need a fourth slot, so the call below must throw instead of writing past the end.
    std::vector<std::string> copy(3, "-");
    view.CopyTo(copy, 1);
    EXPECT_EQ(copy, (std::vector<std::string>{"-", "w", "y"}));
    EXPECT_THROW(view.CopyTo(copy, 2), ArgumentException);
    view.RemoveAt(0);
    EXPECT_EQ(view.Count(), 1);
    view.Clear();
    EXPECT_TRUE(list->Empty());
    EXPECT_FALSE(view.IsReadOnly());

    // The kind of an item is checked when it is read, not when the view is made. The list was just
    // cleared, so the number sits at index 0, and index 3 is past the single item.
    list->Add(std::make_shared<BEncodedNumber>(5));
    EXPECT_THROW(view[0], InvalidCastException);
    EXPECT_THROW(view[3], ArgumentOutOfRangeException);
    EXPECT_THROW(RawTrackerTier(std::shared_ptr<BEncodedList>()), ArgumentNullException);
}

TEST(TrackerTierTest, TiersShareTheirInnerLists) {
    RawTrackerTiers tiers;
    RawTrackerTier first(std::vector<std::string>{"u1"});
    tiers.Add(first);
    first.Add("u2");  // the tier's list is shared with the tiers list
    EXPECT_EQ(tiers[0].ToVector(), (std::vector<std::string>{"u1", "u2"}));

    // Reading a tier twice gives two separate objects around the same inner list, and both must
    // still be found at position 0.
    RawTrackerTier readA = tiers[0];
    RawTrackerTier readB = tiers[0];
    EXPECT_NE(&readA, &readB);
    EXPECT_EQ(tiers.IndexOf(readA), 0);
    EXPECT_EQ(tiers.IndexOf(readB), 0);
    // Identity, not content.
    RawTrackerTier lookalike(std::vector<std::string>{"u1", "u2"});
    EXPECT_EQ(tiers.IndexOf(lookalike), -1);
    EXPECT_FALSE(tiers.Remove(lookalike));

    // The order is now lookalike, first, z. The first two begin with "u1", which is why that URL
    // shows up twice in the collected result.
    tiers.Insert(0, lookalike);
    tiers.AddRange({RawTrackerTier(std::vector<std::string>{"z"})});
    EXPECT_EQ(tiers.Count(), 3);
    std::vector<std::string> firsts;
    for (RawTrackerTier t : tiers) {
        firsts.push_back(t[0]);
    }
    EXPECT_EQ(firsts, (std::vector<std::string>{"u1", "u1", "z"}));
    // Replacing z leaves lookalike, first, first, so the search stops at 1. Removing the lookalike
    // then leaves the two entries that share one list.
    tiers.Set(2, first);
    EXPECT_EQ(tiers.IndexOf(first), 1);  // the first position holding that very list
    EXPECT_TRUE(tiers.Remove(lookalike));
    EXPECT_EQ(tiers.Count(), 2);

    // Added behind the wrapper's back, the string lands at index 2, after the two remaining tiers,
    // and is refused only when it is read as a tier.
    tiers.Tiers()->Add(std::make_shared<BEncodedString>("not a list"));
    EXPECT_THROW(tiers[2], InvalidCastException);
}

TEST(TorrentEditorTest, NewEditorDefaults) {
    EditableTorrent editor;
    EXPECT_EQ(editor.Encoding(), "UTF-8");
    EXPECT_EQ(editor.Announces().Count(), 0);
    ASSERT_TRUE(editor.InfoDict());
    EXPECT_TRUE(editor.InfoDict()->Empty());
    auto dict = editor.ToDictionary();
    // The keys come out in sorted order: an empty announce list (le), the encoding, and an empty
    // info dictionary (de).
    EXPECT_EQ(dict->Encode(), Bytes("d13:announce-listle8:encoding5:UTF-84:infodee"));
    // The info dictionary is still empty, so a missing key gives the same message as a value of
    // the wrong kind. These getters throw and do not fall back to false or zero.
    EXPECT_EQ(MessageOf([&] { editor.Private(); }), "The value for key private was not a BEncodedNumber");
    EXPECT_EQ(MessageOf([&] { editor.PieceLength(); }), "The value for key piece length was not a BEncodedNumber");
    EXPECT_THROW(EditableTorrent(std::shared_ptr<BEncodedDictionary>()), ArgumentNullException);
}

TEST(TorrentEditorTest, GuardRefusesInfoChanges) {
    // The test keeps this dictionary, so it can check later that the editor's changes did not
    // reach it.
    auto metadata = BEncodedValue::Decode<BEncodedDictionary>(Bytes(D({{"comment", S("old")}, {"info", SingleInfoText()}})));
    TorrentEditor editor(metadata);
    EXPECT_FALSE(editor.CanEditSecureMetadata());
    EXPECT_EQ(MessageOf([&] { editor.SetPieceLength(16); }), kGuard);
    EXPECT_EQ(MessageOf([&] { editor.SetPublisher("p"); }), kGuard);
    EXPECT_EQ(MessageOf([&] { editor.SetPublisherUrl("p"); }), kGuard);
    EXPECT_EQ(MessageOf([&] { editor.SetPrivate(true); }), kGuard);
    // The general setter must refuse the "info" key too, or the whole dictionary could be swapped
    // without passing the guard.
    EXPECT_EQ(MessageOf([&] { editor.SetCustom(Key("info"), std::make_shared<BEncodedDictionary>()); }), kGuard);
    // This one only reads, yet it is guarded like the writers, unlike the typed getters such as
    // PieceLength further down.
    EXPECT_EQ(MessageOf([&] { editor.GetCustomSecure(Key("name")); }), kGuard);
    EXPECT_EQ(MessageOf([&] { editor.SetCustomSecure(Key("name"), Key("n")); }), kGuard);
    EXPECT_EQ(MessageOf([&] { editor.RemoveCustomSecure(Key("name")); }), kGuard);
    // MessageOf accepts any standard exception, so the type is checked apart from the text.
    EXPECT_THROW(editor.SetPrivate(true), InvalidOperationException);
    // Root edits are not guarded; the editor works on a copy.
    editor.SetComment("new");
    editor.SetCreatedBy("me");
    editor.SetAnnounce("http://127.0.0.1/");
    editor.SetCustom(Key("x-custom"), std::make_shared<BEncodedNumber>(7));
    EXPECT_EQ(editor.Comment(), "new");
    // The editor's comment is now "new" while the caller's dictionary still says "old", which
    // shows the two are separate.
    EXPECT_EQ(metadata->TryGetValue("comment")->ToString(), "old");
    EXPECT_EQ(editor.GetCustom(Key("x-custom"))->ToString(), "7");
    editor.RemoveCustom(Key("x-custom"));
    // A key that is not there gives a null pointer here, not an exception.
    EXPECT_FALSE(editor.GetCustom(Key("x-custom")));
    EXPECT_EQ(editor.PieceLength(), 4);  // reading is not guarded
    EXPECT_THROW(editor.Private(), ArgumentException);  // no "private" key yet

    // From here the calls refused above must succeed on the same editor, and their values must be
    // readable again.
    editor.SetCanEditSecureMetadata(true);
    editor.SetPieceLength(16);
    editor.SetPrivate(true);
    editor.SetPublisher("pub");
    editor.SetPublisherUrl("http://127.0.0.1/pub");
    editor.SetCustomSecure(Key("source"), Key("S"));
    EXPECT_EQ(editor.GetCustomSecure(Key("source"))->ToString(), "S");
    EXPECT_EQ(editor.PieceLength(), 16);
    EXPECT_TRUE(editor.Private());
    EXPECT_EQ(editor.Publisher(), "pub");
    editor.RemoveCustomSecure(Key("source"));
    EXPECT_FALSE(editor.GetCustomSecure(Key("source")));
    // A null key and a null value are refused separately. The guard is already off, so it cannot
    // be what stops these calls.
    EXPECT_THROW(editor.SetCustom(nullptr, Key("v")), ArgumentNullException);
    EXPECT_THROW(editor.SetCustom(Key("k"), nullptr), ArgumentNullException);
    EXPECT_THROW(editor.GetCustom(nullptr), ArgumentNullException);
}

TEST(TorrentEditorTest, ToTorrentAndBackFromATorrent) {
    auto metadata = BEncodedValue::Decode<BEncodedDictionary>(Bytes(D({{"info", SingleInfoText()}})));
    TorrentEditor editor(metadata);
    // The tier goes in through the wrapper that Announces returns. It must reach the editor's
    // dictionary, because ToTorrent has to show it in the new torrent.
    editor.Announces().Add(RawTrackerTier(std::vector<std::string>{"http://127.0.0.1:1/a"}));
    editor.SetComment("edited");
    auto torrent = editor.ToTorrent();
    EXPECT_EQ(torrent->Comment(), "edited");
    ASSERT_EQ(torrent->AnnounceUrls().Count(), 1);
    EXPECT_EQ(torrent->AnnounceUrls()[0][0], "http://127.0.0.1:1/a");
    EXPECT_EQ(torrent->Size(), 10);

    // The way back: an editor made from the torrent must carry the edited comment and the tier,
    // and building from it unchanged must give an equal torrent.
    TorrentEditor again(*torrent);
    EXPECT_EQ(again.Comment(), "edited");
    EXPECT_EQ(again.Announces().Count(), 1);
    EXPECT_TRUE(again.ToTorrent()->Equals(*torrent));

    // An "announce-list" that is not a list cannot be edited.
    auto broken = BEncodedValue::Decode<BEncodedDictionary>(Bytes(D({{"announce-list", I(1)}})));
    EXPECT_THROW(TorrentEditor{broken}, InvalidCastException);
}

TEST(CheckTest, NamesTheParameter) {
    std::shared_ptr<int> none;
    auto some = std::make_shared<int>(1);
    // Pairs a check with the parameter name it must report. The checks are templates, so a pointer
    // to each is taken for one argument type and a single loop can run them.
    struct Case {
        void (*check)(const std::shared_ptr<int>&);
        const char* name;
    };
    const Case cases[] = {
        {&Check::Torrent<std::shared_ptr<int>>, "torrent"},
        {&Check::TorrentInformation<std::shared_ptr<int>>, "torrentInformation"},
        {&Check::InfoHash<std::shared_ptr<int>>, "infoHash"},
        {&Check::SaveFolder<std::shared_ptr<int>>, "saveFolder"},
        {&Check::Uri<std::shared_ptr<int>>, "uri"},
        {&Check::FileSource<std::shared_ptr<int>>, "fileSource"},
    };
    for (const auto& c : cases) {
        c.check(some);
        // EXPECT_THROW would not give access to the exception, and the parameter name has to be
        // read from it. Reaching ADD_FAILURE means the null was let through.
        try {
            c.check(none);
            ADD_FAILURE() << c.name;
        } catch (const ArgumentNullException& e) {
            EXPECT_EQ(e.ParamName(), c.name);
        }
    }
    EXPECT_THROW(Check::DoCheck(static_cast<const char*>(nullptr), "x"), ArgumentNullException);
    // An absent string and an empty one are different errors: the first counts as null, the second
    // is present but gives "Cannot be empty".
    std::optional<std::string> absent;
    EXPECT_THROW(Check::IsNullOrEmpty(absent, "t"), ArgumentNullException);
    EXPECT_EQ(MessageOf([] { Check::IsNullOrEmpty(std::string_view(""), "t"); }), "Cannot be empty");
    try {
        Check::PathNotEmpty(std::string_view(""));
        ADD_FAILURE();
    } catch (const ArgumentException& e) {
        EXPECT_EQ(e.ParamName(), "path");
    }
    // A value that is present must pass quietly; an exception here would fail the test.
    Check::IsNullOrEmpty(std::string_view("x"), "t");
}
