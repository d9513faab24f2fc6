#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/media_player/MediaTags.h"
#include "platform/media_player/tests/MediaFixtures.h"

using namespace std::chrono_literals;
using namespace Rivulo::Platform::Media::Playback;
using Rivulo::Platform::Media::Playback::Testing::MediaFiles;

TEST(MediaTags, TitleArtistAlbumAndDurationOfATaggedFile) {
    auto path = MediaFiles::Get().Make("tagged.mkv",
                                       "-c:v mpeg4 -c:a libmp3lame -metadata title=Song -metadata artist='The Band' "
                                       "-metadata album=Record");
    auto tags = ReadMediaTags(path);
    ASSERT_TRUE(tags.has_value());
    EXPECT_EQ(tags->Title, "Song");
    EXPECT_EQ(tags->Artist, "The Band");
    EXPECT_EQ(tags->Album, "Record");
    EXPECT_GE(tags->Duration, 3900ms);
    EXPECT_LE(tags->Duration, 4100ms);

    // Untagged: empty texts, the duration all the same (also from a container that has to be read for it).
    for (const auto& file : {MediaFiles::Get().Mp4(), MediaFiles::Get().Avi()}) {
        tags = ReadMediaTags(file);
        ASSERT_TRUE(tags.has_value()) << file;
        EXPECT_EQ(tags->Artist, "") << file;
        EXPECT_EQ(tags->Album, "") << file;
        EXPECT_GE(tags->Duration, 3900ms) << file;
        EXPECT_LE(tags->Duration, 4100ms) << file;
    }
}

TEST(MediaTags, WhatIsNoMediaFileGivesNothing) {
    auto text = MediaFiles::Get().PrivatePath("notes.txt");
    std::ofstream(text) << "just some words, nothing to play\n";
    EXPECT_FALSE(ReadMediaTags(text).has_value());
    EXPECT_FALSE(ReadMediaTags(MediaFiles::Get().PrivatePath("missing.mkv")).has_value());
    // A name that reads like an address is a file name.
    EXPECT_FALSE(ReadMediaTags("http://127.0.0.1:9/clip.mkv").has_value());
}

TEST(MediaTags, AListNamingAnotherFileIsNotFollowed) {
    auto clip = MediaFiles::Get().Make("nested.mkv", "-c:v mpeg4 -c:a libmp3lame -metadata title=Nested");
    auto list = MediaFiles::Get().PrivatePath("list.ffconcat");
    std::ofstream(list) << "ffconcat version 1.0\nfile '" << std::filesystem::path(clip).filename().string()
                        << "'\nduration 4\n";
    // The list names its file relative to where the reader runs.
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(clip).parent_path());
    auto tags = ReadMediaTags(list);
    std::filesystem::current_path(previous);
    EXPECT_TRUE(!tags.has_value() || (tags->Title.empty() && tags->Duration == 0us));
}

TEST(MediaTags, FrameSizeOfTheVideoAndTheCoverOfASong) {
    auto tags = ReadMediaTags(MediaFiles::Get().Mp4());
    ASSERT_TRUE(tags.has_value());
    EXPECT_EQ(tags->Width, 320u);
    EXPECT_EQ(tags->Height, 240u);
    EXPECT_TRUE(tags->Cover.empty());

    // A song with an attached picture: the picture is the cover, not a video stream.
    auto song = MediaFiles::Get().Make("cover.mp3", "-map 1:a -map 0:v -c:a libmp3lame -c:v mjpeg -frames:v 1 "
                                                    "-disposition:v:0 attached_pic");
    tags = ReadMediaTags(song);
    ASSERT_TRUE(tags.has_value());
    EXPECT_EQ(tags->Width, 0u);
    ASSERT_GT(tags->Cover.size(), 2u);
    EXPECT_EQ(tags->Cover[0], 0xFF);  // a JPEG's start of image
    EXPECT_EQ(tags->Cover[1], 0xD8);
}
