/*
 * Drives the app from outside: it runs as a child process, its output is read as a log, and input
 * and pictures go through shell commands. Layout lines in that log tie the two together: a line
 * proves that an item was shown, its box gives the point to click, and Window() turns that point
 * into a screen position. SetUp makes the folder and the home that later steps need, and options
 * are stored before the process starts. After an action, a wait should skip the output that was
 * already there, or a line from an earlier page could satisfy it.
 */
#include "app/tests/AppBinaryFixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/app/NetworkNamespace.h"
#include "tests/support/app/XWindows.h"

namespace Rivulo::Testing {

namespace fs = std::filesystem;
using std::chrono::seconds;

namespace {

// The first line a command prints ("" on failure).
std::string RunCommand(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            out += buffer;
        }
        ::pclose(pipe);
    }
    // Only line ends at the very end go; those between lines stay in the result. A command that
    // can't be started leaves the text empty.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

// Makes one shell word of any text: inside single quotes the shell expands nothing, so only the
// quote itself needs care. It closes the quoting, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

}  // namespace

std::chrono::milliseconds AppWait(seconds plain) { return Swarm::BuildScale::Wait(plain); }

// A file that can't be opened gives an empty string, the same as an empty file.
std::string ReadWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool LineStartsWith(const std::string& line, const std::string& prefix) { return line.rfind(prefix, 0) == 0; }

Swarm::TorrentSpec SeveralFilesTorrent(const std::string& name, uint64_t seed) {
    Swarm::TorrentSpec spec;
    spec.name = name;
    spec.files = Swarm::MixedFiles(int64_t{3} << 20);
    spec.pieceLength = 64 * 1024;
    spec.seed = seed;
    return spec;
}

Swarm::TorrentSpec OneFileTorrent(const std::string& name, uint64_t seed, int64_t extra) {
    Swarm::TorrentSpec spec;
    spec.name = name;
    // The torrent and its single file share the name. With an extra of 100 the file has 32 full
    // pieces and a 33rd of 100 bytes.
    spec.files = {{name, (int64_t{1} << 20) + extra}};
    spec.pieceLength = 32 * 1024;
    spec.seed = seed;
    return spec;
}

Swarm::TorrentSpec TorrentOf(const std::string& name, std::vector<Swarm::FileSpec> files, uint64_t seed) {
    Swarm::TorrentSpec spec;
    spec.name = name;
    spec.files = std::move(files);
    spec.pieceLength = 32 * 1024;
    spec.seed = seed;
    return spec;
}

Swarm::TorrentSpec FoldersTorrent(const std::string& name, uint64_t seed) {
    const int64_t piece = 32 * 1024;
    // The files come to 9 + 3 + 20 + 7 = 39 pieces, 12 of them under docs. Keep the order: the add
    // page walk checks files 2 and 3 by index as the ones outside docs.
    return TorrentOf(name,
                     {{"docs/guide.bin", 9 * piece}, {"docs/notes/today.bin", 3 * piece}, {"media/clip.bin", 20 * piece},
                      {"top.bin", 7 * piece}},
                     seed);
}

bool MakeMovie(const fs::path& file) {
    // At 25 frames a second for 4 s this is 100 frames, and -g 25 puts key frames at most a second
    // apart. An existing file is overwritten, and -nostdin keeps ffmpeg from reading the test's
    // input.
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=320x240:r=25 -f lavfi -i sine=f=440 -t 4 "
                                "-map 0:v -map 1:a -c:v libx264 -preset ultrafast -g 25 -c:a aac " +
                                Quoted(file.string());
    return std::system(command.c_str()) == 0 && fs::exists(file);
}

