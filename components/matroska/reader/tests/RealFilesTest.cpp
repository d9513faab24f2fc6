// Real files made by ffmpeg and mkvmerge, read by the reader and compared with mkvinfo (the element
// tree, tracks, chapters, attachments) and with ffmpeg's framemd5 (every frame after DecodeContent).

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "components/matroska/reader/Ids.h"
#include "components/matroska/reader/tests/support/BlockWalk.h"
#include "components/matroska/reader/tests/support/EbmlWriter.h"
#include "components/matroska/reader/tests/support/Fixtures.h"

namespace MatroskaReader {
namespace {

using namespace MatroskaReader::Testing;
namespace fs = std::filesystem;
namespace Media = Rivulo::Platform::Media;

// Each name is also the stem of the recorded listings next to it: the name plus ".tree", ".info"
// and ".framemd5". A new entry needs those three files in the fixture folder, because the first
// three tests loop over this list.
const char* const kFiles[] = {
    "h264_aac.mkv",     "mpeg4_mp3.mkv",        "ac3.mkv",           "eac3.mkv",
    "dts.mkv",          "mp2.mkv",              "pcm_s16le.mkv",     "pcm_s16be.mkv",
    "pcm_f32le.mkv",    "srt.mkv",              "ass.mkv",           "vp9_opus.webm",
    "cues_first.mkv",   "pipe.mkv",             "mkvmerge_flags.mkv", "mkvmerge_nocues.mkv",
    "mkvmerge_zlib.mkv", "mkvmerge_lacing.mkv", "mkvmerge_nolacing.mkv", "div3.mkv",
};

// ADD_FAILURE records the failure but does not leave the calling test, so each test follows this
// call with an ASSERT on the empty path before it joins a file name to it.
fs::path Folder() {
    std::string error;
    fs::path folder = FixtureFolder(&error);
    if (folder.empty()) {
        ADD_FAILURE() << error;
    }
    return folder;
}

// A file that cannot be opened gives an empty list rather than an error. The tests notice it
// through their counts, since zero expected elements, tracks or streams do not match what the
// reader found.
std::vector<std::string> Lines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Binary mode and the unformatted streambuf iterator keep bytes that look like whitespace or line
// ends. A missing file comes back empty and is caught by the size check in the truncation test.
Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// EXPECT is used because ASSERT returns without a value, which does not compile in a function that
// returns something. A failed open is therefore recorded and control still goes on to OpenStream.
OpenedFile Open(const fs::path& path) {
    Ref<Media::IMFByteStream> stream;
    EXPECT_EQ(Media::FileByteStream::Open(path.string(), stream.Put()), S_OK) << path;
    return OpenStream(stream.Get());
}

// The digest becomes lower-case hex because it is compared as text with the last column of the
// framemd5 listing. The high half of a byte comes first: 0x3F becomes "3f", and the 16 bytes of an
// MD5 become 32 characters.
std::string Md5(const ByteArray& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

// --- the element tree ---

struct Node {
    // Top-level elements have depth 0 on both sides: Dump starts counting there, and ParseTree
    // takes the length of the prefix before the plus sign, which is empty for them.
    int depth = 0;
    std::uint32_t id = 0;  // 0 when mkvinfo's name is not mapped
    std::uint64_t position = 0;
    std::uint64_t size = 0;      // header and data
    std::uint64_t dataSize = 0;
    // When this is set, both size fields stay 0, because mkvinfo prints no numbers for such an
    // element and the defaulted comparison looks at each field.
    bool unknownSize = false;
    bool operator==(const Node&) const = default;
};

// GoogleTest picks this operator up to print both nodes when a comparison fails. The stream goes
// back to decimal after the id so that positions and sizes read like those in the listing.
std::ostream& operator<<(std::ostream& out, const Node& n) {
    return out << "depth " << n.depth << " id 0x" << std::hex << n.id << std::dec << " at " << n.position
               << " size " << n.size << " data " << n.dataSize << (n.unknownSize ? " unknown" : "");
}

// Ids that Dump descends into. A parent missing here would leave its children out of our list, so
// the element counts would differ from mkvinfo's; an id whose data is not made of elements must
// not be added, or its payload would be walked as if it were.
const std::set<std::uint32_t>& Masters() {
    static const std::set<std::uint32_t> masters = {
        Id::EBML, Id::Segment, Id::SeekHead, Id::Seek, Id::Info, 0x6924, Id::Tracks, Id::TrackEntry, Id::Video,
        0x55B0, 0x55D0, 0x7670, Id::Audio, 0xE2, 0xE3, 0xE4, 0xE9, Id::ContentEncodings, Id::ContentEncoding,
        Id::ContentCompression, Id::ContentEncryption, 0x47E7, 0x41E4, Id::Cluster, 0x5854, Id::BlockGroup,
        Id::BlockAdditions, Id::BlockMore, 0x8E, 0xE8, Id::Cues, Id::CuePoint, Id::CueTrackPositions,
        Id::CueReference, Id::Attachments, Id::AttachedFile, Id::Chapters, Id::EditionEntry, Id::ChapterAtom,
        0x8F, Id::ChapterDisplay, 0x6944, 0x6911, 0x4520, Id::Tags, 0x7373, 0x63C0, 0x67C8};
    return masters;
}

// Walks depth first and stores a parent before its children, which is the order of mkvinfo's
// lines, so the two lists can be compared index by index. CRC-32 elements go to their own list
// because the listing has no lines for them.
void Dump(CElement* element, int depth, std::vector<Node>& out, std::vector<Node>& crcs) {
    WalkChildren(element, [&](CElement& child) {
        Node n;
        n.depth = depth;
        n.id = child.ID.Value;
        n.position = child.HeaderPosition;
        n.unknownSize = child.Size.AllOnes();
        // An element of unknown size has no usable length in its header, so both sizes are set to
        // 0 to agree with what ParseTree leaves for the "size is unknown" lines.
        n.dataSize = n.unknownSize ? 0 : child.Size.Value;
        n.size = n.unknownSize ? 0 : child.End() - child.HeaderPosition;
        (n.id == Id::CRC32 ? crcs : out).push_back(n);
        if (Masters().count(n.id) != 0) {
            Dump(&child, depth + 1, out, crcs);
        }
        return true;
    });
}

// Looks up the exact label that mkvinfo prints. An unmapped label gives 0, which the tree test
// reads as "take the id from our side", so the table need not be complete; an added entry makes
// the comparison stricter.
std::uint32_t IdOfName(const std::string& name) {
    static const std::map<std::string, std::uint32_t> names = {
        {"EBML head", Id::EBML},
        {"Segment", Id::Segment},
        {"Seek head", Id::SeekHead},
        {"Seek entry", Id::Seek},
        {"EBML void", Id::Void},
        {"Segment information", Id::Info},
        {"Tracks", Id::Tracks},
        {"Track", Id::TrackEntry},
        {"Track number", Id::TrackNumber},
        {"Codec ID", Id::CodecID},
        {"Video track", Id::Video},
        {"Audio track", Id::Audio},
        {"Cluster", Id::Cluster},
        {"Cluster timestamp", Id::Timestamp},
        {"Simple block", Id::SimpleBlock},
        {"Block group", Id::BlockGroup},
        {"Block", Id::Block},
        {"Block duration", Id::BlockDuration},
        {"Cues", Id::Cues},
        {"Cue point", Id::CuePoint},
        {"Tags", Id::Tags},
        {"Attachments", Id::Attachments},
        {"Attached", Id::AttachedFile},
        {"Chapters", Id::Chapters},
        {"Edition entry", Id::EditionEntry},
        {"Chapter atom", Id::ChapterAtom},
    };
    auto it = names.find(name);
    return it != names.end() ? it->second : 0;
}

// mkvinfo --all --positions --size: elements (depth, name, position, sizes) and the lace frames.
void ParseTree(const std::vector<std::string>& lines, std::vector<Node>& nodes,
               std::vector<std::pair<std::uint64_t, std::uint64_t>>& frames) {
    // The first group catches the bars and spaces before the plus sign, and its length is the
    // depth. For example "|+ Seek head at 59 size 72 data size 67" gives depth 1, position 59,
    // size 72 and data size 67. The greedy text group runs to the last " at " that still lets the
    // rest match, so a value containing " at " does no harm.
    static const std::regex element(R"(^([| ]*)\+ (.*) at (\d+) size (\d+) data size (\d+)$)");
    static const std::regex unknown(R"(^([| ]*)\+ (.*) at (\d+) size is unknown$)");
    static const std::regex frame(R"(^[| ]*\+ Frame at (\d+) size (\d+)$)");
    for (const std::string& line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, frame)) {
            // Lace frames are not elements and have no counterpart in Dump's output. They go into
            // a separate list of position and size, or the element counts would no longer agree.
            frames.emplace_back(std::stoull(m[1]), std::stoull(m[2]));
            continue;
        }
        Node n;
        std::string text;
        if (std::regex_match(line, m, element)) {
            n.size = std::stoull(m[4]);
            n.dataSize = std::stoull(m[5]);
        } else if (std::regex_match(line, m, unknown)) {
            n.unknownSize = true;
        } else {
            // Lines that fit none of the three patterns carry no position to compare and are
            // dropped.
            continue;
        }
        n.depth = static_cast<int>(m[1].length());
        n.position = std::stoull(m[3]);
        text = m[2];
        // The value after the first colon is cut off before the lookup, so "Track number: 1" is
        // looked up as "Track number". Without a colon, find returns npos and substr keeps the
        // whole text.
        std::string name = text.substr(0, text.find(':'));
        n.id = IdOfName(name);
        nodes.push_back(n);
    }
}

// Compares in three steps: the element list, the CRC-32 elements that the listing omits, and the
// stored sizes of the lace frames.
TEST(RealFiles, ElementTreeEqualsMkvinfo) {
    fs::path folder = Folder();
    ASSERT_FALSE(folder.empty());
    for (const char* name : kFiles) {
        SCOPED_TRACE(name);
        auto opened = Open(folder / name);
        ASSERT_EQ(opened.ParseResult, S_OK);
        std::vector<Node> ours, crcs;
        auto root = CElement::Root(opened.File.get());
        Dump(root.get(), 0, ours, crcs);

        std::vector<Node> theirs;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> frames;
        ParseTree(Lines(folder / (std::string(name) + ".tree")), theirs, frames);
        // The counts must agree before the loop, which indexes both lists with the same i. ASSERT
        // leaves the test here instead of reading past the end of the shorter list.
        ASSERT_EQ(ours.size(), theirs.size());
        for (std::size_t i = 0; i < ours.size(); ++i) {
            Node expected = theirs[i];
            if (expected.id == 0) {
                expected.id = ours[i].id;  // a name without a mapping: positions and sizes still count
            }
            ASSERT_EQ(ours[i], expected) << "element " << i;
        }
        // mkvinfo folds CRC-32 elements into their parents: ours are 4-byte first children that the
        // listed siblings step over.
        for (const Node& crc : crcs) {
            EXPECT_EQ(crc.dataSize, 4u);
        }
        const std::string file = name;
        if (file.find("mkvmerge") == std::string::npos && file != "div3.mkv" && file != "vp9_opus.webm") {
            // Without this check an empty list would pass the loop above unnoticed, because there
            // would be nothing to measure.
            EXPECT_FALSE(crcs.empty()) << "ffmpeg writes CRC-32 elements into its Matroska files";
        }
        // The lace frames in file order, with their stored sizes, as mkvinfo lists them.
        std::vector<std::uint64_t> ourSizes, theirSizes;
        // StoredSize is compared rather than the length of Frame, since Frame has been through
        // DecodeContent and can differ in length from the bytes in the file when a track is
        // compressed.
        WalkFrames(*opened.File, [&](const FrameVisit& v) { ourSizes.push_back(v.StoredSize); });
        for (const auto& f : frames) {
            theirSizes.push_back(f.second);
        }
        // Two empty lists would be equal, so the listing must contain at least one frame for the
        // comparison to mean something.
        EXPECT_FALSE(theirSizes.empty());
        EXPECT_EQ(ourSizes, theirSizes);
    }
}

// --- tracks, chapters, attachments ---

struct InfoLine {
    // Column of the plus sign, which grows by one per level: "+ Segment" is 0, "|+ Tracks" is 1,
    // "| + Track" is 2.
    int depth;
    std::string key;
    std::string value;
};

// Keeps the lines in order, so a parent's children are the lines that follow it with a greater
// depth. As an example, "|  + Codec ID: A_AC3" gives depth 3, key "Codec ID" and value "A_AC3".
std::vector<InfoLine> ParseInfo(const std::vector<std::string>& lines) {
    std::vector<InfoLine> out;
    for (const std::string& line : lines) {
        std::size_t plus = line.find('+');
        if (plus == std::string::npos) {
            continue;
        }
        std::string text = line.substr(plus + 2);
        // The split is at the first colon followed by a space, so a value that contains the same
        // pair later stays whole. Without one, the whole text is the key and the value is empty,
        // as for "Track".
        std::size_t colon = text.find(": ");
        InfoLine l{static_cast<int>(plus), text, ""};
        if (colon != std::string::npos) {
            l.key = text.substr(0, colon);
            l.value = text.substr(colon + 2);
        }
        out.push_back(l);
    }
    return out;
}

// Reads the number before the first space and so ignores a remark behind it: "1 (some remark)"
// gives 1. A value that does not start with a number makes stoull throw, which fails the test.
std::uint64_t Number(const std::string& value) { return std::stoull(value.substr(0, value.find(' '))); }

// "00:00:00.500000000" in nanoseconds.
std::uint64_t Nanoseconds(const std::string& value) {
    // The fraction is added as a plain count of nanoseconds, so it has to be written with nine
    // digits. "00:01:02.500000000" gives (0 * 60 + 1) * 60 + 2 = 62 seconds and 500000000, that is
    // 62500000000. The ull factors keep the arithmetic in 64 bits.
    unsigned h = 0, m = 0, s = 0;
    unsigned long long ns = 0;
    std::sscanf(value.c_str(), "%u:%u:%u.%llu", &h, &m, &s, &ns);
    return ((h * 60ull + m) * 60ull + s) * 1000000000ull + ns;
}

// Writes one line per atom, parent first, such as "1 uid 5 start 0 'Intro' eng". The test builds
// the same text from mkvinfo's lines, so the format and the order of string and language must be
// changed in both places together.
void FlattenAtoms(const RecordList<CChapterAtom>& atoms, int depth, std::vector<std::string>& out) {
    for (const auto& atom : atoms) {
        std::ostringstream s;
        s << depth << " uid " << atom->ChapterUID.Value << " start " << atom->ChapterTimeStart.Value;
        for (const auto& display : atom->ChapterDisplays) {
            s << " '" << display->ChapString << "' " << display->ChapLanguage;
        }
        out.push_back(s.str());
        FlattenAtoms(atom->ChapterAtoms, depth + 1, out);
    }
}

// Goes through the listing once. Tracks are compared where they are met, in file order, while
// chapters and attachments are collected as text lines and compared after the loop.
TEST(RealFiles, TracksChaptersAndAttachmentsEqualMkvinfo) {
    fs::path folder = Folder();
    ASSERT_FALSE(folder.empty());
    for (const char* name : kFiles) {
        SCOPED_TRACE(name);
        auto opened = Open(folder / name);
        ASSERT_EQ(opened.ParseResult, S_OK);
        const CSegment& segment = opened.File->Segment;
        std::vector<InfoLine> info = ParseInfo(Lines(folder / (std::string(name) + ".info")));

        // Tracks: one block of lines per "Track" at depth 2.
        std::vector<const CTrackEntry*> tracks;
        for (const auto& list : segment.Tracks) {
            for (const auto& t : list) {
                tracks.push_back(t.get());
            }
        }
        std::size_t index = 0;
        std::vector<std::string> theirAtoms;
        std::vector<std::string> theirFiles;
        for (std::size_t i = 0; i < info.size(); ++i) {
            if (info[i].depth == 2 && info[i].key == "Track") {
                // Guards the access below when the listing has more tracks than the reader; the
                // opposite case is caught by the comparison of index with the track count after
                // the loop.
                ASSERT_LT(index, tracks.size());
                const CTrackEntry& t = *tracks[index++];
                std::map<std::string, std::string> fields;
                // A track's block ends at the first line that is not deeper than 2. Of its lines
                // only the direct children at depth 3 are kept, so a deeper line with the same key
                // cannot overwrite them.
                for (std::size_t k = i + 1; k < info.size() && info[k].depth > 2; ++k) {
                    if (info[k].depth == 3) {
                        fields[info[k].key] = info[k].value;
                    }
                }
                EXPECT_EQ(t.TrackNumber.Value, Number(fields.at("Track number")));
                // The listing names the track type in words while the element holds a number. at()
                // throws for a word that is not in this table, so a fixture with another kind of
                // track needs a new entry.
                static const std::map<std::string, std::uint64_t> types = {{"video", 1}, {"audio", 2}, {"subtitles", 0x11}};
                EXPECT_EQ(t.TrackType.Value, types.at(fields.at("Track type")));
                EXPECT_EQ(t.CodecIDString(), fields.at("Codec ID"));
                std::uint64_t privateSize = 0;
                if (fields.count("Codec's private data") != 0) {
                    std::sscanf(fields["Codec's private data"].c_str(), "size %llu",
                                reinterpret_cast<unsigned long long*>(&privateSize));
                }
                EXPECT_EQ(t.CodecPrivate.size(), privateSize);
                EXPECT_EQ(t.Name, fields.count("Name") ? fields["Name"] : "");
                // A line missing from the listing means that the element is not in the file. The
                // reader then has to supply the default, which is "eng" here and the fallback
                // value for the flags below.
                EXPECT_EQ(t.Language, fields.count("Language") ? fields["Language"] : "eng");
                auto flag = [&](const char* key, std::uint64_t fallback) {
                    return fields.count(key) ? Number(fields[key]) : fallback;
                };
                EXPECT_EQ(t.FlagDefault.Value, flag("\"Default track\" flag", 1));
                EXPECT_EQ(t.FlagEnabled.Value, flag("\"Enabled\" flag", 1));
                EXPECT_EQ(t.FlagForced.Value, flag("\"Forced display\" flag", 0));
                EXPECT_EQ(t.FlagLacing.Value, flag("\"Lacing\" flag", 1));
                if (fields.count("Pixel width")) {
                    EXPECT_EQ(t.Video.PixelWidth.Value, Number(fields["Pixel width"]));
                }
            }
            if (info[i].key == "Chapter atom") {
                std::ostringstream s;
                std::uint64_t uid = 0, start = 0;
                std::string strings;
                // Stops at the first nested atom, whose fields would otherwise be mixed into this
                // one. The outer loop reaches that atom later and gives it its own line, in the
                // same parent-first order as FlattenAtoms.
                for (std::size_t k = i + 1; k < info.size() && info[k].depth > info[i].depth; ++k) {
                    if (info[k].key == "Chapter atom") {
                        break;
                    }
                    if (info[k].key == "Chapter UID") uid = Number(info[k].value);
                    if (info[k].key == "Chapter time start") start = Nanoseconds(info[k].value);
                    if (info[k].key == "Chapter string") strings += " '" + info[k].value + "'";
                    if (info[k].key == "Chapter language") strings += " " + info[k].value;
                }
                // Outermost atoms sit at depth 3 in the listing, below "Chapters" and "Edition
                // entry", so subtracting 2 gives the 1 with which FlattenAtoms starts.
                s << info[i].depth - 2 << " uid " << uid << " start " << start << strings;
                theirAtoms.push_back(s.str());
            }
            if (info[i].key == "Attached") {
                std::map<std::string, std::string> fields;
                for (std::size_t k = i + 1; k < info.size() && info[k].depth > info[i].depth; ++k) {
                    fields[info[k].key] = info[k].value;
                }
                // operator[] yields an empty string for a line that is absent, which matches an
                // empty field on our side. "File data" already has the form "size 123", hence the
                // word "size" in the string built from the reader's values.
                theirFiles.push_back(fields["File name"] + "|" + fields["MIME type"] + "|" + fields["File data"] + "|" +
                                     fields["File UID"] + "|" + fields["File description"]);
            }
        }
        EXPECT_EQ(index, tracks.size());

        std::vector<std::string> ourAtoms;
        for (const auto& list : segment.Chapters) {
            for (const auto& edition : list) {
                FlattenAtoms(edition->ChapterAtoms, 1, ourAtoms);
            }
        }
        EXPECT_EQ(ourAtoms, theirAtoms);
        std::vector<std::string> ourFiles;
        for (const auto& list : segment.Attachments) {
            for (const auto& a : list) {
                ourFiles.push_back(a->FileName + "|" + a->FileMimeType + "|size " + std::to_string(a->FileDataSize) +
                                   "|" + std::to_string(a->FileUID.Value) + "|" + a->FileDescription);
            }
        }
        EXPECT_EQ(ourFiles, theirFiles);
        // Fixed expectations for one known file. They fail even if the reader and the parsing of
        // the listing both come out empty, which the comparisons above would accept.
        if (std::string(name) == "mkvmerge_flags.mkv") {
            EXPECT_EQ(ourAtoms.size(), 3u);  // two atoms, one nested in the first
            EXPECT_EQ(ourFiles.size(), 1u);
            // The name is spelled as UTF-8 bytes. The \xA9 escape ends where it should because the
            // following "o" is not a hex digit.
            EXPECT_EQ(tracks.at(0)->Name, "Vid\xC3\xA9o principale");
            EXPECT_EQ(tracks.at(1)->Language, "fre");
        }
    }
}

// --- frames ---

struct Packet {
    std::int64_t pts;
    std::uint64_t size;
    std::string md5;
    bool timed;  // the frame of an unlaced block: its time is compared
};

// Groups the frames by stream on both sides and compares them by position within the stream, so
// the way the streams are interleaved in the file does not matter.
TEST(RealFiles, FramesEqualFfmpegFramemd5) {
    fs::path folder = Folder();
    ASSERT_FALSE(folder.empty());
    for (const char* name : kFiles) {
        SCOPED_TRACE(name);
        auto opened = Open(folder / name);
        ASSERT_EQ(opened.ParseResult, S_OK);
        std::map<std::uint64_t, std::size_t> streamOf;
        for (const auto& list : opened.File->Segment.Tracks) {
            for (const auto& t : list) {
                // Numbers the tracks from 0 in file order, as the stream column of framemd5 does.
                // The size is taken before the insertion, so tracks 1 and 2 map to 0 and 1.
                streamOf.emplace(t->TrackNumber.Value, streamOf.size());
            }
        }
        std::map<std::size_t, std::vector<Packet>> ours;
        WalkResult walk = WalkFrames(*opened.File, [&](const FrameVisit& v) {
            // Inside the lambda an ASSERT returns from the callback alone; the walk goes on to the
            // next frame, and the failure is still recorded for the test.
            ASSERT_NE(v.Track, nullptr);
            // SUCCEEDED also accepts S_FALSE, the result of DecodeContent for a track without an
            // encoding in scope.
            ASSERT_TRUE(SUCCEEDED(v.Decode)) << Media::HResultName(v.Decode);
            // A block stores its time relative to the cluster, and that offset may be negative, so
            // the cluster time is made signed first: 5000 with -40 gives 4960.
            std::int64_t time = static_cast<std::int64_t>(v.ClusterTimestamp) + v.Block->Timecode.Value;
            ours[streamOf.at(v.Track->TrackNumber.Value)].push_back(
                {time, v.Frame->size(), Md5(*v.Frame), v.Block->Frames.size() == 1});
        });
        EXPECT_EQ(walk.FailedBlocks, 0u);

        std::map<std::size_t, std::vector<Packet>> theirs;
        for (const std::string& line : Lines(folder / (std::string(name) + ".framemd5"))) {
            if (line.empty() || line[0] == '#') {
                continue;
            }
            unsigned stream = 0;
            long long dts = 0, pts = 0, duration = 0;
            unsigned long long size = 0;
            char hash[64] = {};
            // The width of 32 fits the hash buffer with room for the terminator. The six
            // conversions must succeed, so a line in another format stops the test instead of
            // being skipped; dts and duration are read just to reach the later columns.
            ASSERT_EQ(std::sscanf(line.c_str(), "%u, %lld, %lld, %lld, %llu, %32[0-9a-f]", &stream, &dts, &pts, &duration,
                                  &size, hash),
                      6)
                << line;
            theirs[stream].push_back({pts, size, hash, true});
        }
        ASSERT_EQ(ours.size(), theirs.size());
        for (auto& [stream, packets] : theirs) {
            // operator[] adds an empty list if we have no frames for that stream number, and the
            // size check on the next line then reports it.
            const std::vector<Packet>& mine = ours[stream];
            ASSERT_EQ(mine.size(), packets.size()) << "stream " << stream;
            // ffmpeg moves every time of a file with Opus by its codec delay (no negative times); the
            // times are otherwise the file's ticks.
            std::int64_t shift = 0;
            if (std::string(name) == "vp9_opus.webm" && !mine.empty()) {
                // The first packet of each stream sets the shift, so for this file the test checks
                // the spacing of the times but not where they start.
                shift = packets[0].pts - mine[0].pts;
            }
            for (std::size_t i = 0; i < mine.size(); ++i) {
                ASSERT_EQ(mine[i].size, packets[i].size) << "stream " << stream << " frame " << i;
                ASSERT_EQ(mine[i].md5, packets[i].md5) << "stream " << stream << " frame " << i;
                if (mine[i].timed) {
                    ASSERT_EQ(mine[i].pts + shift, packets[i].pts) << "stream " << stream << " frame " << i;
                }
            }
        }
    }
}


// --- truncation ---

std::uint64_t Fnv(const ByteArray& data) {
    // Stands in for the bytes of a frame, so the frames of the whole file need not be kept for
    // each prefix. The values are only compared with others from this function. The multiplication
    // wraps around in 64 bits, which is well defined for unsigned numbers.
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint8_t b : data) {
        h = (h ^ b) * 1099511628211ull;
    }
    return h;
}

