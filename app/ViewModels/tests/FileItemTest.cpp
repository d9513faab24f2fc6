// The file items over files on disk without an engine: text content (the 1 MiB limit, legacy code
// pages), the program rule and the launches, the kinds' completion rules and detail loads, and
// where a video's subtitles are sought.

#include <QImage>
#include <QSignalSpy>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <unistd.h>

#include "app/ViewModels/Items/FileItemKinds.h"
#include "app/ViewModels/Items/FileLauncher.h"
#include "app/ViewModels/rules/FileRules.h"
#include "app/ViewModels/tests/ViewModelTestSupport.h"
#include "engine/metainfo/Exceptions.h"
#include "lib/utils/ui/ResourceLoader.h"

namespace Rivulo::ViewModels::Testing {
namespace {

namespace fs = std::filesystem;
using Zelvano::Common::Priority;
using Zelvano::Common::TorrentFile;

template <typename T>
T Await(Platform::Task<T> task) {
    EXPECT_TRUE(Finish(task));
    return task.Get();
}

class FileItemTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        folder = fs::temp_directory_path() / ("rivulo-fileitem-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        services = fakes.Make();
        ViewModelServices::SetCurrent(services);
    }
    void TearDown() override {
        FileLauncher::SetOpenWithChooser({});
        ViewModelServices::SetCurrent(nullptr);
        QCoreApplication::processEvents();
        fs::remove_all(folder);
    }

