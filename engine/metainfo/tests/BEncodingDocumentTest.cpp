// The values of one decode share one count: whatever is kept of a document keeps all of it (and
// the input it borrows from), nothing inside a document keeps its own document, and a decoded
// value that is changed frees what it took when the document goes. The leaks these tests guard
// against show as a document that stays (the watched input) and, under ASan, as leak reports.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/metainfo/BEncoding.h"
#include "engine/metainfo/Torrent.h"

namespace Zelvano::BEncoding {
namespace {

const std::string kLong(40, 'q');

struct Decoded {
    std::shared_ptr<BEncodedDictionary> root;
    std::weak_ptr<const void> input;  // expires when the document goes
};

// Decoded with the input shared, so that the input lives exactly as long as the document.
Decoded Decode(const std::string& text) {
    auto input = std::make_shared<const std::vector<uint8_t>>(text.begin(), text.end());
    auto result = BEncodedValue::DecodeDocument(*input, {.SharedInput = input});
    return {Cast<BEncodedDictionary>(result.Value), input};
}

const std::string kDocument = "d1:ali1e40:" + kLong + "e1:bd1:x40:" + kLong + "e1:c40:" + kLong + "e";

TEST(BEncodingDocument, AValueTakenAnyWayKeepsItsWholeDocument) {
    using Take = std::function<std::shared_ptr<BEncodedValue>(const BEncodedDictionary&)>;
    const std::vector<std::pair<const char*, Take>> ways = {
        {"operator[]", [](const BEncodedDictionary& d) { return d["a"]; }},
        {"TryGetValue", [](const BEncodedDictionary& d) { return d.TryGetValue("a"); }},
        {"TryGetValue into", [](const BEncodedDictionary& d) {
             std::shared_ptr<BEncodedValue> v;
             d.TryGetValue("a", v);
             return v;
         }},
        {"Find", [](const BEncodedDictionary& d) { return d.Find("a")->second; }},
        {"iteration", [](const BEncodedDictionary& d) { return (*d.begin()).second; }},
        {"Values", [](const BEncodedDictionary& d) { return d.Values()[0]; }},
        {"list index", [](const BEncodedDictionary& d) { return (*Cast<BEncodedList>(d["a"]))[1]; }},
        {"list iteration", [](const BEncodedDictionary& d) { return *++Cast<BEncodedList>(d["a"])->begin(); }},
        {"list Items", [](const BEncodedDictionary& d) { return Cast<BEncodedList>(d["a"])->Items()[1]; }},
        {"nested", [](const BEncodedDictionary& d) { return (*Cast<BEncodedDictionary>(d["b"]))["x"]; }},
    };
    for (const auto& [name, take] : ways) {
        SCOPED_TRACE(name);
        auto [root, input] = Decode(kDocument);
        auto kept = take(*root);
        root.reset();
        ASSERT_FALSE(input.expired());
        // Still whole: what the kept value reaches, borrowed bytes included, is readable.
        if (auto list = TryCast<BEncodedList>(kept)) {
            EXPECT_EQ(Cast<BEncodedString>((*list)[1])->Text(), kLong);
        } else {
            EXPECT_EQ(Cast<BEncodedString>(kept)->Text(), kLong);
        }
        kept.reset();
        EXPECT_TRUE(input.expired());
    }
}

TEST(BEncodingDocument, AValueRemovedFromItsDocumentLivesWhileItIsKept) {
    auto [root, input] = Decode(kDocument);
    auto inner = Cast<BEncodedDictionary>((*root)["b"]);
    auto string = (*inner)["x"];
    inner->Remove("x");
    root->Remove("b");
    root->Set("c", std::make_shared<BEncodedNumber>(3));
    root.reset();
    inner.reset();
    ASSERT_FALSE(input.expired());
    EXPECT_EQ(Cast<BEncodedString>(string)->Text(), kLong);
    string.reset();
    EXPECT_TRUE(input.expired());
}

// Were a value of a document stored with its count inside the same document, the document would
// hold itself and never go.
TEST(BEncodingDocument, AValueStoredBackIntoItsOwnDocumentDoesNotKeepIt) {
    const std::vector<std::pair<const char*, std::function<void(BEncodedDictionary&)>>> ways = {
        {"dictionary Add", [](BEncodedDictionary& d) { d.Add("again", d["b"]); }},
        {"dictionary Set", [](BEncodedDictionary& d) { d.Set("c", d["a"]); }},
        {"list Add", [](BEncodedDictionary& d) { Cast<BEncodedList>(d["a"])->Add(d["b"]); }},
        {"list Insert", [](BEncodedDictionary& d) { Cast<BEncodedList>(d["a"])->Insert(0, d["c"]); }},
        {"list Set", [](BEncodedDictionary& d) { Cast<BEncodedList>(d["a"])->Set(0, d["c"]); }},
        {"list AddRange", [](BEncodedDictionary& d) {
             const std::vector<std::shared_ptr<BEncodedValue>> items{d["b"], d["c"]};
             Cast<BEncodedList>(d["a"])->AddRange(items);
         }},
        {"copy assignment", [](BEncodedDictionary& d) {
             BEncodedDictionary built;
             built.Add("k", d["a"]);
             *Cast<BEncodedDictionary>(d["b"]) = built;
         }},
        {"move assignment", [](BEncodedDictionary& d) {
             BEncodedList built;
             built.Add(d["c"]);
             *Cast<BEncodedList>(d["a"]) = std::move(built);
         }},
    };
    for (const auto& [name, change] : ways) {
        SCOPED_TRACE(name);
        auto [root, input] = Decode(kDocument);
        change(*root);
        EXPECT_NE(root->Encode().size(), 0u);  // what was stored is readable
        root.reset();
        EXPECT_TRUE(input.expired());
    }
}

// A decoded value that is changed may come to hold heap bytes, a grown array or values of their
// own count: the document frees them when it goes.
TEST(BEncodingDocument, ChangedValuesOfADocumentFreeWhatTheyTookWhenItGoes) {
    auto [root, input] = Decode(kDocument);
    auto built = std::make_shared<BEncodedString>(kLong + kLong);
    std::weak_ptr<BEncodedString> watch = built;
    auto list = Cast<BEncodedList>((*root)["a"]);
    for (int i = 0; i < 100; ++i) {
        list->Add(std::make_shared<BEncodedNumber>(i));  // past the decoded array
    }
    list->Add(std::move(built));
    Cast<BEncodedString>((*root)["c"])->SetText(kLong + "more");  // heap bytes
    Cast<BEncodedString>((*Cast<BEncodedDictionary>((*root)["b"]))["x"])->TextBytes()[0] = 'Z';
    root->Add(std::string(60, 'k'), std::make_shared<BEncodedNumber>(1));  // a long key
    EXPECT_EQ(Cast<BEncodedString>((*root)["c"])->Text(), kLong + "more");
    EXPECT_EQ(Cast<BEncodedString>((*Cast<BEncodedDictionary>((*root)["b"]))["x"])->Text(), "Z" + kLong.substr(1));
    EXPECT_EQ(list->Count(), 103u);
    list.reset();
    ASSERT_FALSE(watch.expired());  // the document holds it
    root.reset();
    EXPECT_TRUE(input.expired());
    EXPECT_TRUE(watch.expired());
}

// Values built by hand keep their own counts and may hold values of documents.
TEST(BEncodingDocument, BuiltValuesHoldDocumentValuesAsBefore) {
    BEncodedDictionary message;
    std::weak_ptr<const void> input;
    {
        auto decoded = Decode(kDocument);
        input = decoded.input;
        message.Add("from", (*decoded.root)["b"]);
        message.Add("own", std::make_shared<BEncodedString>("text"));
        BEncodedDictionary copy = *decoded.root;  // holds the document through its values
        decoded.root.reset();
        EXPECT_EQ(copy.Count(), 3u);
        EXPECT_EQ(Cast<BEncodedString>(copy["c"])->Text(), kLong);
    }
    ASSERT_FALSE(input.expired());
    EXPECT_EQ(message.Encode().size(), std::string("d4:fromd1:x40:" + kLong + "e3:own4:texte").size());
    message.Remove("from");
    EXPECT_TRUE(input.expired());
    EXPECT_EQ(Cast<BEncodedString>(message["own"])->Text(), "text");
}

// A value decoded from a stream holds its bytes in its document too.
TEST(BEncodingDocument, AStreamDecodedValueKeepsItsBytesInItsDocument) {
    const std::string text = "d3:key" + std::to_string(kLong.size()) + ":" + kLong + std::to_string(kLong.size()) +
                             ":" + kLong + "li1eee";
    std::vector<uint8_t> data(text.begin(), text.end());
    std::shared_ptr<BEncodedValue> kept;
    {
        auto fromBytes = BEncodedValue::Decode<BEncodedDictionary>(data);
        std::istringstream stream(text);
        auto fromStream = BEncodedValue::Decode<BEncodedDictionary>(stream);
        EXPECT_TRUE(fromBytes->Equals(*fromStream));
        EXPECT_EQ(fromStream->Encode(), data);
        kept = (*fromStream)["key"];
    }
    data.assign(data.size(), 0);
    EXPECT_EQ(Cast<BEncodedString>(kept)->Text(), kLong);
}

// A torrent keeps values of its document (its nodes, its Azureus properties); they stay whole, with
// the bytes they borrow from the torrent's input, after the torrent and its copies are gone.
TEST(BEncodingDocument, ValuesATorrentKeptOutliveItAndItsCopies) {
    const std::string host(30, 'h');
    const std::string text = "d18:azureus_propertiesd4:long40:" + kLong + "e4:infod6:lengthi3e4:name7:one.bin"
                             "12:piece lengthi4e6:pieces20:" + std::string(20, 'p') + "e5:nodesll30:" + host +
                             "i6881eeee";
    std::shared_ptr<BEncodedList> nodes;
    std::shared_ptr<BEncodedValue> properties;
    {
        auto torrent = Common::Torrent::Load(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        auto copy = Common::Torrent::Load(*torrent->ToDictionary());
        nodes = copy->Nodes();
        properties = torrent->AzureusProperties();
    }
    ASSERT_TRUE(nodes);
    ASSERT_TRUE(properties);
    // Under ASan a borrowed view into a freed input fails here.
    auto node = Cast<BEncodedList>((*nodes)[0]);
    EXPECT_EQ(Cast<BEncodedString>((*node)[0])->Text(), host);
    EXPECT_EQ(Cast<BEncodedNumber>((*node)[1])->Number(), 6881);
    EXPECT_EQ(Cast<BEncodedString>((*Cast<BEncodedDictionary>(properties))["long"])->Text(), kLong);
}

}  // namespace
}  // namespace Zelvano::BEncoding
