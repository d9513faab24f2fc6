#pragma once

// The real rivulo program under the test's Xvfb, in a network namespace of the test's own (entered
// in SetUp, before any thread), with a home of its own; and what a user does to its window: clicks
// and keys (xdotool), the clipboard (xclip), shots of the window (ImageMagick's import); and the
// walks' common steps: a loopback seeder and its .torrent, a start with the walk's theme and
// options, waits for what the views' layout log says is shown, a page opened, the close.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "tests/support/app/ChildProcess.h"
#include "tests/support/app/LoopbackSwarm.h"

namespace Rivulo::Testing {

std::chrono::milliseconds AppWait(std::chrono::seconds plain);
std::string ReadWholeFile(const std::filesystem::path& path);
bool LineStartsWith(const std::string& line, const std::string& prefix);

// The walks' torrents: one of several files in folders, 3 MiB in 64 KiB pieces, and one file of
// 1 MiB and `extra` bytes in 32 KiB pieces.
Swarm::TorrentSpec SeveralFilesTorrent(const std::string& name, uint64_t seed);
Swarm::TorrentSpec OneFileTorrent(const std::string& name, uint64_t seed, int64_t extra);
// Those files in 32 KiB pieces.
Swarm::TorrentSpec TorrentOf(const std::string& name, std::vector<Swarm::FileSpec> files, uint64_t seed);
// Four files in two folders (docs/guide.bin, docs/notes/today.bin, media/clip.bin, top.bin), whole
// 32 KiB pieces per file, so that no piece of an unchecked folder is shared with a wanted file.
Swarm::TorrentSpec FoldersTorrent(const std::string& name, uint64_t seed);

// A 4 s movie (picture, sound) made by ffmpeg, as the viewer tests make theirs.
bool MakeMovie(const std::filesystem::path& file);

// Lets a click or key reach the window and its next frame be drawn (Xvfb has no vsync).
void Settle(std::chrono::milliseconds pause = std::chrono::milliseconds(700));

// Asks the app's window to close, as a window manager does, and waits for the app to say so.
bool CloseAndAwaitClosing(ChildProcess& app);

struct WindowBox {
    int X = 0, Y = 0, Width = 0, Height = 0;
};

// One line of the views' layout log: "views: <Page> <name> <x> <y> <w> <h> <text>".
struct LayoutLine {
    std::string Page, Name, Text;
    int X = 0, Y = 0, Width = 0, Height = 0;
    int CentreX() const { return X + Width / 2; }
    int CentreY() const { return Y + Height / 2; }
};
std::optional<LayoutLine> ParseLayoutLine(const std::string& line);

// The last layout line of the page's item of that name (of any page when `page` is empty); with
// `after`, the first one after the last line of the page named `after` instead.
std::optional<LayoutLine> FindLayout(const ChildProcess& app, const std::string& page, const std::string& name,
                                     const std::string& after = {});
// Waits (20 s, scaled) for a layout line of the page's item of that name (of any page when `page`
// is empty) written after the first `since` lines of output, with that text (when given) and
// passing `also` (when given).
std::optional<LayoutLine> AwaitLayout(ChildProcess& app, const std::string& page, const std::string& name,
                                      size_t since = 0, const std::string& text = {},
                                      const std::function<bool(const LayoutLine&)>& also = {});

// Waits for the add page showing that torrent (its name in the title, from the layout log), then
// adds it as a user does, with Control+S.
bool AddOnThePage(ChildProcess& app, const std::string& name, std::chrono::milliseconds deadline);

// How a walk's app starts: its theme stored, no background picture (unless kept to the default),
// no what's-new dialog; torrents added without the add page when asked; a download limit (KiB/s)
// when given.
struct WalkStart {
    explicit WalkStart(std::string theme) : Theme(std::move(theme)) {}
    WalkStart& DefaultBackground() { return Background.reset(), *this; }
    WalkStart& SkippingAddPage() { return SkipAddPage = true, *this; }
    WalkStart& LimitingDownload(int kibPerSecond) { return MaxDownloadSpeed = kibPerSecond, *this; }

