#pragma once

// The real rivulo program under the test's Xvfb, in a network namespace of the test's own (entered
// in SetUp, before any thread), with a home of its own; and what a user does to its window: clicks
// and keys (xdotool), the clipboard (xclip), shots of the window (ImageMagick's import).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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

// Waits for the add page showing that torrent (its name in the title, from the layout log), then
// adds it as a user does, with Control+S.
bool AddOnThePage(ChildProcess& app, const std::string& name, std::chrono::milliseconds deadline);

class AppBinaryTest : public ::testing::Test {
public:
    void SetUp() override;

    std::unique_ptr<ChildProcess> Start(std::vector<std::string> arguments);
    // The first instance: its window is up once its first navigation started the engine.
    std::unique_ptr<ChildProcess> StartFirst(std::vector<std::string> arguments, const std::string& started);
    // Stores a roaming option (settings.json of the roaming folder) before the app starts.
    void StoreRoaming(const std::string& key, const nlohmann::json& value);

    // The app's window on the screen (zero when there is none).
    static WindowBox Window();
    // Input at a point of the window: xdotool's mousemove + click (button 1 left, 3 right, 8 back).
    static bool Click(int x, int y, int button = 1);
    static bool Keys(const std::string& keys);  // "ctrl+l", "Escape"
    // The app's window to that size, as a window manager would set it.
    static bool Resize(int width, int height);
    static bool TypeText(const std::string& text);
    static bool SetClipboard(const std::string& text);
    // The clipboard's text as another client (xclip) reads it; empty when there is none.
    static std::string ClipboardText();
    // The window's picture into the shots folder as <name>.png; its path (empty on failure).
    static std::filesystem::path Shoot(const std::string& name);
    // How many colours a picture has, and the colour (#RRGGBB) of its pixel at x, y.
    static int Colours(const std::filesystem::path& picture);
    static std::string PixelColour(const std::filesystem::path& picture, int x, int y);
    static bool SamePicture(const std::filesystem::path& a, const std::filesystem::path& b);

    std::unique_ptr<TempDir> dir;
    std::unique_ptr<AppHome> home;
    nlohmann::json roaming_ = nlohmann::json::object();
};

}  // namespace Rivulo::Testing
