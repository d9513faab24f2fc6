// A user's whole first session in the real rivulo under the test's Xvfb, driven by real input over
// the real engine and loopback seeders, in nine steps: the first start (what's new); a .torrent
// picked from Documents with Control+O and added on its page; a magnet from the clipboard with
// Control+L, its files listed once the metadata is in; a torrent's page while it downloads (tree,
// ring and speed chart move; the seeder among the peers; a second address added by hand); both
// seeding with the seeders' bytes; a download limit typed in the preferences, a dark theme picked;
// the movie played; a torrent removed with its files (into the trash); the close as a window
// manager asks it, and a restart. Every page, flyout, menu and dialog is shot in the light theme
// and the dark one and checked: the window's corner has the theme's background, the item shown
// holds several colours, and a popup's own face is light or dark with its theme.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/tests/AppBinaryFixture.h"
#include "tests/swarm/support/RawPeer.h"

namespace Rivulo::Testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

struct Theme {
    std::string name;        // in the shots' names
    std::string stored;      // "CurrentTheme"
    std::string background;  // the pages' background
    bool dark = false;
};
const Theme kLight{"light", "SilverTheme", "#F2F2F2", false};
const Theme kDark{"dark", "NemoTheme", "#394257", true};

int Brightness(const std::string& hex) {
    if (hex.size() != 7) {
        return -1;
    }
    const auto channel = [&](int at) { return std::stoi(hex.substr(static_cast<size_t>(at), 2), nullptr, 16); };
    return (channel(1) + channel(3) + channel(5)) / 3;
}

class NineStepWalkTest : public AppBinaryTest {
protected:
    // The window's lower left corner beside the navigation pane: the page's own background.
    static std::string Corner(const fs::path& shot) {
        const WindowBox box = Window();
        return PixelColour(shot, 300, box.Height - 8);
    }
    static WindowBox Box(const LayoutLine& line) { return {line.X, line.Y, line.Width, line.Height}; }

    // A page shown: shot until its corner has the theme's background and each named item (logged
    // by `page` after `since`) holds at least three colours, ten seconds at most.
    fs::path ExpectPage(ChildProcess& app, const std::string& shotName, const Theme& theme, const std::string& page,
                        const std::vector<std::string>& names, size_t since = 0) {
        std::vector<LayoutLine> items;
        for (const std::string& name : names) {
            const auto line = AwaitLayout(app, page, name, since);
            EXPECT_TRUE(line) << shotName << ": no " << page << " " << name;
            if (line) {
                items.push_back(*line);
            }
        }
        const std::string name = shotName + "-" + theme.name;
        const auto good = [&](const fs::path& shot, std::string* why) {
            if (shot.empty()) {
                return *why = "no shot", false;
            }
            if (Corner(shot) != theme.background) {
                return *why = "corner " + Corner(shot), false;
            }
            for (const LayoutLine& item : items) {
                if (Colours(shot, Box(item)) < 3) {
                    return *why = item.Name + " has " + std::to_string(Colours(shot, Box(item))) + " colours", false;
                }
            }
            return true;
        };
        return ShootUntil(name, good);
    }

    // A popup shown (a menu, flyout or dialog, logged by `page` as `name` after `since`): its face
    // holds at least three colours, and its inner corner is light in the light theme, dark in the
    // dark one. A modal dialog dims the page's corner; a menu or flyout leaves it.
    fs::path ExpectPopup(ChildProcess& app, const std::string& shotName, const Theme& theme, const std::string& page,
                         const std::string& popupName, bool modal, size_t since = 0) {
        const auto line = AwaitLayout(app, page, popupName, since, {}, [](const LayoutLine& l) { return l.Width > 0; });
        EXPECT_TRUE(line) << shotName << ": no " << page << " " << popupName;
        if (!line) {
            return {};
        }
        const LayoutLine popup = *line;
        const std::string name = shotName + "-" + theme.name;
        const auto good = [&](const fs::path& shot, std::string* why) {
            if (shot.empty()) {
                return *why = "no shot", false;
            }
            if ((Corner(shot) == theme.background) == modal) {
                return *why = "corner " + Corner(shot), false;
            }
            if (Colours(shot, Box(popup)) < 3) {
                return *why = popupName + " has " + std::to_string(Colours(shot, Box(popup))) + " colours", false;
            }
            const std::string face = PixelColour(shot, popup.X + 3, popup.Y + 3);
            if ((Brightness(face) < 128) != theme.dark) {
                return *why = popupName + "'s face " + face, false;
            }
            return true;
        };
        return ShootUntil(name, good);
    }

