// The file list of a multi-file metainfo read straight from its bytes, against the same list read
// from the decoded tree (a torrent loaded from a dictionary), item forms plain and odd; and the
// files' paths, which the torrent keeps for its files, outliving the torrent.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/metainfo/BEncoding.h"
#include "engine/metainfo/Torrent.h"
#include "engine/metainfo/tests/TorrentFixtures.h"

using namespace MetainfoTest;
using namespace Zelvano;
using namespace Zelvano::Common;
using Zelvano::BEncoding::BEncodedDictionary;
using Zelvano::BEncoding::BEncodedValue;

namespace {

// A multi-file torrent of `files` in pieces of 4 with enough hashes for `size` bytes, keys in order.
std::string MultiFile(const std::vector<std::string>& files, long long size, const std::string& extraInfo = "") {
    // Rounds up to whole pieces: 5 bytes give (5 + 3) / 4 = 2 hashes, 8 bytes also give 2, and 0
    // bytes give none.
    const int pieces = static_cast<int>((size + 3) / 4);
    // extraInfo lands after "pieces", so a caller must pass an already encoded key and value whose
    // key sorts later, such as "sha1", to keep the dictionary in order.
    std::string info = "d" + S("files") + L(files) + S("name") + S("dir") + S("piece length") + I(4) + S("pieces") +
                       Pieces(pieces) + extraInfo + "e";
    return D({{"info", info}});
}

// Holds its own copy of the path text, because FromBytes and FromTree let go of the torrent as
// soon as the list is built. The piece indexes are part of the comparison, so a wrong mapping of
// files to pieces shows up as well.
struct Seen {
    std::string path;
    std::string fullPath;
    int64_t length;
    int32_t start;
    int32_t end;
    TorrentFile::Bytes md5;
    TorrentFile::Bytes ed2k;
    TorrentFile::Bytes sha1;
    bool operator==(const Seen&) const = default;
};

std::vector<Seen> FilesOf(const Torrent& torrent) {
    std::vector<Seen> seen;
    for (const auto& f : torrent.Files()) {
        seen.push_back({std::string(f->Path()), f->FullPath(), f->Length(), f->StartPieceIndex(), f->EndPieceIndex(),
                        f->MD5(), f->ED2K(), f->SHA1()});
    }
    return seen;
}

// What each way of loading gives: the files, or the kind and innermost message of the failure.
struct Outcome {
    std::vector<Seen> files;
    std::string failure;
};

// Loads from the raw text. Only a TorrentException becomes an outcome; another type escapes and
// fails the test. The last entry of the chain is kept because the two ways of loading report
// through different outer exception types, and only the innermost message can be compared.
Outcome FromBytes(const std::string& text) {
    try {
        return {FilesOf(*Torrent::Load(Bytes(text))), ""};
    } catch (const TorrentException&) {
        return {{}, Chain(std::current_exception()).back()};
    }
}

// Decoding stands outside the try on purpose: the text must be well-formed bencoding, and a decode
// error fails the test instead of passing as a load failure.
Outcome FromTree(const std::string& text) {
    auto root = BEncodedValue::Decode<BEncodedDictionary>(Bytes(text));
    try {
        return {FilesOf(*Torrent::Load(*root)), ""};
    } catch (const BEncoding::BEncodingException&) {
        return {{}, Chain(std::current_exception()).back()};
    }
}

std::string Item(const std::vector<std::pair<std::string, std::string>>& entries) { return D(entries); }
// Builds the component list used for both "path" and "path.utf-8". Empty components are passed on,
// so the cases can show how loading treats them.
std::string PathOf(const std::vector<std::string>& parts) {
    std::vector<std::string> encoded;
    for (const auto& p : parts) {
        encoded.push_back(S(p));
    }
    return L(encoded);
}

}  // namespace