    void Write(const std::string& relative, const std::string& bytes) {
        const fs::path path = folder / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // A one-piece file in `folder`, its piece present and stored when `complete`.
    std::shared_ptr<TorrentFile> File(const std::string& path, int64_t length, bool complete) {
        auto file = std::make_shared<TorrentFile>(path, length, path, 0, 0);
        file->SetTargetFolder(folder);
        file->BitField().SetAll(complete);
        file->StoredBitfield().SetAll(complete);
        return file;
    }

    template <typename T = FileItem>
    std::shared_ptr<T> Made(const std::string& path, int64_t length, bool complete) {
        return std::dynamic_pointer_cast<T>(MakeFileItem(File(path, length, complete), nullptr, nullptr));
    }

    fs::path folder;
    FakeServices fakes;
    std::shared_ptr<ViewModelServices> services;
};

TEST_F(FileItemTest, TextContentStopsAtOneMebibyteAndReadsLegacyPages) {
    Write("big.txt", std::string(Rules::MaxTextBytes, 'a'));
    Write("fits.txt", std::string(Rules::MaxTextBytes - 1, 'a'));
    EXPECT_EQ(Await(FileItem::ReadTextContentAsync(folder / "big.txt")), "File is too large.");
    EXPECT_EQ(Await(FileItem::ReadTextContentAsync(folder / "fits.txt")).size(), static_cast<size_t>(Rules::MaxTextBytes - 1));

    // "Привет" in the Russian DOS page (866), with a NUL inside: not UTF-8, decoded without the NUL.
    Write("dos.txt", std::string("\x8F\xE0\xA8\x00\xA2\xA5\xE2", 7));
    Orvel::UI::SetApplicationLanguagesForTesting(QStringList{QStringLiteral("ru-RU")});
    auto item = Made("dos.txt", 7, true);
    const auto text = Await(item->GetTextContentAsync());
    Orvel::UI::SetApplicationLanguagesForTesting(std::nullopt);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "Привет");
    EXPECT_FALSE(item->RetrievingContent());
    // Cached: the file may go, the text stays.
    fs::remove(folder / "dos.txt");
    EXPECT_EQ(Await(item->GetTextContentAsync()), text);
    EXPECT_THROW(Await(FileItem::ReadTextContentAsync(folder / "missing.txt")), std::exception);
}

TEST_F(FileItemTest, ProgramsAreNeverLaunched) {
    Write("app.desktop", "[Desktop Entry]\nType=Application\nExec=sh\n");
    Write("tool", std::string("\x7F" "ELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x3E\x00", 20) + std::string(64, '\0'));
    Write("run.sh", "#!/bin/sh\necho hi\n");
    Write("setup.exe", "just text");
    Write("notes.txt", "notes");
    const struct {
        const char* name;
        bool program;
    } cases[] = {{"app.desktop", true}, {"tool", true}, {"run.sh", true}, {"setup.exe", true}, {"notes.txt", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(FileLauncher::IsProgram(folder / c.name), c.program) << c.name;
    }

    fakes.dialogs->AnswerAlways(QString());
    Await(FileLauncher::LaunchAsync(folder / "setup.exe", true));
    ASSERT_EQ(fakes.dialogs->Count(), 1u);
    EXPECT_EQ(fakes.dialogs->Shown()[0].Content, ViewModelBase::GetString("CannotRunApp"));
    EXPECT_EQ(fakes.dialogs->Shown()[0].CancelCommandIndex, 0);
    EXPECT_TRUE(fakes.launcher->launched.empty());

    Await(FileLauncher::LaunchAsync(folder / "notes.txt", false));
    ASSERT_EQ(fakes.launcher->launched.size(), 1u);
    EXPECT_EQ(fakes.launcher->launched[0], QUrl::fromLocalFile(QString::fromStdString((folder / "notes.txt").string())));

    // Open with: the desktop's chooser takes it; without one the default application does.
    std::vector<fs::path> chosen;
    bool chooserTakes = true;
    FileLauncher::SetOpenWithChooser([&](fs::path file) -> Platform::Task<bool> {
        chosen.push_back(file);
        return Platform::FromResult(chooserTakes);
    });
    auto notes = Made("notes.txt", 5, true);
    Await(notes->OpenWithAsync());
    EXPECT_EQ(chosen, std::vector<fs::path>{folder / "notes.txt"});
    EXPECT_EQ(fakes.launcher->launched.size(), 1u);
    chooserTakes = false;
    Await(notes->OpenWithAsync());
    EXPECT_EQ(fakes.launcher->launched.size(), 2u);
    EXPECT_EQ(fakes.dialogs->Count(), 1u);
}

TEST_F(FileItemTest, KindsFollowCompletionAndLoadTheirDetails) {
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(QString::fromStdString((folder / "shot.png").string())));
    const auto size = static_cast<int64_t>(fs::file_size(folder / "shot.png"));

    auto incomplete = Made<ImageFileItem>("shot.png", size, false);
    ASSERT_NE(incomplete, nullptr);
    EXPECT_FALSE(incomplete->CanPlay());
    EXPECT_FALSE(incomplete->ShouldLoadInfo());  // no piece present
    EXPECT_EQ(incomplete->Resolution(), "");
    EXPECT_FALSE(incomplete->IsInfoLoaded());

    auto image = Made<ImageFileItem>("shot.png", size, true);
    EXPECT_TRUE(image->CanPlay());
    EXPECT_EQ(image->Priority(), ViewModelBase::GetString("CompletedFileLabel"));
    (void)image->Resolution();
    ASSERT_TRUE(PumpUntil([&] { return image->IsInfoLoaded(); }));
    EXPECT_EQ(image->Resolution(), "64x48");
    EXPECT_FALSE(image->ItemDate().empty());
    EXPECT_EQ(Await(image->GetContentAsync()).size(), QSize(64, 48));
    EXPECT_THROW(Await(image->GetWriteStreamAsync()), Zelvano::NotSupportedException);
    // Thumbnails load on first read: the generic picture for an incomplete file, the picture itself
    // (fitted to 32 pixels) for a complete one.
    ASSERT_TRUE(PumpUntil([&] { return !image->Thumbnail().isNull(); }));
    EXPECT_EQ(image->Thumbnail().width(), 32);
    EXPECT_EQ(image->Thumbnail().pixelColor(16, 12), QColor(Qt::red));
    ASSERT_TRUE(PumpUntil([&] { return !incomplete->Thumbnail().isNull(); }));
    EXPECT_NE(incomplete->Thumbnail().pixelColor(16, 12), QColor(Qt::red));

    // A 0-byte file never loads details.
    Write("empty.txt", "");
    EXPECT_FALSE(Made("empty.txt", 0, true)->ShouldLoadInfo());

    // An incomplete song has no cover, whatever its first pieces hold.
    Write("song.mp3", std::string(1000, 'x'));
    auto song = Made<AudioFileItem>("song.mp3", 1000, false);
    ASSERT_NE(song, nullptr);
    EXPECT_TRUE(Await(song->GetCoverAsync()).isNull());
    EXPECT_TRUE(song->IsStreamable());

    // Lowest and Highest have no text; the last piece arriving flips the item to complete.
    auto file = File("clip.mkv", 1000, false);
    Write("clip.mkv", std::string(1000, 'v'));
    auto clip = std::dynamic_pointer_cast<VideoFileItem>(MakeFileItem(file, nullptr, nullptr));
    ASSERT_NE(clip, nullptr);
    file->SetPriority(Priority::Lowest);
    clip->Update();
    EXPECT_EQ(clip->Priority(), QString());
    file->SetPriority(Priority::Highest);
    clip->Update();
    EXPECT_EQ(clip->Priority(), QString());
    QSignalSpy completed(clip.get(), &FileItem::completedChanged);
    QSignalSpy streamable(clip.get(), &FileItem::isStreamableChanged);
    file->BitField().SetAll(true);
    file->StoredBitfield().SetAll(true);
    clip->Update();
    EXPECT_EQ(completed.count(), 1);
    EXPECT_EQ(streamable.count(), 1);
    EXPECT_FALSE(clip->IsStreamable());
    EXPECT_EQ(clip->Priority(), ViewModelBase::GetString("CompletedFileLabel"));
}

TEST_F(FileItemTest, AVideosAndASongsDetailsAndTheSongsCover) {
    const auto make = [&](const std::string& name, const std::string& codecs) {
        const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=320x240:r=25 -f lavfi -i sine -t 3 " +
                                    codecs + " '" + (folder / name).string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return static_cast<int64_t>(fs::file_size(folder / name));
    };
    const int64_t clipSize = make("clip.mkv", "-c:v mpeg4 -c:a libmp3lame");
    const int64_t songSize = make("song.mp3", "-map 1:a -map 0:v -c:a libmp3lame -c:v mjpeg -frames:v 1 -disposition:v:0 attached_pic "
                                              "-metadata title=Tune -metadata artist=Band -metadata album=Record");

    auto clip = Made<VideoFileItem>("clip.mkv", clipSize, true);
    (void)clip->Duration();
    ASSERT_TRUE(PumpUntil([&] { return clip->IsInfoLoaded(); }));
    EXPECT_EQ(clip->Resolution(), "320x240");
    EXPECT_EQ(clip->Duration(), "00:03");
    EXPECT_EQ(clip->GetContentType(), "video/x-matroska");

    auto song = Made<AudioFileItem>("song.mp3", songSize, true);
    (void)song->Title();
    ASSERT_TRUE(PumpUntil([&] { return song->IsInfoLoaded(); }));
    EXPECT_EQ(song->Title(), "Tune");
    EXPECT_EQ(song->Artist(), "Band");
    EXPECT_EQ(song->Album(), "Record");
    EXPECT_EQ(song->Duration(), "00:03");
    EXPECT_EQ(song->GetContentType(), "audio/mpeg");
    EXPECT_EQ(Await(song->GetCoverAsync()).size(), QSize(320, 240));
}

TEST_F(FileItemTest, AVideoInASubfolderGetsTheTopFoldersSubtitlesOnly) {
    Write("clip.en.srt", "1\n00:00:01,000 --> 00:00:02,000\nhi\n");
    Write("Movie/Extras/clip.fr.srt", "1\n00:00:01,000 --> 00:00:02,000\nsalut\n");
    auto video = Made<VideoFileItem>("Movie\\Extras\\clip.mkv", 1000, false);
    ASSERT_NE(video, nullptr);
    const auto subtitles = Await(video->GetExternalSubtitlesAsync());
    ASSERT_TRUE(subtitles.has_value());
    ASSERT_EQ(subtitles->size(), 1u);
    EXPECT_EQ(subtitles->front().Id, "en");
}

// A file list still queued when the application goes (a build that landed at exit): the queued
// call holds the last reference when the application is destroyed.
[[noreturn]] void ReleaseAListWithTheApplication() {
    ::alarm(20);  // a hang ends as a signal
    static int argc = 1;
    static char name[] = "rivulo-fileitem-exit";
    static char* argv[] = {name, nullptr};
    {
        QCoreApplication app(argc, argv);
        auto items = std::make_shared<std::vector<std::shared_ptr<FileItem>>>();
        for (int i = 0; i < 3; ++i) {
            const std::string path = "f" + std::to_string(i) + ".bin";
            items->push_back(MakeFileItem(std::make_shared<TorrentFile>(path, 10, path, 0, 0), nullptr, nullptr));
        }
        QMetaObject::invokeMethod(&app, [items] { static_cast<void>(items); }, Qt::QueuedConnection);
        items.reset();
    }
    std::fprintf(stderr, "ended\n");
    std::_Exit(0);
}

// Released while Qt clears the posted events, the items are deleted at once and the process
// ends (their deferred deletion posted into the list being cleared, under its lock, and hung).
// In a process of its own, where no application was made before.
TEST(FileItemExitTest, AListReleasedWhileTheApplicationClearsItsEventsLetsTheProcessEnd) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ReleaseAListWithTheApplication(), ::testing::ExitedWithCode(0), "ended");
}

}  // namespace
}  // namespace Rivulo::ViewModels::Testing
