/*
 * Runs a ThemeManager against local HTTP servers and checks which picture it shows, which bytes it
 * leaves in the cache file and which requests it sends. The fixture starts two server processes:
 * one is the configured base address, the other plays a foreign host that should receive nothing.
 * A test puts files into the first server's folder, switches the background to kind 5, waits for
 * the task and then compares pixels, cache and request log. The last test needs no server and
 * calls the static path and XML helpers directly.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/Model/SettingsManager.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "app/shell/tests/ThemeTestSupport.h"
#include "app/shell/theme/ThemeManager.h"
#include "platform/storage/AppFolders.h"
#include "tests/support/SourcePath.h"

extern char** environ;

namespace Rivulo {
namespace {

namespace fs = std::filesystem;
using Model::ThemeManager;

// picture_server.py on one loopback address, serving the files of its own folder.
class PictureServer {
public:
    // Spawns the script and blocks until it has printed its port, so Base() is complete when the
    // constructor returns. A failed pipe, a failed spawn or an unexpected first line throws
    // instead.
    PictureServer(const fs::path& folder, const std::string& host) : folder_(folder) {
        fs::create_directories(folder_);
        std::ofstream(folder_ / "requests.log").flush();
        std::string python = "/usr/bin/python3";
        std::string script = (Testing::SourcePath(__FILE__).parent_path() / "picture_server.py").string();
        std::string dir = folder_.string();
        std::string address = host;
        char* argv[] = {python.data(), script.data(), dir.data(), address.data(), nullptr};
        int fds[2];
        // Both ends close on exec, so the child keeps only the copy that the dup2 action makes as
        // its standard output.
        if (pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        const int result = posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to drop its own write end. Otherwise the loop below would wait for ever
        // if the child exited before finishing its line; with it closed, that exit reads as end of
        // file.
        close(fds[1]);
        std::string line;
        char c = 0;
        while (result == 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
            line += c;
        }
        close(fds[0]);
        if (result != 0 || line.rfind("PORT ", 0) != 0) {
            throw std::runtime_error("the picture server did not start: " + line);
        }
        base_ = "http://" + host + ":" + line.substr(5);
    }
    ~PictureServer() {
        // SIGKILL also ends a server that is still holding back a reply, and waitpid then reaps
        // the child so that no zombie stays behind.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    const std::string& Base() const { return base_; }
    // The temporary stream closes at the end of the statement, so the whole file is written before
    // the caller goes on, and an older file of that name is replaced. Slashes in a request become
    // underscores in the file name: "/az/day_1920x1080.jpg" is answered from
    // "az_day_1920x1080.jpg". Files with ".status", ".size" or ".hold" appended steer how that
    // reply is sent.
    void Put(const std::string& name, const std::string& bytes) const { std::ofstream(folder_ / name, std::ios::binary) << bytes; }
    void Remove(const std::string& name) const { fs::remove(folder_ / name); }
    // Reads the log afresh on each call, one request target per line with its query, in the order
    // of arrival. A test can therefore poll it while a download runs.
    std::vector<std::string> Requests() const {
        std::vector<std::string> lines;
        std::ifstream in(folder_ / "requests.log");
        std::string line;
        while (std::getline(in, line)) {
            lines.push_back(line);
        }
        return lines;
    }

private:
    fs::path folder_;
    pid_t pid_ = -1;
    std::string base_;
};

// The same colour and size encode to the same bytes, which lets a test compare the cache file with
// a second call instead of keeping the first result.
std::string Jpeg(QColor colour, QSize size = QSize(32, 18)) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 95);
    return bytes.toStdString();
}

// Both addresses go into the XML unescaped, so a caller passing "&" or "<" would have to escape it
// first.
std::string Archive(const std::string& urlBase, const std::string& url) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><images><image><startdate>20261219</startdate><url>" + url +
           "</url><urlBase>" + urlBase + "</urlBase></image></images>";
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// JPEG is lossy, so each channel may be off by up to 11; a difference of 12 already fails. An
// invalid QColor reads as 0, 0, 0, so black would be a poor test colour: it would match a missing
// picture too.
bool Near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 && std::abs(a.blue() - b.blue()) < 12;
}

class PictureOfTheDayTest : public ::testing::Test {
protected:
    Testing::UiThread ui;  // first in, last out

protected:
    void SetUp() override {
        settings = std::make_unique<Model::SettingsManager>(
            Model::SettingsManager::Options{&Model::SettingsManager::RivuloBrandString, {}});
        server = std::make_unique<PictureServer>(environment.Path() / "server", "127.0.0.1");
        other = std::make_unique<PictureServer>(environment.Path() / "other", "127.0.0.2");
        settings->SetOption(server->Base(), "PictureOfTheDayBaseAddress");
        manager = std::make_unique<ThemeManager>(settings.get());
        cache = Platform::TemporaryFolder() / "bing.jpg";
    }
    void TearDown() override { manager.reset(); }

    // Waits until the switch has ended, including the download for kind 5, and expects no fault
    // even when the server answers badly. The ASSERT leaves only this helper, so the calling test
    // carries on after it.
    void Switch(int kind) {
        auto task = manager->SetBackgroundAsync(kind, false);
        ASSERT_TRUE(Testing::Finish(task));
        EXPECT_FALSE(task.IsFaulted());
    }
    // Gives an invalid colour when there is no picture. The pixel at 4, 4 lies inside even the
    // smallest test picture, which is 32 by 18.
    QColor Shown() const {
        auto image = manager->BackgroundImage();
        return image && !image->Image.isNull() ? image->Image.pixelColor(4, 4) : QColor();
    }

    // The order matters: members go in reverse, so the servers stop before the environment removes
    // their folders, and the settings outlive the manager that holds a pointer to them.
    Testing::ShellEnvironment environment;
    std::unique_ptr<Model::SettingsManager> settings;
    std::unique_ptr<PictureServer> server;
    std::unique_ptr<PictureServer> other;
    std::unique_ptr<ThemeManager> manager;
    fs::path cache;
};

TEST_F(PictureOfTheDayTest, TheDaysPictureIsShownAndCached) {
    const std::string picture = Jpeg(Qt::blue, QSize(64, 36));
    server->Put("hpimagearchive.aspx", Archive("/az/day", "/az/default.jpg"));
    server->Put("az_day_1920x1080.jpg", picture);
    Switch(5);
    EXPECT_TRUE(Near(Shown(), Qt::blue));
    EXPECT_EQ(manager->BackgroundImage()->Image.size(), QSize(64, 36));
    EXPECT_TRUE(manager->BackgroundImageSource().toString().startsWith("image://rivulo-background/"));
    EXPECT_TRUE(manager->IsPhotoBackground());
    EXPECT_EQ(ReadFile(cache), picture);
    // Exactly two requests: the archive, then urlBase "/az/day" with "_1920x1080" and ".jpg"
    // appended. The default address is not asked for when the large picture arrives.
    EXPECT_EQ(server->Requests(),
              (std::vector<std::string>{"/hpimagearchive.aspx?n=1&mkt=en-ww", "/az/day_1920x1080.jpg"}));

    // The next time the cached picture shows first, then the fresh one replaces it.
    server->Put("az_day_1920x1080.jpg", Jpeg(Qt::red, QSize(64, 36)));
    // A second manager starts without a picture in memory, so the blue it shows first can only
    // come from the cache file.
    ThemeManager next(settings.get());
    std::vector<QColor> shown;
    QObject::connect(&next, &ThemeManager::backgroundImageChanged, [&] {
        shown.push_back(next.BackgroundImage() ? next.BackgroundImage()->Image.pixelColor(4, 4) : QColor());
    });
    auto task = next.SetBackgroundAsync(5, false);
    ASSERT_TRUE(Testing::Finish(task));
    // This stops the test before the indexing below if a change is missing.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(Near(shown[0], Qt::blue));
    EXPECT_TRUE(Near(shown[1], Qt::red));
}

TEST_F(PictureOfTheDayTest, AFailedLargeAttemptFallsBackToTheDefaultAddress) {
    server->Put("hpimagearchive.aspx", Archive("/az/day", "/az/default.jpg"));
    server->Put("az_default.jpg", Jpeg(Qt::green));
    Switch(5);  // no large picture: 404
    EXPECT_TRUE(Near(Shown(), Qt::green));
    EXPECT_EQ(server->Requests().back(), "/az/default.jpg");
    EXPECT_EQ(ReadFile(cache), Jpeg(Qt::green));
}

TEST_F(PictureOfTheDayTest, BadRepliesAndForeignAddressesChangeNothing) {
    const std::string cached = Jpeg(Qt::yellow);
    const std::string foreignPort = other->Base().substr(other->Base().rfind(':'));
    struct Case {
        const char* Name;
        std::function<void()> Prepare;
    };
    const std::vector<Case> cases = {
        {"404 everywhere", [&] { server->Put("hpimagearchive.aspx", Archive("/az/day", "/az/default.jpg")); }},
        {"not a picture",
         [&] {
             server->Put("hpimagearchive.aspx", Archive("/az/day", "/az/default.jpg"));
             server->Put("az_day_1920x1080.jpg", "<html>not a picture</html>");
             server->Put("az_default.jpg", "GIF89a broken");
         }},
        {"a picture with another status",
         [&] {
             server->Put("hpimagearchive.aspx", Archive("/az/day", "/az/default.jpg"));
             server->Put("az_day_1920x1080.jpg", Jpeg(Qt::red));
             // 203 is a success status too, so this case shows that a valid picture is refused
             // unless the status is the expected one.
             server->Put("az_day_1920x1080.jpg.status", "203");
             server->Put("az_default.jpg", Jpeg(Qt::red));
             server->Put("az_default.jpg.status", "500");
         }},
        {"over 16 MiB",
         [&] {
             server->Put("hpimagearchive.aspx", Archive("/az/day", "/az/default.jpg"));
             // One byte over the limit, 16777217, for the large picture and well over it for the
             // default one, so both attempts have to fail.
             server->Put("az_day_1920x1080.jpg.size", std::to_string(16 * 1024 * 1024 + 1));
             server->Put("az_default.jpg.size", std::to_string(17 * 1024 * 1024));
         }},
        {"an archive of another status",
         [&] {
             server->Put("hpimagearchive.aspx", Archive("/az/day", "/az/default.jpg"));
             server->Put("hpimagearchive.aspx.status", "404");
             server->Put("az_day_1920x1080.jpg", Jpeg(Qt::red));
         }},
        {"a network-path address",
         [&] {
             server->Put("hpimagearchive.aspx", Archive("//127.0.0.2" + foreignPort + "/x", "//127.0.0.2" + foreignPort + "/x.jpg"));
         }},
        {"an absolute address",
         [&] { server->Put("hpimagearchive.aspx", Archive(other->Base() + "/x", other->Base() + "/x.jpg")); }},
        {"an address with a user part",
         [&] { server->Put("hpimagearchive.aspx", Archive("/@127.0.0.2" + foreignPort + "/x", "/\\127.0.0.2/x.jpg")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Clears what the previous case left behind, since a stale status or size file would
        // change the next reply. Removing a name that does not exist does no harm.
        for (const char* name : {"hpimagearchive.aspx", "hpimagearchive.aspx.status", "az_day_1920x1080.jpg",
                                 "az_day_1920x1080.jpg.status", "az_day_1920x1080.jpg.size", "az_default.jpg",
                                 "az_default.jpg.status", "az_default.jpg.size"}) {
            server->Remove(name);
        }
        c.Prepare();
        std::ofstream(cache, std::ios::binary) << cached;
        // A new manager holds no picture from the case before, so the yellow checked below has to
        // be read from the cache file written just above.
        manager = std::make_unique<ThemeManager>(settings.get());
        Switch(5);
        EXPECT_TRUE(Near(Shown(), Qt::yellow));  // the cached picture stays
        EXPECT_EQ(ReadFile(cache), cached);
    }
    EXPECT_TRUE(other->Requests().empty());
}

TEST_F(PictureOfTheDayTest, ALatePictureIsDroppedWhenAnotherBackgroundWasChosen) {
    server->Put("hpimagearchive.aspx", Archive("/az/day", "/az/default.jpg"));
    server->Put("az_day_1920x1080.jpg", Jpeg(Qt::blue));
    server->Put("az_day_1920x1080.jpg.hold", "");
    auto download = manager->SetBackgroundAsync(5, false);
    // The second request is logged while its reply is still held back, so at this point the
    // download is certainly under way. The wait keeps the event loop turning meanwhile.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->Requests().size() == 2; }, 5000));
    Switch(0);
    EXPECT_EQ(manager->BackgroundImage(), nullptr);
    // Lets the held reply go only after the switch to kind 0, so the picture arrives late.
    server->Remove("az_day_1920x1080.jpg.hold");
    ASSERT_TRUE(Testing::Finish(download));
    EXPECT_EQ(manager->BackgroundImage(), nullptr);
    EXPECT_EQ(manager->BackgroundKind(), 0);
    EXPECT_EQ(manager->BackgroundColor(), manager->GetTheme()->BackgroundColor());
}

TEST_F(PictureOfTheDayTest, WithoutABaseAddressOnlyTheCacheShowsAndNothingIsSent) {
    settings->SetOption(std::string(), "PictureOfTheDayBaseAddress");
    server->Put("hpimagearchive.aspx", Archive("/az/day", "/az/default.jpg"));
    // The manager dates from SetUp, when the address was still set, so the address has to be read
    // at the switch and not kept from construction.
    Switch(5);
    EXPECT_EQ(manager->BackgroundImage(), nullptr);
    std::ofstream(cache, std::ios::binary) << Jpeg(Qt::cyan);
    // The kind is 5 already; choosing it again still has to load the cache file that has appeared
    // since.
    Switch(5);
    EXPECT_TRUE(Near(Shown(), Qt::cyan));
    EXPECT_TRUE(server->Requests().empty());
}

TEST(PictureOfTheDayRules, ServicePaths) {
    for (const char* good : {"/az/hprichbg/rb/Day_EN-US123", "/th?id=OHR.X_1920x1080.jpg&rf=a", "/x"}) {
        EXPECT_TRUE(ThemeManager::IsServicePath(good)) << good;
    }
    // A second slash is refused inside the path as well as at its start, as are "@", a backslash,
    // a space and a line break.
    for (const char* bad : {"", "az/x", "//127.0.0.2/x", "http://127.0.0.2/x", "/a//b", "/@evil", "/\\evil", "/a b",
                            "/x\n", "javascript:x"}) {
        EXPECT_FALSE(ThemeManager::IsServicePath(bad)) << bad;
    }
    // The first match in document order wins at whatever depth, hence the nested "/u" and not
    // "/v". Names must match whole, and text that is not XML gives no value rather than an
    // exception.
    EXPECT_EQ(ThemeManager::FindElementText("<a><b><urlBase>/u</urlBase></b><urlBase>/v</urlBase></a>", "urlBase"), "/u");
    EXPECT_FALSE(ThemeManager::FindElementText("<a><url>/u</url></a>", "urlBase"));
    EXPECT_FALSE(ThemeManager::FindElementText("not xml", "url"));
    EXPECT_EQ(ThemeManager::ResolutionName(ThemeManager::Resolution::_1920x1080), "_1920x1080");
}

}  // namespace
}  // namespace Rivulo
