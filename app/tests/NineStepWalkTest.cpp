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
#include <tuple>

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
    // The window's lower left corner beside the navigation pane: the page's own background (the
    // right one while a settings pane covers the left).
    static std::string Corner(const fs::path& shot, bool right = false) {
        const WindowBox box = Window();
        return PixelColour(shot, right ? box.Width - 8 : 300, box.Height - 8);
    }
    static WindowBox Box(const LayoutLine& line) { return {line.X, line.Y, line.Width, line.Height}; }

    // A page shown: shot until its corner has the theme's background and each named item (logged
    // by `page` after `since`) holds at least three colours, ten seconds at most.
    fs::path ExpectPage(ChildProcess& app, const std::string& shotName, const Theme& theme, const std::string& page,
                        const std::vector<std::string>& names, size_t since = 0, bool rightCorner = false) {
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
            if (Corner(shot, rightCorner) != theme.background) {
                return *why = "corner " + Corner(shot, rightCorner), false;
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
    // holds at least three colours, and its inner lower corner is light in the light theme, dark in the
    // dark one. A modal dialog dims the page's corner; a menu or flyout leaves it.
    fs::path ExpectPopup(ChildProcess& app, const std::string& shotName, const Theme& theme, const std::string& page,
                         const std::string& popupName, bool modal, size_t since = 0, bool checkFace = true) {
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
            const std::string face = PixelColour(shot, popup.X + 3, popup.Y + popup.Height - 4);
            if (checkFace && (Brightness(face) < 128) != theme.dark) {
                return *why = popupName + "'s face " + face, false;
            }
            return true;
        };
        return ShootUntil(name, good);
    }

    // The add page's command bar lies within the window (its buttons hung below it once).
    static void ExpectBarInside(ChildProcess& app) {
        const WindowBox window = Window();
        for (const char* name : {"AddButton", "CancelButton", "SelectedItemsText"}) {
            const auto item = FindLayout(app, "AddTorrentPage", name);
            ASSERT_TRUE(item) << name;
            EXPECT_LE(item->Y + item->Height, window.Height - 2) << name << " " << item->Y << "+" << item->Height;
            EXPECT_LE(item->X + item->Width, window.Width - 2) << name;
            EXPECT_GE(item->X, 4) << name;
        }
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

    // Waits for a layout line of `page` whose name starts with `prefix`, after `since`.
    static std::optional<LayoutLine> AwaitPrefix(ChildProcess& app, const std::string& page, const std::string& prefix,
                                                 size_t since) {
        size_t index = 0;
        const auto found = app.WaitForLine(
            [&](const std::string& line) {
                if (index++ < since) {
                    return false;
                }
                const auto parsed = ParseLayoutLine(line);
                return parsed && parsed->Page == page && LineStartsWith(parsed->Name, prefix);
            },
            AppWait(seconds(20)));
        return found ? ParseLayoutLine(*found) : std::nullopt;
    }

    // Whether a rectangle of two shots differs.
    bool RegionDiffers(const fs::path& a, const fs::path& b, const LayoutLine& item) {
        const std::string crop = " -crop " + std::to_string(item.Width) + "x" + std::to_string(item.Height) + "+" +
                                 std::to_string(item.X) + "+" + std::to_string(item.Y) + " +repage ";
        const fs::path ca = dir->Path() / "crop-a.png";
        const fs::path cb = dir->Path() / "crop-b.png";
        if (std::system(("convert '" + a.string() + "'" + crop + "'" + ca.string() + "'").c_str()) != 0 ||
            std::system(("convert '" + b.string() + "'" + crop + "'" + cb.string() + "'").c_str()) != 0) {
            return false;
        }
        return !SamePicture(ca, cb);
    }

    // The theme's shots of the settings panes from the menu: preferences, personalization, about.
    void ShootPanes(ChildProcess& app, const Theme& theme) {
        for (const auto& [entry, pane, first] : std::vector<std::tuple<std::string, std::string, std::string>>{
                 {"PreferencesCharm/Title", "PreferencesCharm", "DigitBox"},
                 {"PersonalizationCharm/Title", "PersonalizationCharm", "Theme:NemoTheme"},
                 {"AboutCharm/Title", "AboutCharm", "VersionText"}}) {
            const size_t from = Mark(app);
            ASSERT_TRUE(ClickMenuEntry(app, "MainPage", entry, pane, first)) << entry << "\n" << app.Output();
            ExpectPage(app, pane, theme, pane, {"FlyoutTitle", first}, from, true);
            ASSERT_TRUE(Click(24, FindLayout(app, "MainPage", entry)->CentreY()));  // closed again
            Settle();
        }
    }

    // The list's two menus (a right click beside the cards, then on alpha's card), then Escape.
    void ShootMenus(ChildProcess& app, const Theme& theme) {
        size_t from = Mark(app);
        const auto alpha = FindLayout(app, "MainPage", "TorrentRow_alpha");
        ASSERT_TRUE(alpha);
        ASSERT_TRUE(Click(alpha->X + alpha->Width + 40, alpha->Y + 300, 3));
        ExpectPopup(app, "page-menu", theme, "MainPage", "PageContextMenu", false, from);
        ASSERT_TRUE(Keys("Escape"));
        Settle();
        from = Mark(app);
        ASSERT_TRUE(ClickAt(alpha, 3));
        ExpectPopup(app, "torrent-menu", theme, "MainPage", "ItemContextMenu", false, from);
        ASSERT_TRUE(Keys("Escape"));
        Settle();
    }

    // An entry of alpha's menu (a right click on its card).
    void ChooseOnAlpha(ChildProcess& app, const std::string& entry) {
        const size_t from = Mark(app);
        ASSERT_TRUE(ClickAt(FindLayout(app, "MainPage", "TorrentRow_alpha"), 3));
        const auto item = AwaitLayout(app, "MainPage", entry, from);
        ASSERT_TRUE(item) << entry << "\n" << app.Output();
        Settle();
        ASSERT_TRUE(ClickAt(item));
        Settle();
    }

    // beta's movie from its page: a tap on its row plays it in the viewer (two shots differ, the
    // picture not black); back returns to the page, then to the list.
    void PlayTheMovie(ChildProcess& app, const Theme& theme) {
        ASSERT_TRUE(OpenDetails(app, "beta")) << app.Output();
        const auto movie = AwaitLayout(app, "TorrentInfoPage", "row:movie.mkv");
        ASSERT_TRUE(movie);
        Settle();
        size_t from = Mark(app);
        ASSERT_TRUE(ClickAt(movie));
        const auto title = AwaitLayout(app, "ViewerPage", "PageTitle", from);
        ASSERT_TRUE(title) << app.Output();
        const auto deadline = std::chrono::steady_clock::now() + AppWait(seconds(20));
        const std::string name = "viewer-" + theme.name;
        fs::path first = Shoot(name + "-1");
        while (PixelColour(first, 300, 300) == "#000000" && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(200));
            first = Shoot(name + "-1");
        }
        EXPECT_NE(PixelColour(first, 300, 300), "#000000") << first;
        EXPECT_GE(Colours(first), 3);
        std::this_thread::sleep_for(milliseconds(700));
        const fs::path second = Shoot(name + "-2");
        EXPECT_FALSE(SamePicture(first, second)) << name;
        from = Mark(app);
        ASSERT_TRUE(Keys("alt+Left"));
        ASSERT_TRUE(AwaitLayout(app, "TorrentInfoPage", "PageTitle", from)) << app.Output();
        Settle();
        from = Mark(app);
        ASSERT_TRUE(Click(500, 400, 8));
        ASSERT_TRUE(AwaitLayout(app, "MainPage", "TorrentRow_beta", from)) << app.Output();
        Settle();
    }

    // A stored local option's value (null when absent).
    nlohmann::json LocalOption(const std::string& key) const {
        const auto all = nlohmann::json::parse(ReadWholeFile(home->LocalFolder() / "settings.json"), nullptr, false);
        if (all.is_discarded() || !all.contains("values") || !all["values"].contains(key)) {
            return nullptr;
        }
        return all["values"][key].value("value", nlohmann::json());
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
        std::optional<LayoutLine> row;
        size_t index = 0;
        const auto found = app.WaitForLine(
            [&](const std::string& line) {
                const auto parsed = index++ < from ? std::nullopt : ParseLayoutLine(line);
                return parsed && parsed->Page == page && LineStartsWith(parsed->Name, "fileDialogDelegate") &&
                       parsed->Text == file;
            },
            AppWait(seconds(20)));
        if (found) {
            row = ParseLayoutLine(*found);
        }
        EXPECT_TRUE(row) << "no picker row of " << file << "\n" << app.Output();
        if (!row) {
            return false;
        }
        Settle();
        // Qt's picker: its face in the theme's shade (it came half light in the dark theme once).
        ExpectPopup(app, "picker", theme, page, "fileDialogListView", false, from);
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
    // gamma: only opened on its add page (dark), never added.
    const fs::path gammaFile = Seed(swarm, OneFileTorrent("gamma.bin", 662, 7));
    ASSERT_FALSE(gammaFile.empty());
    fs::copy_file(gammaFile, documents / "gamma.torrent");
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
    ExpectBarInside(*app);
    size_t from = Mark(*app);
    ASSERT_TRUE(ClickAt(FindLayout(*app, "AddTorrentPage", "AddButton")));
    ASSERT_TRUE(AwaitLayout(*app, "MainPage", "TorrentRow_alpha", from)) << app->Output();

    // 3. The magnet on the clipboard; Control+L shows it in the add-link dialog; Enter; the add page
    // lists beta's files once the metadata is in; Add.
    ASSERT_TRUE(SetClipboard(swarm.Magnet(2)));
    Settle();
    from = Mark(*app);
    ASSERT_TRUE(Keys("ctrl+l"));
    const auto link = AwaitLayout(*app, "MainPage", "TorrentURLBox", from);
    ASSERT_TRUE(link) << app->Output();
    EXPECT_EQ(link->Text, swarm.Magnet(2));
    ExpectPopup(*app, "add-link-dialog", kLight, "MainPage", "AddLinkDialog", true, from);
    from = Mark(*app);
    ASSERT_TRUE(Keys("Return"));
    ASSERT_TRUE(AwaitLayout(*app, "AddTorrentPage", "row:movie.mkv", from)) << app->Output();
    ASSERT_TRUE(AwaitLayout(*app, "AddTorrentPage", "row:notes.txt", from)) << app->Output();
    ExpectPage(*app, "add-page-magnet", kLight, "AddTorrentPage", {"FilesTreeItemView"}, from);
    from = Mark(*app);
    ASSERT_TRUE(ClickAt(FindLayout(*app, "AddTorrentPage", "AddButton")));
    ASSERT_TRUE(AwaitLayout(*app, "MainPage", "TorrentRow_beta", from)) << app->Output();

    // 4. alpha's page while it downloads: the tree, the ring and the speed chart change between two
    // shots; the peers panel lists the seeder; the add-peer dialog adds its second address.
    Swarm::RawSeeder second(swarm.Torrents()[0], dir->Path() / "swarm" / "seed0", "127.0.0.2");
    ASSERT_TRUE(app->WaitForLine("frame: state: alpha: Downloading", AppWait(seconds(20)))) << app->Output();
    Settle();
    ExpectPage(*app, "list-downloading", kLight, "MainPage", {"TorrentRow_alpha", "TorrentRow_beta"});
    ASSERT_TRUE(OpenDetails(*app, "alpha")) << app->Output();
    from = Mark(*app);
    const fs::path info = ExpectPage(*app, "info-files", kLight, "TorrentInfoPage",
                                     {"FilesTreeItemView", "RingBitFieldControl", "SpeedChart"});
    std::this_thread::sleep_for(AppWait(seconds(2)));
    const fs::path info2 = Shoot("info-files-light-2");
    for (const char* name : {"FilesTreeItemView", "RingBitFieldControl", "SpeedChart"}) {
        const auto item = FindLayout(*app, "TorrentInfoPage", name);
        ASSERT_TRUE(item) << name;
        EXPECT_TRUE(RegionDiffers(info, info2, *item)) << name << " did not change";
    }
    from = Mark(*app);
    ASSERT_TRUE(ClickAt(FindLayout(*app, "TorrentInfoPage", "PeersButton")));
    ASSERT_TRUE(AwaitPrefix(*app, "TorrentInfoPage", "Peer_127.0.0.1:", from)) << app->Output();
    from = Mark(*app);
    ASSERT_TRUE(ClickAt(FindLayout(*app, "TorrentInfoPage", "AddNewPeerButton")));
    const auto box = AwaitLayout(*app, "TorrentInfoPage", "AddPeerBox", from);
    ASSERT_TRUE(box) << app->Output();
    ExpectPopup(*app, "add-peer-dialog", kLight, "TorrentInfoPage", "AddPeerDialog", true, from);
    ASSERT_TRUE(ClickAt(box));
    ASSERT_TRUE(Keys("ctrl+a"));
    ASSERT_TRUE(TypeText("127.0.0.2:" + std::to_string(second.Port())));
    from = Mark(*app);
    ASSERT_TRUE(ClickAt(FindLayout(*app, "TorrentInfoPage", "AddPeerDialogAddButton")));
    // The page logs its rows when a panel is chosen: the files, then the peers again, until the
    // new peer is among them.
    const auto listed = [&](size_t since, const std::string& prefix) {
        const auto lines = app->Lines();
        for (size_t i = since; i < lines.size(); ++i) {
            const auto parsed = ParseLayoutLine(lines[i]);
            if (parsed && parsed->Page == "TorrentInfoPage" && LineStartsWith(parsed->Name, prefix)) {
                return true;
            }
        }
        return false;
    };
    for (int i = 0; i < 10 && !listed(from, "Peer_127.0.0.2:"); ++i) {
        Settle();
        ASSERT_TRUE(ClickAt(FindLayout(*app, "TorrentInfoPage", "FilesButton")));
        Settle();
        from = Mark(*app);
        ASSERT_TRUE(ClickAt(FindLayout(*app, "TorrentInfoPage", "PeersButton")));
        Settle(AppWait(seconds(1)));
    }
    ASSERT_TRUE(listed(from, "Peer_127.0.0.2:")) << app->Output();
    ExpectPage(*app, "info-peers", kLight, "TorrentInfoPage", {"PeersGridView"}, from);
    EXPECT_TRUE(listed(from, "Peer_127.0.0.1:")) << "the seeder's own row went";
    // X1 back; then the download goes fast: a limit typed in the preferences (step 6's first half).
    from = Mark(*app);
    ASSERT_TRUE(Click(500, 400, 8));
    ASSERT_TRUE(AwaitLayout(*app, "MainPage", "TorrentRow_alpha", from)) << app->Output();
    Settle();
    from = Mark(*app);
    ASSERT_TRUE(ClickMenuEntry(*app, "MainPage", "PreferencesCharm/Title", "PreferencesCharm", "DigitBox"));
    Settle();
    // A tap on the limit's value opens its box, its text selected.
    const auto limit = FindLayout(*app, "PreferencesCharm", "ReadValueItem", "MaxDownloadSpeed");
    ASSERT_TRUE(limit) << app->Output();
    ASSERT_TRUE(ClickAt(limit));
    Settle();
    ASSERT_TRUE(Keys("ctrl+a"));
    ASSERT_TRUE(TypeText("20000"));
    ASSERT_TRUE(Keys("Return"));
    for (int i = 0; i < 100 && LocalOption("GlobalMaxDownloadSpeed") != 20000; ++i) {
        std::this_thread::sleep_for(milliseconds(100));
    }
    EXPECT_EQ(LocalOption("GlobalMaxDownloadSpeed"), 20000);
    ASSERT_TRUE(Click(24, FindLayout(*app, "MainPage", "PreferencesCharm/Title")->CentreY()));
    Settle();

    // 5. Both seed, with the seeders' bytes.
    ASSERT_TRUE(app->WaitForLine("frame: state: alpha: Seeding", AppWait(seconds(60)))) << app->Output();
    ASSERT_TRUE(app->WaitForLine("frame: state: beta: Seeding", AppWait(seconds(60)))) << app->Output();
    std::string why;
    EXPECT_TRUE(Swarm::SameFiles(swarm.Torrents()[0], home->DefaultDownloads() / "alpha", &why)) << why;
    EXPECT_TRUE(Swarm::SameFiles(swarm.Torrents()[2], home->DefaultDownloads() / "beta", &why)) << why;
    second.Stop();

    // The light theme's remaining shots: the list seeding, its menus, the settings panes, the
    // remove dialog (cancelled), the movie.
    Settle();
    ExpectPage(*app, "list-seeding", kLight, "MainPage", {"TorrentRow_alpha", "TorrentRow_beta"});
    ShootMenus(*app, kLight);
    ShootPanes(*app, kLight);
    ASSERT_NO_FATAL_FAILURE(ChooseOnAlpha(*app, "SelectMenuItem/Text"));
    from = Mark(*app);
    ASSERT_TRUE(Keys("Delete"));
    ExpectPopup(*app, "remove-dialog", kLight, "MainPage", "RemoveTorrentDialog", true, from);
    ASSERT_TRUE(Keys("Escape"));
    Settle();
    EXPECT_TRUE(fs::exists(home->DefaultDownloads() / "alpha"));  // cancelled
    ASSERT_NO_FATAL_FAILURE(ChooseOnAlpha(*app, "ClearSelectionMenuItem/Text"));
    ASSERT_NO_FATAL_FAILURE(PlayTheMovie(*app, kLight));

    // 6. Personalization: the dark theme; then every page, pane, menu and dialog again in it.
    from = Mark(*app);
    const auto nemo = ClickMenuEntry(*app, "MainPage", "PersonalizationCharm/Title", "PersonalizationCharm", "Theme:NemoTheme");
    ASSERT_TRUE(nemo) << app->Output();
    Settle();
    ASSERT_TRUE(ClickAt(nemo));
    ExpectPage(*app, "personalization-picked", kDark, "PersonalizationCharm", {"FlyoutTitle"}, from, true);
    ASSERT_TRUE(Click(24, FindLayout(*app, "MainPage", "PersonalizationCharm/Title")->CentreY()));
    Settle();
    const fs::path darkList = ExpectPage(*app, "list-seeding", kDark, "MainPage", {"TorrentRow_alpha", "TorrentRow_beta"});
    // The filter box rests in a dark shade of its bar, not in the style's black.
    if (const auto box = FindLayout(*app, "MainPage", "FilterBox"); box && !darkList.empty()) {
        const std::string inside = PixelColour(darkList, box->X + box->Width - 8, box->CentreY());
        EXPECT_NE(inside, "#000000");
        EXPECT_LT(Brightness(inside), 128) << inside;
    } else {
        ADD_FAILURE() << "no filter box";
    }
    ShootMenus(*app, kDark);
    ShootPanes(*app, kDark);
    from = Mark(*app);
    ASSERT_TRUE(Keys("ctrl+l"));
    ExpectPopup(*app, "add-link-dialog", kDark, "MainPage", "AddLinkDialog", true, from);
    ASSERT_TRUE(Keys("Escape"));
    Settle();
    ASSERT_TRUE(PickWithControlO(*app, "MainPage", "gamma.torrent", "gamma.bin", kDark)) << app->Output();
    ExpectPage(*app, "add-page", kDark, "AddTorrentPage", {"FilesTreeItemView", "AddButton"});
    ExpectBarInside(*app);
    from = Mark(*app);
    ASSERT_TRUE(ClickAt(FindLayout(*app, "AddTorrentPage", "CancelButton")));
    ASSERT_TRUE(AwaitLayout(*app, "MainPage", "TorrentRow_alpha", from)) << app->Output();
    Settle();
    ASSERT_TRUE(OpenDetails(*app, "alpha")) << app->Output();
    ExpectPage(*app, "info-files", kDark, "TorrentInfoPage", {"FilesTreeItemView", "RingBitFieldControl", "SpeedChart"});
    from = Mark(*app);
    ASSERT_TRUE(ClickAt(FindLayout(*app, "TorrentInfoPage", "PeersButton")));
    // (Both sides seed now: no peer stays connected, the list is empty.)
    ExpectPage(*app, "info-peers", kDark, "TorrentInfoPage", {"ItemsBlock"}, from);
    from = Mark(*app);
    ASSERT_TRUE(ClickAt(FindLayout(*app, "TorrentInfoPage", "AddNewPeerButton")));
    ExpectPopup(*app, "add-peer-dialog", kDark, "TorrentInfoPage", "AddPeerDialog", true, from);
    ASSERT_TRUE(Keys("Escape"));
    Settle();
    from = Mark(*app);
    ASSERT_TRUE(Click(500, 400, 8));
    ASSERT_TRUE(AwaitLayout(*app, "MainPage", "TorrentRow_alpha", from)) << app->Output();
    Settle();

    // 7. beta's movie plays in the viewer; back.
    ASSERT_NO_FATAL_FAILURE(PlayTheMovie(*app, kDark));

    // 8. alpha selected, Delete, removed with its files: the row goes, the files into the trash.
    ASSERT_NO_FATAL_FAILURE(ChooseOnAlpha(*app, "SelectMenuItem/Text"));
    from = Mark(*app);
    ASSERT_TRUE(Keys("Delete"));
    ExpectPopup(*app, "remove-dialog", kDark, "MainPage", "RemoveTorrentDialog", true, from);
    const auto withFiles = AwaitLayout(*app, "MainPage", "RemoveWithContentButton", from);
    ASSERT_TRUE(withFiles);
    from = Mark(*app);
    ASSERT_TRUE(ClickAt(withFiles));
    for (int i = 0; i < 100 && fs::exists(home->DefaultDownloads() / "alpha"); ++i) {
        std::this_thread::sleep_for(milliseconds(100));
    }
    EXPECT_FALSE(fs::exists(home->DefaultDownloads() / "alpha"));
    EXPECT_TRUE(fs::exists(home->RivuloHome() / "Trash" / "files" / "alpha")) << "not in the trash";
    ExpectPage(*app, "list-after-remove", kDark, "MainPage", {"TorrentRow_beta"}, from);
    EXPECT_FALSE(FindLayout(*app, "MainPage", "TorrentRow_alpha", "TorrentRow_beta"));

    // 9. The close as a window manager asks it: exit 0 after the save; the list has beta alone; a
    // restart lists beta seeding (and, asked again, shows what's new in the dark theme).
    CloseAndExpectExit(*app);
    const std::string list = ReadWholeFile(home->LocalFolder() / "torrents.data");
    EXPECT_EQ(list.find("alpha"), std::string::npos) << list;
    EXPECT_NE(list.find("beta"), std::string::npos) << list;
    swarm.StopSeeders();
    auto again = StartFirst({}, "frame: engine started with 1 entries");
    EXPECT_TRUE(again->WaitForLine("frame: state: beta: Seeding", AppWait(seconds(30)))) << again->Output();
    // The second start asks for a rating (a dialog over the dimmed list); Escape closes it.
    Settle(AppWait(seconds(2)));
    const fs::path asked = Shoot("rate-dialog-dark");
    if (Corner(asked) != kDark.background) {
        EXPECT_GE(Colours(asked), 3);
        ASSERT_TRUE(Keys("Escape"));
        Settle();
    }
    ExpectPage(*again, "list-after-restart", kDark, "MainPage", {"TorrentRow_beta"});
    CloseAndExpectExit(*again);
}

}  // namespace
}  // namespace Rivulo::Testing