void Settle(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

bool CloseAndAwaitClosing(ChildProcess& app) {
    return CloseWindowNamed(RIVULO_WINDOW_NAME, app.Pid()) &&
           app.WaitForLine([](const std::string& line) { return LineStartsWith(line, "frame: closing"); },
                           AppWait(seconds(20)));
}

void AppBinaryTest::SetUp() {
    std::string why;
    // A failed ASSERT leaves SetUp at once, with dir and home still null; googletest then skips
    // the test body.
    ASSERT_TRUE(EnterOwnNetworkNamespace(&why)) << why;
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    dir = std::make_unique<TempDir>("app-binary");
    home = std::make_unique<AppHome>(dir->Path() / "app");
}

std::unique_ptr<ChildProcess> AppBinaryTest::Start(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), RIVULO_EXECUTABLE);
    std::map<std::string, std::string> environment = home->Environment();
    // Applied after the home's own variables, so an entry of the same name wins.
    for (const auto& [name, value] : extraEnvironment) {
        environment[name] = value;
    }
    return std::make_unique<ChildProcess>(arguments, environment);
}

std::unique_ptr<ChildProcess> AppBinaryTest::StartFirst(std::vector<std::string> arguments, const std::string& started) {
    auto app = Start(std::move(arguments));
    // These are EXPECTs because ASSERT can't return from a function with a result; the caller gets
    // the process even when a wait failed.
    EXPECT_TRUE(app->Started());
    EXPECT_TRUE(app->WaitForLine(started, AppWait(seconds(30)))) << app->Output();
    EXPECT_TRUE(WaitForWindowNamed(RIVULO_WINDOW_NAME, AppWait(seconds(10)), app->Pid()));
    return app;
}

void AppBinaryTest::StoreRoaming(const std::string& key, const nlohmann::json& value) {
    // The boolean and integer checks come first because string is the fallback for everything
    // else.
    const char* type = value.is_boolean() ? "boolean" : value.is_number_integer() ? "int32" : "string";
    roaming_[key] = {{"type", type}, {"value", value}};
    // The file is rewritten whole from roaming_, so keys stored earlier survive a later call.
    // Background 0 becomes {"values":{"Background":{"type":"int32","value":0}}}, beside the other
    // keys.
    std::ofstream(home->RivuloHome() / "roaming" / "settings.json") << nlohmann::json{{"values", roaming_}}.dump()
                                                                     << "\n";
}

fs::path AppBinaryTest::Seed(LoopbackSwarm& swarm, const Swarm::TorrentSpec& spec, const fs::path& existing) {
    std::string why;
    const bool seeding = existing.empty() ? swarm.AddSeeder(spec, &why) : swarm.AddSeederOf(spec, existing, &why);
    EXPECT_TRUE(seeding) << why;
    if (!seeding) {
        return {};
    }
    // The seeder just added is taken to be the last in the swarm's list, hence size() - 1.
    return swarm.WriteTorrentFile(swarm.Torrents().size() - 1, dir->Path() / (spec.name + ".torrent"));
}

std::unique_ptr<ChildProcess> AppBinaryTest::StartWalk(std::vector<std::string> arguments, const WalkStart& start) {
    StoreRoaming("CurrentTheme", start.Theme);
    // Tests whether a value is present, not whether it is zero: the default 0 is stored, while
    // DefaultBackground() empties the optional and nothing is written.
    if (start.Background) {
        StoreRoaming("Background", *start.Background);
    }
    home->StoreLocal("IsShowWhatsNewNeedV13150", false);
    if (start.SkipAddPage) {
        home->StoreLocal("IsSkipAddPageEnabled", true);
    }
    if (start.MaxDownloadSpeed) {
        home->StoreLocal("GlobalMaxDownloadSpeed", *start.MaxDownloadSpeed);
    }
    // The awaited line names 0 entries, so this suits a home without saved torrents; with a filled
    // list the wait would run out.
    return StartFirst(std::move(arguments), "frame: engine started with 0 entries");
}

