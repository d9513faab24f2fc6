/*
 * Builds a small network out of two namespaces and runs miniupnpd in one of them, so that port
 * mapping can be tested against a real daemon. Start checks the preconditions, clears leftovers of
 * dead runs and calls Build, which goes from namespaces to links, firewall chains, configuration
 * and daemon, each step relying on the ones before. The first failed step ends it with a reason,
 * and the destructor then removes whatever was made, guided by the two flags and daemon_.
 * Namespace names carry the process id, which is how a later run recognizes an abandoned one.
 * Mappings are read back by running upnpc in the client namespace and parsing its listing.
 */
#include "tests/support/nat/MiniupnpdRouter.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace Rivulo::Testing {

namespace {

// The base chains accept everything and jump to three chains that start out empty, for the daemon
// to fill. The table and chain names must agree with the upnp_ settings that Build writes to the
// configuration.
const char* kRules = R"(table inet filter {
  chain forward { type filter hook forward priority 0; policy accept; jump miniupnpd; }
  chain miniupnpd { }
  chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }
  chain postrouting { type nat hook postrouting priority 100; policy accept; jump postrouting_miniupnpd; }
  chain prerouting_miniupnpd { }
  chain postrouting_miniupnpd { }
}
)";

// Looks in fixed system folders and not in PATH, so a program installed elsewhere counts as
// missing.
bool Found(const std::string& program) {
    for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        if (access((std::string(dir) + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// Runs the command; on failure sets the reason.
bool Step(const std::vector<std::string>& argv, std::string& whyNot) {
    // Each command has 10 seconds. whyNot is written on failure alone, so a caller can pass a
    // throwaway string for a step that may fail.
    const auto result = RunCommand(argv, std::chrono::seconds(10));
    if (result.ExitCode == 0) {
        return true;
    }
    std::string command;
    for (const auto& arg : argv) {
        command += (command.empty() ? "" : " ") + arg;
    }
    whyNot = "\"" + command + "\" failed: " + result.Output;
    return false;
}

// A file that does not exist yet reads as an empty string, which lets Build poll the log before
// the child has created it.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Namespaces of an earlier run of ours whose process died without cleaning up: their daemons are
// ended by pid and the namespaces deleted.
void RemoveStaleNamespaces() {
    std::istringstream list(RunCommand({"ip", "netns", "list"}).Output);
    std::string line;
    while (std::getline(list, line)) {
        // A listed line may carry an id after the name, as in "rvnat-1234-0-r (id: 0)", so it is
        // cut at the first space; without a space the whole line is the name.
        const std::string name = line.substr(0, line.find(' '));
        if (name.rfind("rvnat-", 0) != 0) {
            continue;
        }
        // The prefix is 6 characters long: in "rvnat-1234-0-r" the next dash is at 10, and the 4
        // characters from 6 on give the owner 1234.
        const auto dash = name.find('-', 6);
        const std::string owner = name.substr(6, dash == std::string::npos ? std::string::npos : dash - 6);
        const pid_t pid = static_cast<pid_t>(std::atoi(owner.c_str()));
        // Signal 0 sends nothing and just asks whether the process exists. Only ESRCH proves that
        // it is gone; another error, such as EPERM, keeps the namespace. A name without a number
        // yields 0 and is skipped too.
        if (pid <= 0 || kill(pid, 0) == 0 || errno != ESRCH) {
            continue;  // its owner still runs
        }
        // The processes go first, because a network namespace lives on while a process is in it,
        // even after its name is deleted.
        std::istringstream pids(RunCommand({"ip", "netns", "pids", name}).Output);
        std::string inside;
        while (pids >> inside) {
            kill(static_cast<pid_t>(std::atoi(inside.c_str())), SIGKILL);
        }
        RunCommand({"ip", "netns", "del", name});
    }
}

}  // namespace

// In process 1234 the first router gets "rvnat-1234-0-r" and "rvnat-1234-0-c", the second
// "rvnat-1234-1-r" and so on. RemoveStaleNamespaces parses this format, so the two have to change
// together.
MiniupnpdRouter::MiniupnpdRouter() : dir_("rivulo-nat-router") {
    static std::atomic<int> counter{0};
    const std::string base = "rvnat-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    router_ = base + "-r";
    client_ = base + "-c";
}

// Exactly the text "true" counts; CI=1 or an unset variable leaves a refused router as a skip.
bool MiniupnpdRouter::RequiredByCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// The checks that change nothing come first, so a refusal for missing rights or programs leaves
// the system untouched. When Build fails, the unique_ptr runs the destructor, which takes down the
// part already built.
std::unique_ptr<MiniupnpdRouter> MiniupnpdRouter::Start(std::string& whyNot) {
    if (geteuid() != 0) {
        whyNot = "network namespaces need root";
        return nullptr;
    }
    for (const char* program : {"ip", "nft", "miniupnpd", "upnpc"}) {
        if (!Found(program)) {
            whyNot = std::string("\"") + program +
                     "\" is missing (scripts/packages.txt: iproute2, nftables, miniupnpd-nftables, miniupnpc)";
            return nullptr;
        }
    }
    RemoveStaleNamespaces();
    std::unique_ptr<MiniupnpdRouter> router(new MiniupnpdRouter());
    if (!router->Build(whyNot)) {
        return nullptr;
    }
    return router;
}

bool MiniupnpdRouter::Build(std::string& whyNot) {
    const std::string& r = router_;
    const std::string& c = client_;
    if (!Step({"ip", "netns", "add", r}, whyNot)) {
        return false;
    }
    // Set as soon as the namespace exists, so that a failure in any later step still has it
    // deleted, and a failed add does not.
    routerMade_ = true;
    if (!Step({"ip", "netns", "add", c}, whyNot)) {
        return false;
    }
    clientMade_ = true;
    // Every link is made inside a namespace; the veth's far end goes straight into the client's.
    const std::vector<std::vector<std::string>> links = {
        {"ip", "-n", r, "link", "set", "lo", "up"},
        {"ip", "-n", c, "link", "set", "lo", "up"},
        {"ip", "-n", r, "link", "add", "rv-router", "type", "veth", "peer", "name", "rv-client", "netns", c},
        {"ip", "-n", r, "addr", "add", std::string(kRouterAddress) + "/24", "dev", "rv-router"},
        {"ip", "-n", r, "link", "set", "rv-router", "up"},
        {"ip", "-n", c, "addr", "add", std::string(kClientAddress) + "/24", "dev", "rv-client"},
        {"ip", "-n", c, "link", "set", "rv-client", "up"},
        // Without a default route every multicast search fails with ENETUNREACH.
        {"ip", "-n", c, "route", "add", "default", "via", kRouterAddress},
    };
    // The order counts: an address needs its link, and the default route needs the client's
    // address and a link that is up.
    for (const auto& step : links) {
        if (!Step(step, whyNot)) {
            return false;
        }
    }
    // A failed dummy link is no failure yet, so its reason is dropped; whyNot is filled when the
    // veth fallback fails as well.
    std::string ignored;
    if (!Step({"ip", "-n", r, "link", "add", "rv-ext", "type", "dummy"}, ignored) &&
        !Step({"ip", "-n", r, "link", "add", "rv-ext", "type", "veth", "peer", "name", "rv-ext-peer"}, whyNot)) {
        return false;
    }
    // Needed for the fallback, as a veth end has no carrier until its peer is up. With a dummy
    // link there is no such peer, the command fails and its result is ignored.
    RunCommand({"ip", "-n", r, "link", "set", "rv-ext-peer", "up"});
    for (const auto& step : std::vector<std::vector<std::string>>{
             {"ip", "-n", r, "addr", "add", std::string(kExternalAddress) + "/24", "dev", "rv-ext"},
             {"ip", "-n", r, "link", "set", "rv-ext", "up"}}) {
        if (!Step(step, whyNot)) {
            return false;
        }
    }

    const auto rules = dir_ / "rules.nft";
    // The temporary stream is closed at the end of the statement, so the rules are on disk before
    // nft reads them. The configuration below relies on the same.
    std::ofstream(rules) << kRules;
    if (!Step(InNamespace(r, {"nft", "-f", rules.string()}), whyNot)) {
        return false;
    }
    const auto config = dir_ / "miniupnpd.conf";
    // Interface, table and chain names repeat those made above. The last two lines are tried in
    // order: ports from 1024 up are allowed for the client's subnet and the rest is denied, so a
    // request for external port 80 is refused.
    std::ofstream(config) << "ext_ifname=rv-ext\n"
                          << "listening_ip=rv-router\n"
                          << "http_port=" << kHttpPort << "\n"
                          << "enable_upnp=yes\n"
                          << "enable_natpmp=yes\n"
                          << "secure_mode=yes\n"
                          << "force_igd_desc_v1=yes\n"
                          << "system_uptime=no\n"
                          << "lease_file=" << (dir_ / "leases").string() << "\n"
                          << "uuid=3f1c4a2e-7d52-4c6b-9a8e-1b2c3d4e5f60\n"
                          << "upnp_table_name=filter\n"
                          << "upnp_nat_table_name=filter\n"
                          << "upnp_forward_chain=miniupnpd\n"
                          << "upnp_nat_chain=prerouting_miniupnpd\n"
                          << "upnp_nat_postrouting_chain=postrouting_miniupnpd\n"
                          << "allow 1024-65535 10.77.0.0/24 1024-65535\n"
                          << "deny 0-65535 0.0.0.0/0 0-65535\n";

    const auto log = dir_ / "miniupnpd.log";
    // With -d miniupnpd stays in the foreground and writes its messages to its output. That keeps
    // daemon_ the pid of the daemon itself and fills the log that the wait below searches.
    const auto argv = InNamespace(r, {"miniupnpd", "-f", config.string(), "-P", (dir_ / "miniupnpd.pid").string(),
                                      "-d"});
    // The pointers lead into argv's strings, which therefore must stay unchanged until the child
    // has called execvp.
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    const std::string logPath = log.string();
    daemon_ = fork();
    if (daemon_ == 0) {
        FILE* out = std::freopen(logPath.c_str(), "w", stdout);
        if (out != nullptr) {
            dup2(fileno(stdout), STDERR_FILENO);
        }
        execvp(args[0], args.data());
        // _exit skips the exit handlers and stream buffers copied from the test process. The
        // parent then sees a daemon that has ended, and Build reports it.
        _exit(127);
    }
    if (daemon_ < 0) {
        whyNot = "cannot start miniupnpd";
        return false;
    }
    // Ready once it listens for NAT-PMP, its last step of start-up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (DaemonLog().find("Listening for NAT-PMP") == std::string::npos) {
        // A daemon that has exited ends the wait at once instead of using up the 10 seconds; the
        // log goes into the reason.
        if (!DaemonRunning() || std::chrono::steady_clock::now() > deadline) {
            whyNot = "miniupnpd did not start: " + DaemonLog();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Asks the daemon to end, checks every 5 ms and kills it after 3 seconds. waitpid returns 0 just
// while the child runs, so the loop also ends when DaemonRunning has already reaped it. The
// namespaces are deleted after the daemon is gone.
MiniupnpdRouter::~MiniupnpdRouter() {
    if (daemon_ > 0) {
        kill(daemon_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (waitpid(daemon_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(daemon_, SIGKILL);
                waitpid(daemon_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Deleting a namespace takes its links, addresses and nftables rules with it.
    if (clientMade_) {
        RunCommand({"ip", "netns", "del", client_});
    }
    if (routerMade_) {
        RunCommand({"ip", "netns", "del", router_});
    }
}

// Does not block, but reaps a daemon that has ended. Later calls then get an error from waitpid,
// which reads as not running as well.
bool MiniupnpdRouter::DaemonRunning() const {
    if (daemon_ <= 0) {
        return false;
    }
    int status = 0;
    return waitpid(daemon_, &status, WNOHANG) == 0;
}

std::string MiniupnpdRouter::DaemonLog() const {
    return ReadFile(dir_ / "miniupnpd.log");
}

std::vector<std::string> MiniupnpdRouter::ClientCommand(std::vector<std::string> argv) const {
    return InNamespace(client_, std::move(argv));
}

CommandResult MiniupnpdRouter::RunInClient(std::vector<std::string> argv) const {
    return RunCommand(ClientCommand(std::move(argv)));
}

CommandResult MiniupnpdRouter::UpnpcList() const {
    // Straight to the description: a search would wait its full two seconds.
    return RunInClient({"upnpc", "-u",
                        "http://" + std::string(kRouterAddress) + ":" + std::to_string(kHttpPort) + "/rootDesc.xml",
                        "-l"});
}

// A upnpc run that fails gives an empty list, as does a router without mappings; UpnpcList shows
// the exit code and text when the difference matters.
std::vector<UpnpcMapping> MiniupnpdRouter::Mappings() const {
    return ParseUpnpcList(UpnpcList().Output);
}

std::vector<UpnpcMapping> ParseUpnpcList(const std::string& output) {
    // " 0 TCP  6881->10.77.0.2:6881  'Rivulo: 10.77.0.2' '' 604798"
    static const std::regex line(R"(^\s*\d+\s+(TCP|UDP)\s+(\d+)->([0-9.]+):(\d+)\s+'([^']*)')");
    std::vector<UpnpcMapping> mappings;
    std::istringstream in(output);
    std::string text;
    while (std::getline(in, text)) {
        std::smatch match;
        if (std::regex_search(text, match, line)) {
            mappings.push_back({match[1], std::stoi(match[2]), match[3], std::stoi(match[4]), match[5]});
        }
    }
    return mappings;
}

}  // namespace Rivulo::Testing