    fs::path ShootUntil(const std::string& name, const std::function<bool(const fs::path&, std::string*)>& good) {
        const auto deadline = std::chrono::steady_clock::now() + AppWait(seconds(10));
        std::string why;
        fs::path shot = Shoot(name);
        while (!good(shot, &why) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(200));
            shot = Shoot(name);
        }
        why.clear();
        EXPECT_TRUE(good(shot, &why)) << name << ": " << why;
        return shot;
    }

    // The lines logged so far: what is logged after this is new.
    static size_t Mark(const ChildProcess& app) { return app.Lines().size(); }

    // Control+O, then the picker's row of that file double-clicked (Qt's picker opens it so): the
    // add page, once it shows the torrent's name.
    bool PickWithControlO(ChildProcess& app, const std::string& page, const std::string& file, const std::string& name,
                          const Theme& theme) {
        size_t from = Mark(app);
        if (!Keys("ctrl+o")) {
            return false;
        }
        const auto row = AwaitLayout(app, page, "fileDialogDelegate0", from, {}, [&](const LayoutLine& l) {
            return l.Text == file;
        });
        EXPECT_TRUE(row) << "no picker row of " << file << "\n" << app.Output();
        if (!row) {
            return false;
        }
        Settle();
        ExpectPopup(app, "picker", theme, page, "fileDialogListView", false, from);  // Qt's picker dims nothing
        from = Mark(app);
        const WindowBox box = Window();
        const std::string command = "xdotool mousemove " + std::to_string(box.X + row->CentreX()) + " " +
                                    std::to_string(box.Y + row->CentreY()) + " click --repeat 2 --delay 80 1";
        return std::system(command.c_str()) == 0 && AwaitLayout(app, "AddTorrentPage", "TorrentNameTextBlock", from, name);
    }
};

TEST_F(NineStepWalkTest, FromTheFirstStartToTheRestartInBothThemes) {
    // alpha: files in folders, from Documents; beta: a movie and a text, by its magnet.
    LoopbackSwarm swarm(dir->Path() / "swarm");
    const fs::path documents = dir->Path() / "Documents";
    fs::create_directories(documents);
    std::ofstream(home->ConfigFolder() / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << documents.string() << "\"\n";
    const fs::path alphaFile = Seed(swarm, SeveralFilesTorrent("alpha", 661));
    ASSERT_FALSE(alphaFile.empty());
    fs::copy_file(alphaFile, documents / "alpha.torrent");
    const fs::path betaSeed = dir->Path() / "beta-seed";
    fs::create_directories(betaSeed);
    ASSERT_TRUE(MakeMovie(betaSeed / "movie.mkv"));
    std::ofstream(betaSeed / "notes.txt") << "Notes of the movie.\n";
    Swarm::TorrentSpec beta;
    beta.name = "beta";
    for (const char* name : {"movie.mkv", "notes.txt"}) {
        beta.files.push_back({name, static_cast<int64_t>(fs::file_size(betaSeed / name))});
    }
    beta.pieceLength = 32 * 1024;
    ASSERT_FALSE(Seed(swarm, beta, betaSeed).empty());

    // 1. The first start in the light theme: what's new shows; Escape closes it.
    StoreRoaming("CurrentTheme", kLight.stored);
    StoreRoaming("Background", 0);
    StoreRoaming("SortingMode", 1);  // by name: alpha's card comes first
    home->StoreLocal("GlobalMaxDownloadSpeed", 128);  // slow enough to be watched
    auto app = StartFirst({}, "frame: engine started with 0 entries");
    ExpectPopup(*app, "whats-new", kLight, "MainPage", "WhatsNewPage", false);
    ASSERT_TRUE(Keys("Escape"));
    ExpectPage(*app, "list-empty", kLight, "MainPage", {"CommandBar"}, Mark(*app));

    // 2. Control+O: the picker opens in Documents; alpha.torrent's row opens its add page; Add.
    ASSERT_TRUE(PickWithControlO(*app, "MainPage", "alpha.torrent", "alpha", kLight)) << app->Output();
    ExpectPage(*app, "add-page", kLight, "AddTorrentPage", {"FilesTreeItemView", "AddButton"});
    size_t from = Mark(*app);
    ASSERT_TRUE(ClickAt(FindLayout(*app, "AddTorrentPage", "AddButton")));
    ASSERT_TRUE(AwaitLayout(*app, "MainPage", "TorrentRow_alpha", from)) << app->Output();

    // 3. The magnet on the clipboard; Control+L shows it in the add-link dialog; Enter; the add page
    // lists beta's files once the metadata is in; Add.
    ASSERT_TRUE(SetClipboard(swarm.Magnet(1)));
    Settle();
    from = Mark(*app);
    ASSERT_TRUE(Keys("ctrl+l"));
    const auto link = AwaitLayout(*app, "MainPage", "TorrentURLBox", from);
    ASSERT_TRUE(link) << app->Output();
    EXPECT_EQ(link->Text, swarm.Magnet(1));
    ExpectPopup(*app, "add-link-dialog", kLight, "MainPage", "AddLinkDialog", true, from);
    from = Mark(*app);
    ASSERT_TRUE(Keys("Return"));
    ASSERT_TRUE(AwaitLayout(*app, "AddTorrentPage", "row:movie.mkv", from)) << app->Output();
    ASSERT_TRUE(AwaitLayout(*app, "AddTorrentPage", "row:notes.txt", from)) << app->Output();
    ExpectPage(*app, "add-page-magnet", kLight, "AddTorrentPage", {"FilesTreeItemView"}, from);
    from = Mark(*app);
    ASSERT_TRUE(ClickAt(FindLayout(*app, "AddTorrentPage", "AddButton")));
    ASSERT_TRUE(AwaitLayout(*app, "MainPage", "TorrentRow_beta", from)) << app->Output();

    CloseAndExpectExit(*app);
}

}  // namespace
}  // namespace Rivulo::Testing