std::unique_ptr<ChildProcess> AppBinaryTest::StartOnAddPage(const fs::path& torrent, const std::string& name,
                                                            const WalkStart& start) {
    auto app = StartWalk({torrent.string()}, start);
    EXPECT_TRUE(AwaitLayout(*app, "AddTorrentPage", "TorrentNameTextBlock", 0, name)) << app->Output();
    return app;
}

bool AppBinaryTest::OpenDetails(ChildProcess& app, const std::string& name) {
    if (!AwaitLayout(app, "MainPage", "TorrentRow_" + name)) {
        return false;
    }
    // Counted before the click, so that an info page logged on an earlier visit can't pass for the
    // new one.
    const size_t from = app.Lines().size();
    return ClickAt(FindLayout(app, "MainPage", "TorrentRow_" + name)) &&
           AwaitLayout(app, "TorrentInfoPage", "PageTitle", from, name);
}

std::optional<LayoutLine> AppBinaryTest::ClickMenuEntry(ChildProcess& app, const std::string& page, const std::string& entry,
                                                        const std::string& shownPage, const std::string& shownName) {
    if (!AwaitLayout(app, page, entry)) {
        return std::nullopt;
    }
    // Reads the entry's latest position, as it may have moved since it was first logged. The
    // dereference below rests on the wait above having seen such a line.
    const auto item = FindLayout(app, page, entry);
    const size_t from = app.Lines().size();
    if (!Click(24, item->CentreY())) {
        return std::nullopt;
    }
    return AwaitLayout(app, shownPage, shownName, from);
}

void AppBinaryTest::CloseAndExpectExit(ChildProcess& app) {
    // On failure this ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(CloseAndAwaitClosing(app)) << app.Output();
    EXPECT_EQ(app.WaitExit(AppWait(seconds(20))), 0) << app.Output();
}

// Goes through the whole log and keeps one candidate. Without `after`, each match replaces the
// last, so the newest position wins. With `after`, each line of that name drops the candidate and
// the next match is kept: for row:docs, Header at y 100, row:docs, Header at y 102, Header at y
// 132 the result is y 102. If nothing follows the last `after` line, the result is empty.
std::optional<LayoutLine> FindLayout(const ChildProcess& app, const std::string& page, const std::string& name,
                                     const std::string& after) {
    std::optional<LayoutLine> found;
    bool seenAfter = after.empty();
    for (const std::string& line : app.Lines()) {
        const auto parsed = ParseLayoutLine(line);
        if (!parsed || (!page.empty() && parsed->Page != page)) {
            continue;
        }
        if (!after.empty() && parsed->Name == after) {
            seenAfter = true;
            found.reset();
            continue;
        }
        if (seenAfter && parsed->Name == name && (after.empty() || !found)) {
            found = parsed;
        }
    }
    return found;
}

std::optional<LayoutLine> AwaitLayout(ChildProcess& app, const std::string& page, const std::string& name, size_t since,
                                      const std::string& text, const std::function<bool(const LayoutLine&)>& also) {
    size_t index = 0;
    const auto found = app.WaitForLine(
        [&](const std::string& line) {
            if (index++ < since) {
                return false;
            }
            const auto parsed = ParseLayoutLine(line);
            return parsed && parsed->Name == name && (page.empty() || parsed->Page == page) &&
                   (text.empty() || parsed->Text == text) && (!also || also(*parsed));
        },
        AppWait(seconds(20)));
    return found ? ParseLayoutLine(*found) : std::nullopt;
}

// Splits at whitespace up to the height and takes the rest as text: "views: MainPage Title 10 20
// 300 40 4 of 4 selected" gives the box 10, 20, 300, 40 and the text "4 of 4 selected". An item
// name must hold no blank, or its second word is read as X and the line is normally rejected.
std::optional<LayoutLine> ParseLayoutLine(const std::string& line) {
    if (!LineStartsWith(line, "views: ")) {
        return std::nullopt;
    }
    std::istringstream in(line.substr(7));
    LayoutLine parsed;
    if (!(in >> parsed.Page >> parsed.Name >> parsed.X >> parsed.Y >> parsed.Width >> parsed.Height)) {
        return std::nullopt;
    }
    std::getline(in, parsed.Text);
    // getline keeps the blank after the height; just that one is removed, so exact text
    // comparisons work.
    if (!parsed.Text.empty() && parsed.Text.front() == ' ') {
        parsed.Text.erase(0, 1);
    }
    return parsed;
}