TEST(FileListTest, TheBytesGiveWhatTheTreeGives) {
    // size must be the sum of the lengths in files, since it decides how many piece hashes the
    // torrent gets. For "plain" that is 5 + 3 = 8, so two pieces.
    struct Case {
        std::string name;
        std::vector<std::string> files;
        long long size;
        std::string extraInfo = "";
    };
    // Five bytes run over the first piece of 4, so a file that follows this one starts inside
    // piece 1 and shares it.
    const std::string plain = Item({{"length", I(5)}, {"path", PathOf({"a", "b.txt"})}});
    const std::vector<Case> cases = {
        {"plain", {plain, Item({{"length", I(3)}, {"path", PathOf({"c"})}})}, 8},
        {"keys out of order", {Item({{"path", PathOf({"x"})}, {"length", I(6)}})}, 6},
        {"length as text", {Item({{"length", S(" 7 ")}, {"path", PathOf({"t"})}})}, 7},
        {"length with leading zeros", {Item({{"length", "i0007e"}, {"path", PathOf({"z"})}})}, 7},
        {"string lengths with white space", {Item({{"length", I(2)}, {"path", "l1 :a2\t:bce"}})}, 2},
        {"invalid UTF-8", {Item({{"length", I(1)}, {"path", PathOf({"caf\xE9", "\xFF\xFE"})}})}, 1},
        {"path.utf-8 wins", {Item({{"length", I(1)}, {"path", PathOf({"old"})}, {"path.utf-8", PathOf({"new"})}})}, 1},
        {"path.utf-8 first in the bytes",
         {Item({{"path.utf-8", PathOf({"new", "", "n"})}, {"length", I(1)}, {"path", PathOf({"old"})}})}, 1},
        {"empty components", {Item({{"length", I(1)}, {"path", PathOf({"", "d", "", "f"})}})}, 1},
        {"hashes", {Item({{"ed2k", S("E")}, {"length", I(1)}, {"md5sum", S("M")}, {"path", PathOf({"h"})}, {"sha1", S("H")}})}, 1},
        {"other keys of every kind",
         {Item({{"attr", S("x")}, {"length", I(2)}, {"m", D({{"k", L({I(1), D({{"q", S("r")}})})}})}, {"path", PathOf({"o"})}, {"z", I(-3)}})},
         2},
        {"unsafe and repeated paths",
         {Item({{"length", I(1)}, {"path", PathOf({"..", "a"})}}), Item({{"length", I(1)}, {"path", PathOf({"a"})}}),
          Item({{"length", I(1)}, {"path", PathOf({"s.lnk"})}})},
         3},
        {"empty files", {Item({{"length", I(0)}, {"path", PathOf({"e"})}}), plain}, 5},
        {"no files", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = MultiFile(c.files, c.size, c.extraInfo);
        Outcome bytes = FromBytes(text);
        Outcome tree = FromTree(text);
        // Checked before the comparison, because two failed loads would both have empty lists and
        // look equal.
        EXPECT_EQ(bytes.failure, "");
        // No entry may be dropped, not even one with an unsafe or repeated path.
        EXPECT_EQ(bytes.files.size(), c.files.size());
        EXPECT_TRUE(bytes.files == tree.files);
    }
    // Agreement alone would also hold if both ways were wrong in the same manner, so these last
    // two torrents are compared with fixed values.
    Outcome hashes = FromBytes(MultiFile({Item({{"length", I(1)}, {"md5sum", S("M")}, {"path", PathOf({"h"})}})}, 1));
    ASSERT_EQ(hashes.files.size(), 1u);
    EXPECT_EQ(hashes.files[0].md5, std::vector<uint8_t>{'M'});
    // The path list has white space between each string length and its colon: "1 :a" reads as "a"
    // and "2\t:bc" as "bc". The components are then joined with a backslash. The length is given
    // as text and still reads as 7.
    Outcome odd = FromBytes(MultiFile({Item({{"length", S("7")}, {"path", "l1 :a2\t:bce"}})}, 7));
    ASSERT_EQ(odd.files.size(), 1u);
    EXPECT_EQ(odd.files[0].path, "a\\bc");
    EXPECT_EQ(odd.files[0].length, 7);
}

TEST(FileListTest, AnItemThatFailsFailsAsFromTheTree) {
    struct Case {
        std::string name;
        std::vector<std::string> files;
        std::string extraInfo = "";
    };
    // Four bytes fill exactly one piece. Placed ahead of a bad item, it makes the failure come
    // after one file has already been read.
    const std::string good = Item({{"length", I(4)}, {"path", PathOf({"a"})}});
    const std::vector<Case> cases = {
        {"item not a dictionary", {good, S("x")}},
        {"path not a list", {Item({{"length", I(1)}, {"path", S("p")}})}},
        {"path item a number", {Item({{"length", I(1)}, {"path", L({S("a"), I(1)})}})}},
        {"path.utf-8 item a list", {Item({{"length", I(1)}, {"path.utf-8", L({L({})})}})}},
        {"length a list", {Item({{"length", L({})}, {"path", PathOf({"a"})}})}},
        {"length not a number", {Item({{"length", S("4x")}, {"path", PathOf({"a"})}})}},
        {"length beyond 64 bits as text", {Item({{"length", S("99999999999999999999")}, {"path", PathOf({"a"})}})}},
        {"md5sum a number", {Item({{"length", I(1)}, {"md5sum", I(5)}, {"path", PathOf({"a"})}})}},
        {"negative length", {good, Item({{"length", I(-1)}, {"path", PathOf({"b"})}})}},
        {"no path", {Item({{"length", I(1)}})}},
        {"only empty components", {Item({{"length", I(1)}, {"path", PathOf({"", ""})}})}},
        // The file list comes before "sha1" in key order, so its failure is the one reported.
        {"a failing item before a failing sha1", {S("x")}, S("sha1") + I(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = MultiFile(c.files, 4, c.extraInfo);
        Outcome bytes = FromBytes(text);
        Outcome tree = FromTree(text);
        // Needed next to the equality below: if both loads succeeded, their empty failure strings
        // would match and the case would pass.
        EXPECT_NE(bytes.failure, "");
        EXPECT_EQ(bytes.failure, tree.failure);
    }
    // Built by hand because MultiFile wraps its items in a list, and here "files" itself has to be
    // a string.
    const std::string notAList = D({{"info", D({{"files", S("x")}, {"name", S("d")}, {"piece length", I(4)}, {"pieces", Pieces(1)}})}});
    EXPECT_NE(FromBytes(notAList).failure, "");
    EXPECT_EQ(FromBytes(notAList).failure, FromTree(notAList).failure);
}

TEST(FileListTest, APathOutlivesTheTorrentThatReadIt) {
    // The two paths are identical, so the second file is renamed with " (1)". That covers both a
    // path taken as it stands in the bytes and one that had to be changed.
    const std::string text = MultiFile({Item({{"length", I(2)}, {"path", PathOf({"d", "first"})}}),
                                       Item({{"length", I(2)}, {"path", PathOf({"d", "first"})}})},
                                      4);
    auto torrent = Torrent::Load(Bytes(text));
    std::shared_ptr<TorrentFile> first = torrent->Files()[0];
    std::shared_ptr<TorrentFile> renamed = torrent->Files()[1];
    // Proves that the torrent is really destroyed. If a file kept it alive, expired() would be
    // false, and the path checks below would say nothing about lifetime.
    std::weak_ptr<Torrent> gone = torrent;
    torrent.reset();
    ASSERT_TRUE(gone.expired());
    // Under ASan a view into freed text fails here.
    EXPECT_EQ(first->Path(), "d\\first");
    EXPECT_EQ(renamed->Path(), "d\\first (1)");
    EXPECT_EQ(renamed->FullPath(), "d\\first (1)");
    // Setting the full path turns slashes into backslashes and leaves Path() as it was read.
    first->SetFullPath("elsewhere/f");
    EXPECT_EQ(first->FullPath(), "elsewhere\\f");
    EXPECT_EQ(first->Path(), "d\\first");
}