// Every prefix ends cleanly: a refusal or a partial model whose frames are the first frames of the
// whole file, unchanged.
TEST(RealFiles, EveryTruncationPrefixEndsCleanly) {
    fs::path folder = Folder();
    ASSERT_FALSE(folder.empty());
    for (const char* name : {"mkvmerge_flags.mkv", "vp9_opus.webm"}) {
        SCOPED_TRACE(name);
        Bytes whole = ReadFile(folder / name);
        // Makes sure that the coarse steps below, which begin at 5093, have lengths to try after
        // the first 4096 bytes.
        ASSERT_GT(whole.size(), 8192u);
        auto full = OpenBytes(whole);
        ASSERT_EQ(full.ParseResult, S_OK);
        std::vector<std::uint64_t> frames;
        WalkFrames(*full.File, [&](const FrameVisit& v) { frames.push_back(Fnv(*v.Frame)); });
        const std::size_t tracks = full.File->Segment.Tracks.empty() ? 0 : full.File->Segment.Tracks[0].size();

        std::vector<std::size_t> lengths;
        // Each length up to 4096 is tried, so the cut falls on each byte of the headers at the
        // start. Beyond that a step of 997 keeps the run short: a file of 10000 bytes adds 5093,
        // 6090, 7087, 8084 and 9081, and then its full length.
        for (std::size_t n = 0; n <= 4096; ++n) {
            lengths.push_back(n);
        }
        for (std::size_t n = 4096 + 997; n < whole.size(); n += 997) {
            lengths.push_back(n);
        }
        // The loop above stops short of the full size, so it is added once here. It is the case in
        // which the frame count must match too.
        lengths.push_back(whole.size());
        std::size_t refused = 0;
        for (std::size_t n : lengths) {
            auto opened = OpenBytes(std::span<const std::uint8_t>(whole.data(), n));
            if (FAILED(opened.ParseResult)) {
                ++refused;
                ASSERT_LT(n, 64u) << "only a prefix too short for the EBML header is refused";
                continue;
            }
            ASSERT_LE(opened.File->Segment.Tracks.size(), 1u);
            if (!opened.File->Segment.Tracks.empty()) {
                ASSERT_LE(opened.File->Segment.Tracks[0].size(), tracks);
            }
            // Counts the frames seen in this prefix. Comparing each with the frame of the same
            // index in the whole file shows that a cut neither changes, skips nor reorders frames;
            // ending early is allowed.
            std::size_t index = 0;
            WalkFrames(*opened.File, [&](const FrameVisit& v) {
                ASSERT_LT(index, frames.size()) << n;
                ASSERT_EQ(Fnv(*v.Frame), frames[index]) << "prefix " << n << " frame " << index;
                ++index;
            });
            if (n == whole.size()) {
                EXPECT_EQ(index, frames.size());
            }
        }
        // At least one prefix must have been refused, or the branch above would never have been
        // tested.
        EXPECT_GT(refused, 0u);
    }
}

}  // namespace
}  // namespace MatroskaReader