bool AddOnThePage(ChildProcess& app, const std::string& name, std::chrono::milliseconds deadline) {
    // Has its own wait because the caller sets the deadline, where AwaitLayout has a fixed one.
    const auto shown = app.WaitForLine(
        [&](const std::string& line) {
            const auto parsed = ParseLayoutLine(line);
            return parsed && parsed->Page == "AddTorrentPage" && parsed->Name == "TorrentNameTextBlock" && parsed->Text == name;
        },
        deadline);
    // The page may still be settling: a moment for its focus and first frame.
    Settle(std::chrono::milliseconds(500));
    // No key is sent when the page never showed, as it would go to whatever has the focus.
    return shown && AppBinaryTest::Keys("ctrl+s");
}

WindowBox AppBinaryTest::Window() {
    // awk reduces xwininfo's report to one line, such as "100 50 1280 800". With no window the
    // fields are blank, reading fails and the box stays zero; callers test Width for that.
    const std::string info = RunCommand("xwininfo -name " + Quoted(RIVULO_WINDOW_NAME) +
                                 " 2>/dev/null | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} "
                                 "/Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}'");
    WindowBox box;
    std::istringstream in(info);
    in >> box.X >> box.Y >> box.Width >> box.Height;
    return box;
}

bool AppBinaryTest::Click(int x, int y, int button) {
    // Asked anew for each click, so a moved or resized window is still hit. With the window at
    // 100, 50 a click at 24, 200 lands on screen point 124, 250.
    const WindowBox box = Window();
    if (box.Width == 0) {
        return false;
    }
    const std::string command = "xdotool mousemove " + std::to_string(box.X + x) + " " + std::to_string(box.Y + y) +
                                " click " + std::to_string(button);
    return std::system(command.c_str()) == 0;
}

bool AppBinaryTest::ClickAt(const std::optional<LayoutLine>& item, int button) {
    return item && Click(item->CentreX(), item->CentreY(), button);
}

bool AppBinaryTest::Keys(const std::string& keys) {
    // The keys go into the command unquoted, so blanks separate several presses, as in "ctrl+a
    // Delete". Pass key names here and free text to TypeText.
    return std::system(("xdotool key --delay 60 " + keys).c_str()) == 0;
}

bool AppBinaryTest::Resize(int width, int height) { return ResizeWindowNamed(RIVULO_WINDOW_NAME, width, height); }

bool AppBinaryTest::TypeText(const std::string& text) {
    return std::system(("xdotool type --delay 20 " + Quoted(text)).c_str()) == 0;
}

bool AppBinaryTest::SetClipboard(const std::string& text) {
    // xclip stays to serve the selection until another client takes it.
    return std::system(("printf %s " + Quoted(text) + " | xclip -selection clipboard -loops 1 &").c_str()) == 0;
}

std::string AppBinaryTest::ClipboardText() {
    // Line ends at the end of the clipboard's text are lost in RunCommand.
    return RunCommand("xclip -selection clipboard -o 2>/dev/null");
}