    std::string Theme;
    std::optional<int> Background = 0;
    bool SkipAddPage = false;
    std::optional<int> MaxDownloadSpeed;
};

class AppBinaryTest : public ::testing::Test {
public:
    void SetUp() override;

    std::unique_ptr<ChildProcess> Start(std::vector<std::string> arguments);
    // The first instance: its window is up once its first navigation started the engine.
    std::unique_ptr<ChildProcess> StartFirst(std::vector<std::string> arguments, const std::string& started);
    // Stores a roaming option (settings.json of the roaming folder) before the app starts.
    void StoreRoaming(const std::string& key, const nlohmann::json& value);
    // A loopback seeder of `spec` (of the files below `existing` when given, else generated), and
    // its .torrent written into the test's folder as <name>.torrent; the file (empty on failure).
    std::filesystem::path Seed(LoopbackSwarm& swarm, const Swarm::TorrentSpec& spec,
                               const std::filesystem::path& existing = {});
    // The walk's first instance: `start` stored, then started on `arguments` with an empty list.
    std::unique_ptr<ChildProcess> StartWalk(std::vector<std::string> arguments, const WalkStart& start);
    // Started on a torrent file's add page, once it shows the torrent's name.
    std::unique_ptr<ChildProcess> StartOnAddPage(const std::filesystem::path& torrent, const std::string& name,
                                                 const WalkStart& start);
    // The list's row of that torrent clicked, once logged: its info page, once it shows the name.
    static bool OpenDetails(ChildProcess& app, const std::string& name);
    // A click on an entry of the navigation menu the page logs (the compact pane shows the entry's
    // symbol at the left edge), then the item it shows: its layout line.
    static std::optional<LayoutLine> ClickMenuEntry(ChildProcess& app, const std::string& page, const std::string& entry,
                                                    const std::string& shownPage, const std::string& shownName);
    // Closes the window as a window manager does; the process must end with 0 after its save.
    static void CloseAndExpectExit(ChildProcess& app);

    // The app's window on the screen (zero when there is none).
    static WindowBox Window();
    // Input at a point of the window: xdotool's mousemove + click (button 1 left, 3 right, 8 back).
    static bool Click(int x, int y, int button = 1);
    // A click on the middle of a logged item (false when there is none).
    static bool ClickAt(const std::optional<LayoutLine>& item, int button = 1);
    static bool Keys(const std::string& keys);  // "ctrl+l", "Escape"
    // The app's window to that size, as a window manager would set it.
    static bool Resize(int width, int height);
    static bool TypeText(const std::string& text);
    static bool SetClipboard(const std::string& text);
    // The clipboard's text as another client (xclip) reads it; empty when there is none.
    static std::string ClipboardText();
    // A left-button drag as a user makes it (screen coordinates): press, a sideways start (a list
    // scrolls on an up or down start), a few moves, release.
    static bool MouseDrag(int fromX, int fromY, int toX, int toY);
    // The file the test's drop target (app_drop_target) says it received (20 s, scaled); empty when
    // none came.
    static std::string AwaitDroppedFile(ChildProcess& target);
    // The window's picture into the shots folder as <name>.png; its path (empty on failure).
    static std::filesystem::path Shoot(const std::string& name);
    // The whole screen's (every window's), likewise.
    static std::filesystem::path ShootScreen(const std::string& name);
    // How many colours a picture has, and the colour (#RRGGBB) of its pixel at x, y.
    static int Colours(const std::filesystem::path& picture);
    static int Colours(const std::filesystem::path& picture, const WindowBox& region);
    static std::string PixelColour(const std::filesystem::path& picture, int x, int y);
    static bool SamePicture(const std::filesystem::path& a, const std::filesystem::path& b);

    std::unique_ptr<TempDir> dir;
    std::unique_ptr<AppHome> home;
    // Set over the home's environment for every start (a walk's own session bus).
    std::map<std::string, std::string> extraEnvironment;
    nlohmann::json roaming_ = nlohmann::json::object();
};

}  // namespace Rivulo::Testing
