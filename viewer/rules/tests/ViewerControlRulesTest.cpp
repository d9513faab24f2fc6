/*
 * Checks the small decisions behind the viewer's controls: icons, seek targets, rotation, codec
 * prompts, transport buttons, and the choice of tracks. Each rule is a function of its arguments
 * with no state kept between calls, so the tables can list the limits directly.
 * ChooseSubtitleAfterOpen differs in taking a callback, through which it asks for the type of a
 * track.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer/rules/ViewerControlRules.h"

using namespace Orvel::UI::Viewer::Rules;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

TEST(ViewerControlRules, VolumeIconSteps) {
    struct Case { bool loaded; double volume; char16_t icon; };
    // Each step starts at its lower limit: 0.01, 0.33 and 0.66 already show the next icon. With
    // nothing loaded the first icon is shown even at full volume.
    for (const Case& c : std::vector<Case>{
             {false, 1.0, u'\uE992'}, {true, 0.0099, u'\uE992'}, {true, 0.01, u'\uE993'}, {true, 0.3299, u'\uE993'},
             {true, 0.33, u'\uE994'}, {true, 0.6599, u'\uE994'}, {true, 0.66, u'\uE995'}, {true, 1.0, u'\uE995'}}) {
        EXPECT_EQ(VolumeIcon(c.loaded, c.volume), c.icon) << c.volume;
    }
}

TEST(ViewerControlRules, PlaybackRateGlyphAndScale) {
    struct Case { bool loaded; double rate; char16_t glyph; double scale; };
    // The glyph and the scale must be read together: 2.0 and 0.25 share one glyph and differ only
    // in the sign of the scale, as do 1.5 and 0.5. Rates with no case of their own, such as 1.7
    // and 0.3, look like 0.5.
    for (const Case& c : std::vector<Case>{
             {true, 1.5, u'\uEC4A', 1.0}, {true, 0.5, u'\uEC4A', -1.0}, {true, 2.0, u'\uEC48', -1.0},
             {true, 0.25, u'\uEC48', 1.0}, {true, 1.0, u'\uEC49', 1.0}, {true, 1.7, u'\uEC4A', -1.0},
             {true, 0.3, u'\uEC4A', -1.0}, {false, 0.25, u'\uEC49', 1.0}}) {  // no player reads 1.0
        EXPECT_EQ(PlaybackRateGlyph(c.loaded, c.rate), c.glyph) << c.rate;
        EXPECT_EQ(PlaybackRateIconScale(c.loaded, c.rate), c.scale) << c.rate;
    }
}

TEST(ViewerControlRules, SeekTargetsOfForwardAndRewind) {
    struct Case { milliseconds seeker, duration, forward, rewind; };
    for (const Case& c : std::vector<Case>{
             {seconds(30), seconds(100), seconds(40), seconds(20)},
             {seconds(95), seconds(100), seconds(100), seconds(85)},  // the last 10 s: exactly the end
             {seconds(4), seconds(100), seconds(14), seconds(0)},     // the first 10 s: exactly 0
             {seconds(7), seconds(0), seconds(17), seconds(0)}}) {    // unknown duration: 10 s on, not to 0
        // A step is 10 s, so 95 of 100 stops at 100 and 4 back stops at 0. A duration of 0 is not
        // used as a limit, or 7 would jump to 0 where 17 is wanted.
        EXPECT_EQ(ForwardTarget(c.seeker, c.duration), c.forward) << c.seeker.count();
        EXPECT_EQ(RewindTarget(c.seeker), c.rewind) << c.seeker.count();
    }
    EXPECT_DOUBLE_EQ(PlayPercent(seconds(25), seconds(100)), 25.0);
    // A zero duration gives 0 percent in place of a division by zero.
    EXPECT_DOUBLE_EQ(PlayPercent(seconds(25), seconds(0)), 0.0);
}

TEST(ViewerControlRules, RotationIsRefusedForFormatsItCannotWrite) {
    struct Case { const char* path; bool rotatable; };
    // What counts is the last extension of the file name, in either case. A dot in a folder name
    // does not make an extension, and "a.gif.jpg" is a jpg.
    for (const Case& c : std::vector<Case>{
             {"/p/a.jpg", true}, {"/p/a.PNG", true}, {"/p/a.gif", false}, {"/p/a.GIF", false},
             {"/p/a.Cr2", false}, {"/p/a.crw", false}, {"/p/a.ARW", false}, {"/p/a.nef", false},
             {"/p/noext", true}, {"/p.gif/noext", true}, {"/p/a.gif.jpg", true}, {"", true}}) {
        EXPECT_EQ(IsRotatablePath(c.path), c.rotatable) << c.path;
    }
}

TEST(ViewerControlRules, CodecPromptByUpperCasedSubtype) {
    struct Case { bool video; const char* subtype; const char* product; };
    for (const Case& c : std::vector<Case>{
             {true, "mpeg2", "9N95Q1ZZPMH4"}, {true, "MPEG1", "9N95Q1ZZPMH4"}, {true, "HEVC", nullptr},
             {true, "vorbis", nullptr}, {false, "Vorbis", "9N5TDP8VCMHS"}, {false, "theora", "9N5TDP8VCMHS"},
             {false, "opus", nullptr}, {false, "MPEG", nullptr}, {false, "", nullptr}}) {
        // Video and audio have separate lists: Vorbis has a product as audio and none as video. A
        // null product in the table stands for an empty result.
        const auto got = c.video ? VideoCodecProduct(c.subtype) : AudioCodecProduct(c.subtype);
        if (c.product == nullptr) {
            EXPECT_FALSE(got.has_value()) << c.subtype;
        } else {
            // ASSERT leaves the test at once, so the empty optional is not dereferenced below.
            ASSERT_TRUE(got.has_value()) << c.subtype;
            EXPECT_EQ(*got, c.product);
        }
    }
    EXPECT_EQ(CodecStoreAddress("9N95Q1ZZPMH4"), "ms-windows-store://pdp/?ProductId=9N95Q1ZZPMH4");
}

TEST(ViewerControlRules, TransportButtons) {
    const std::vector<TransportAction> expected{
        TransportAction::Play, TransportAction::Pause, TransportAction::Stop, TransportAction::None,
        TransportAction::Forward, TransportAction::Rewind, TransportAction::Next, TransportAction::Previous,
        TransportAction::None, TransportAction::None};
    for (std::int32_t b = 0; b < 10; ++b) EXPECT_EQ(ActionForTransportButton(b), expected[b]) << b;
    // Numbers just outside the table on both sides give None, like the unused ones within it.
    EXPECT_EQ(ActionForTransportButton(-1), TransportAction::None);
    EXPECT_EQ(ActionForTransportButton(10), TransportAction::None);
}

TEST(ViewerControlRules, SubtitleTitlesAndTimedTrackOfAnExternalFile) {
    // An empty second part adds no brackets.
    EXPECT_EQ(SubtitleTrackTitle("English", ""), "English");
    EXPECT_EQ(SubtitleTrackTitle("English", "Forced"), "English (Forced)");
    EXPECT_TRUE(IsDrawnSubtitleType("srt"));
    EXPECT_TRUE(IsDrawnSubtitleType("vobsub"));
    EXPECT_FALSE(IsDrawnSubtitleType("ssa"));
    // The type is matched by exact case, unlike the codec subtypes above.
    EXPECT_FALSE(IsDrawnSubtitleType("SRT"));
    // Two tracks of the player come first, so the external file at 1 is at 2 + 1 = 3. With the
    // flag off the 2 is not added.
    EXPECT_EQ(ExternalTimedTrackIndex(2, true, 1), 3);   // after the player's own tracks
    EXPECT_EQ(ExternalTimedTrackIndex(2, false, 1), 1);  // the Matroska source's tracks are not the player's
}

TEST(ViewerControlRules, NamelessAudioTracksAndBitrateLevels) {
    EXPECT_EQ(FormatNoNameAudioTrack("Audio track {0}", 1), "Audio track 1");
    // Every placeholder is replaced, not just the first.
    EXPECT_EQ(FormatNoNameAudioTrack("{0} / {0}", 12), "12 / 12");
    EXPECT_EQ(FormatNoNameAudioTrack("no number", 3), "no number");
    struct Case {
        std::int32_t level, count, expected;
    };
    for (const Case c : {Case{0, 3, 0}, {2, 3, 2}, {7, 3, 2}, {-4, 3, 0}, {5, 0, 0}}) {
        // Levels are held within 0 and count - 1, so 7 of 3 gives 2. With a count of 0 the result
        // is 0, not -1.
        EXPECT_EQ(ClampBitrateLevel(c.level, c.count), c.expected) << c.level << " of " << c.count;
    }
}

TEST(ViewerControlRules, SubtitleChosenAfterMediaOpened) {
    using K = SubtitleChoice::Kind;
    struct Case {
        SubtitleChoiceInput in;
        std::vector<std::string> types;  // by stream id
        SubtitleChoice choice;
        const char* what;
    };
    // The rows follow the order of precedence. A new user gets nothing, whatever is there. Next
    // come external files, the one chosen before or else the first, ahead of the file's own
    // tracks. Among those the default wins, and -1 means no default and falls back to track 0; -3
    // does not.
    for (const Case& c : std::vector<Case>{
             {{true, -1, 2, true, 0, 1}, {"srt"}, {}, "a new user sees none"},
             {{false, -1, 2, true, 0, 1}, {"srt"}, {K::External, 0}, "the first external file"},
             {{false, 1, 2, true, 0, 1}, {"srt"}, {K::External, 1}, "the external file chosen before"},
             {{false, -1, 0, true, 1, 2}, {"srt", "vobsub"}, {K::Internal, 1}, "the default track"},
             {{false, -1, 0, true, -1, 2}, {"srt", "ssa"}, {K::Internal, 0}, "no default: the first"},
             {{false, -1, 0, true, -1, 2}, {"ssa", "srt"}, {}, "an ssa first track is not drawn"},
             {{false, -1, 0, true, -1, 0}, {}, {}, "no tracks"},
             {{false, -1, 0, true, -3, 2}, {"srt", "srt"}, {}, "another negative default"},
             {{false, -1, 0, false, 0, 1}, {"srt"}, {}, "no Matroska controller"}}) {
        int asked = 0;
        const auto got = ChooseSubtitleAfterOpen(c.in, [&](std::int32_t id) {
            ++asked;
            // An id outside the list gets an empty type, so a wrong question cannot read past the
            // vector.
            return id >= 0 && static_cast<std::size_t>(id) < c.types.size() ? c.types[id] : std::string();
        });
        EXPECT_EQ(got, c.choice) << c.what;
        // The type is looked up once at most: when the first track is not drawn, the next one is
        // not tried.
        EXPECT_LE(asked, 1) << c.what;
    }
}

}  // namespace