bool AppBinaryTest::MouseDrag(int fromX, int fromY, int toX, int toY) {
    // Equal x values count as leftward, so a vertical drag still gets its sideways start.
    const int side = toX > fromX ? 1 : -1;
    std::string command = "xdotool mousemove " + std::to_string(fromX) + " " + std::to_string(fromY) + " mousedown 1";
    for (int dx : {15, 30}) {
        command += " sleep 0.1 mousemove " + std::to_string(fromX + side * dx) + " " + std::to_string(fromY);
    }
    // Eight equal steps measured from the press point, multiplied before dividing so that the last
    // lands exactly on the target. From 100, 200 to 500, 400 the pointer first goes to 115 and 130
    // at y 200, then to 150, 225 and on by 50 and 25.
    for (int step = 1; step <= 8; ++step) {
        command += " sleep 0.1 mousemove " + std::to_string(fromX + (toX - fromX) * step / 8) + " " +
                   std::to_string(fromY + (toY - fromY) * step / 8);
    }
    // One xdotool call does the whole drag, with a pause over the target before the release.
    return std::system((command + " sleep 0.4 mouseup 1").c_str()) == 0;
}

std::string AppBinaryTest::AwaitDroppedFile(ChildProcess& target) {
    static const std::string prefix = "drop-target: file://";
    std::string dropped;
    target.WaitForLine(
        [&](const std::string& line) {
            if (!LineStartsWith(line, prefix)) {
                return false;
            }
            dropped = line.substr(prefix.size());
            return true;
        },
        AppWait(std::chrono::seconds(20)));
    return dropped;
}

fs::path AppBinaryTest::ShootScreen(const std::string& name) {
    fs::create_directories(RIVULO_SHOTS_DIR);
    const fs::path file = fs::path(RIVULO_SHOTS_DIR) / (name + ".png");
    return std::system(("import -window root " + Quoted(file.string())).c_str()) == 0 ? file : fs::path();
}

fs::path AppBinaryTest::Shoot(const std::string& name) {
    const WindowBox box = Window();
    if (box.Width == 0) {
        return {};
    }
    fs::create_directories(RIVULO_SHOTS_DIR);
    const fs::path file = fs::path(RIVULO_SHOTS_DIR) / (name + ".png");
    // Cuts the window's box out of the root picture, for example 1280x800+100+50, so anything
    // lying over the window is in the shot too.
    const std::string command = "import -window root -crop " + std::to_string(box.Width) + "x" +
                                std::to_string(box.Height) + "+" + std::to_string(box.X) + "+" +
                                std::to_string(box.Y) + " " + Quoted(file.string());
    return std::system(command.c_str()) == 0 ? file : fs::path();
}

int AppBinaryTest::Colours(const fs::path& picture) {
    // A failed identify prints nothing here and atoi makes that 0, which fails a check for a
    // minimum number of colours.
    return std::atoi(RunCommand("identify -format %k " + Quoted(picture.string())).c_str());
}

int AppBinaryTest::Colours(const fs::path& picture, const WindowBox& region) {
    // The region is in the picture's own pixels, not the screen's; for a shot by Shoot that means
    // relative to the window.
    return std::atoi(RunCommand("convert " + Quoted(picture.string()) + " -crop " + std::to_string(region.Width) + "x" +
                                std::to_string(region.Height) + "+" + std::to_string(region.X) + "+" +
                                std::to_string(region.Y) + " +repage -format %k info:")
                         .c_str());
}

std::string AppBinaryTest::PixelColour(const fs::path& picture, int x, int y) {
    const std::string hex = RunCommand("convert " + Quoted(picture.string()) + " -format '#%[hex:p{" + std::to_string(x) +
                                "," + std::to_string(y) + "}]' info:");
    // Cuts off an alpha part: #F2F2F2FF becomes #F2F2F2. A failed convert gives an empty string,
    // which equals no colour.
    return hex.substr(0, 7);
}

bool AppBinaryTest::SamePicture(const fs::path& a, const fs::path& b) {
    // AE counts the differing pixels, and compare prints it to stderr, hence the redirect. An
    // error message isn't "0" either, so an unreadable picture counts as different.
    return RunCommand("compare -metric AE " + Quoted(a.string()) + " " + Quoted(b.string()) + " null: 2>&1") == "0";
}

}  // namespace Rivulo::Testing
