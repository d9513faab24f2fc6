// The file name and the writing of the metainfo copy that the metadata mode stores: names that
// peers chose (the torrent's name comes from the fetched info dictionary) stay one file in the
// torrent folder, within the file-name limit, and never replace a file that is there.

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "engine/client/disk/FileLayer.h"
#include "engine/client/modes/MetadataMode.h"
#include "engine/metainfo/Toolbox.h"
#include "engine/metainfo/Torrent.h"
#include "tests/support/TempDir.h"

using Zelvano::Client::MetadataMode;

namespace {

// Encodes a bencoded string: the length in bytes, a colon, then the text, so "abc" becomes "3:abc"
// and a single é gets the prefix "2:".
std::string BStr(const std::string& text) { return std::to_string(text.size()) + ":" + text; }

// Loads a minimal single-file torrent that differs only in its name. Ten bytes of content fit in
// one piece of 16384, so "pieces" holds exactly one 20-byte hash, and the keys are written in
// sorted order.
std::shared_ptr<Zelvano::Common::Torrent> Named(const std::string& name) {
    const std::string text = "d4:infod6:lengthi10e4:name" + BStr(name) + "12:piece lengthi16384e6:pieces" +
                             BStr(std::string(20, 'h')) + "ee";
    return Zelvano::Common::Torrent::Load(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Walks the text one character at a time, taking the length from the lead byte and checking the
// continuation bytes, so a name cut in the middle of a character is caught.
bool ValidUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<uint8_t>(text[i]);
        // The top bits of the lead byte give the length: 0xC3 >> 5 is 6, so é takes two bytes. A
        // stray continuation byte such as 0x80 matches no case and gives 0.
        const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        // A length of 0 must end the walk here, because i would never advance. The bound keeps the
        // loop below inside the text: é cut to its first byte needs 2 bytes where 1 is left.
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

std::string Repeat(const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += text;
    }
    return out;
}

}  // namespace

TEST(MetadataCopy, NamesChosenByPeersStayOneFileInTheFolder) {
    const std::string e = "\xC3\xA9";  // é, two bytes
    // The expected name for the 300 bytes is 123 times é, 246 bytes, plus the 8 of ".torrent", 254
    // in all. One more é would make 256, and half of one would not be valid UTF-8.
    struct Case {
        const char* what;
        std::string name;
        std::string expected;  // "" when only the rules below are checked
    } cases[] = {
        {"a path upwards", "../x", ""},
        {"control characters", std::string("a\x01" "b\x1f" "c\n"), "a_b_c_.torrent"},
        {"an empty name", "", ""},
        {"300 bytes of UTF-8", Repeat(e, 150), Repeat(e, 123) + ".torrent"},
        {"a plain name", "Plain name", "Plain name.torrent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rivulo::Testing::TempDir dir;
        // The folder lies one level below the temporary directory, so a name like "../x" that
        // climbed out would leave a second entry there, which the last count would see.
        const auto folder = dir.Path() / "torrents";
        std::filesystem::create_directories(folder);
        const auto torrent = Named(c.name);
        const std::string bytes = "d4:infod1:a1:bee";
        const auto path = MetadataMode::SaveCopy(
            Zelvano::Client::Storage::IFileLayer::Posix(), folder, Zelvano::Common::Toolbox::GenerateFilesystemName(*torrent),
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        const std::string file = path.filename().string();
        EXPECT_EQ(path.parent_path(), folder);
        EXPECT_EQ(ReadFile(path), bytes);
        EXPECT_LE(file.size(), MetadataMode::MaxFileNameBytes);
        EXPECT_TRUE(ValidUtf8(file));
        EXPECT_TRUE(file.ends_with(".torrent"));
        EXPECT_EQ(file.find('/'), std::string::npos);
        // The cast matters where char is signed: the bytes of é would be negative there and count
        // as control characters.
        EXPECT_TRUE(std::none_of(file.begin(), file.end(), [](char ch) {
            return static_cast<uint8_t>(ch) < 0x20;
        })) << file;
        // Only the copy: no temporary left, nothing beside the folder.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
        if (!c.expected.empty()) {
            EXPECT_EQ(file, c.expected);
        }
        // With no name to use, the file is called after the info hash in hex, which every torrent
        // has.
        if (c.name.empty()) {
            EXPECT_EQ(file, torrent->InfoHash().ToHex() + ".torrent");
        }
    }
}

TEST(MetadataCopy, ANameAlreadyTakenGetsANumberAndTheOldFileStays) {
    Rivulo::Testing::TempDir dir;
    {
        // The unnamed stream is closed at the end of this statement, so "old" is on disk before
        // the first copy is saved.
        std::ofstream(dir.Path() / "taken.torrent") << "old";
    }
    const std::string bytes = "d4:infod1:a1:bee";
    const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    auto& files = Zelvano::Client::Storage::IFileLayer::Posix();
    // The existing file counts as the first, so numbering starts at 2. The second call finds both
    // names taken and moves on to 3.
    EXPECT_EQ(MetadataMode::SaveCopy(files, dir.Path(), "taken", data), dir.Path() / "taken (2).torrent");
    EXPECT_EQ(MetadataMode::SaveCopy(files, dir.Path(), "taken", data), dir.Path() / "taken (3).torrent");
    EXPECT_EQ(ReadFile(dir.Path() / "taken.torrent"), "old");
    EXPECT_EQ(ReadFile(dir.Path() / "taken (2).torrent"), bytes);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 3);
    // A long name keeps room for the number.
    const std::string e = "\xC3\xA9";
    // The 5 bytes of " (12)" and the 8 of ".torrent" are made room for by shortening the name,
    // again at a whole character. Cutting the finished name instead would lose the number or the
    // extension.
    const auto name = MetadataMode::CopyName(Repeat(e, 150), " (12)");
    EXPECT_LE(name.size(), MetadataMode::MaxFileNameBytes);
    EXPECT_TRUE(ValidUtf8(name));
    EXPECT_TRUE(name.ends_with(" (12).torrent"));
}

TEST(MetadataCopy, AFailedWriteLeavesNoFileAndSaysWhy) {
    // Only the write is overridden, and it reports a full disk as a negative errno. The save
    // therefore fails at the point where a file may already have been created.
    class FailingWrites : public Zelvano::Client::Storage::ForwardingFileLayer {
    public:
        int64_t PWrite(int, const void*, size_t, int64_t) override { return -ENOSPC; }
    } failing;
    Rivulo::Testing::TempDir dir;
    const std::string bytes = "d4:infod1:a1:bee";
    const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_ANY_THROW(MetadataMode::SaveCopy(failing, dir.Path(), "x", data));
    // An empty directory rules out both a partial copy under the final name and a leftover
    // temporary.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(MetadataCopy, TheMetainfoIsSplicedAroundTheInfoBytesAsTheyAre) {
    const std::string info = "d4:name1:x3:abci1ee";  // keys out of order: re-encoding would sort them
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(info.data()), info.size());
    // With no tracker and no tiers, both announce keys are left out rather than written empty.
    const auto alone = MetadataMode::SpliceMetainfo(bytes, "", {});
    EXPECT_EQ(std::string(alone.begin(), alone.end()), "d4:info" + info + "e");
    // Each tier is a list inside the announce-list: the first "e" after the :3 URL closes tier
    // one, and "ee" after the :4 URL closes tier two and the outer list. The keys come in sorted
    // order: announce, announce-list, info.
    const auto tracked = MetadataMode::SpliceMetainfo(bytes, "udp://127.0.0.1:2", {{"udp://127.0.0.1:2", "udp://127.0.0.1:3"}, {"udp://127.0.0.1:4"}});
    EXPECT_EQ(std::string(tracked.begin(), tracked.end()),
              "d8:announce17:udp://127.0.0.1:213:announce-listll17:udp://127.0.0.1:217:udp://127.0.0.1:3el17:udp://"
              "127.0.0.1:4ee4:info" +
                  info + "e");
}
