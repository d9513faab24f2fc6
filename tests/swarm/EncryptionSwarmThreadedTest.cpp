// Loopback swarms over encrypted connections: full RC4 and header-only encryption, with either side
// dialling; engines that share no method refuse each other; an engine that prefers encryption falls
// back to plain text against a peer that speaks nothing else.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "engine/client/TorrentManager.h"
#include "engine/core/EventArgs.h"
#include "engine/peer/encryption/EncryptorFactory.h"
#include "engine/peer/encryption/ModuloCalculator.h"
#include "platform/crypto/Hash.h"
#include "platform/crypto/Random.h"
#include "tests/support/SourcePath.h"
#include "tests/support/TempDir.h"
#include "tests/support/Waits.h"
#include "tests/swarm/support/SwarmNode.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that the Python
// child inherits the test's environment.
extern char** environ;

namespace Rivulo::Swarm {
namespace {

using State = Zelvano::Common::TorrentState;
using Zelvano::EncryptionTypes;

// The allowed methods are a bit mask, so callers can join several with |. The preference is off
// unless asked for.
NodeOptions Encrypted(std::string host, EncryptionTypes allowed, bool prefer = false) {
    NodeOptions options = At(std::move(host));
    options.allowedEncryption = allowed;
    options.preferEncryption = prefer;
    return options;
}

GeneratedTorrent SmallTorrent(const std::filesystem::path& folder) {
    TorrentSpec layout;
    layout.name = "enc";
    layout.files = MixedFiles(int64_t{6} << 20);
    layout.pieceLength = 64 * 1024;
    layout.seed = 41;
    return Generate(layout, folder);
}

// Counts the torrent's connections that passed their handshakes, and those that ended.
struct ConnectionCounts {
    // Counting starts at construction, so the tests create it before the leecher starts and no
    // early attempt is missed.
    explicit ConnectionCounts(Zelvano::Client::TorrentManager& manager) {
        manager.PeerConnected.Add([this](Zelvano::Client::TorrentManager&, const Zelvano::Client::PeerConnectionEventArgs&) {
            ++connected;
        });
        manager.PeerDisconnected.Add(
            [this](Zelvano::Client::TorrentManager&, const Zelvano::Client::PeerConnectionEventArgs&) { ++ended; });
    }
    // Atomic because the event handlers add to the counts while the test thread polls them.
    std::atomic<int> connected{0};
    std::atomic<int> ended{0};
};

// Both engines allow the same single method in a case, so a finished download cannot have come
// from a fallback to another one.
TEST(EncryptionSwarmThreadedTest, EncryptedDownloadsAreByteIdenticalWhicheverSideDials) {
    struct Case {
        const char* name;
        EncryptionTypes method;
        bool seederDials;
    };
    const Case cases[] = {
        {"full RC4, the leecher dials", EncryptionTypes::RC4Full, false},
        {"full RC4, the seeder dials", EncryptionTypes::RC4Full, true},
        {"header only, the leecher dials", EncryptionTypes::RC4Header, false},
        {"header only, the seeder dials", EncryptionTypes::RC4Header, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so the leecher starts empty and cannot pass on files left by
        // the case before.
        Rivulo::Testing::TempDir dir("swarm-enc");
        const auto t = SmallTorrent(dir / "seed");
        SwarmNode seeder(t, dir / "seed", Encrypted("127.0.0.1", c.method));
        SwarmNode leecher(t, dir / "leech", Encrypted("127.0.0.2", c.method));
        seeder.Start();
        ASSERT_TRUE(seeder.WaitComplete(BuildScale::Wait(Seconds(60)))) << seeder.Describe();
        leecher.Start();
        // The engine that is told about the other is the one that dials; the other just listens.
        // That is how one pair of nodes covers both directions.
        if (c.seederDials) {
            seeder.AddPeer(leecher);
        } else {
            leecher.AddPeer(seeder);
        }
        ASSERT_TRUE(leecher.WaitComplete(BuildScale::Wait(Seconds(120)))) << leecher.Describe();
        std::string why;
        EXPECT_TRUE(SameFiles(t, dir / "leech", &why)) << why;
        EXPECT_EQ(leecher.HashFailures(), 0);
        EXPECT_FALSE(leecher.SawState(State::Error));
        EXPECT_FALSE(seeder.SawState(State::Error));
    }
}

TEST(EncryptionSwarmThreadedTest, EnginesThatShareNoMethodRefuseEachOther) {
    struct Case {
        const char* name;
        EncryptionTypes seeder;
        // The two fields are crossed when the nodes are built: `seeder` sets what the leecher node
        // allows and `leecher` what the seeder node allows. In the first case the leecher
        // therefore gets the two RC4 methods and the seeder plain text, as the case name says.
        EncryptionTypes leecher;
    };
    const Case cases[] = {
        {"an encrypting leecher, a plain seeder", EncryptionTypes::RC4Full | EncryptionTypes::RC4Header,
         EncryptionTypes::PlainText},
        {"a plain leecher, an encrypting seeder", EncryptionTypes::PlainText, EncryptionTypes::RC4Full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rivulo::Testing::TempDir dir("swarm-enc-refuse");
        const auto t = SmallTorrent(dir / "seed");
        // Named from the seeder's side: the seeder accepts what the leecher sends.
        SwarmNode seeder(t, dir / "seed", Encrypted("127.0.0.1", c.leecher));
        SwarmNode leecher(t, dir / "leech", Encrypted("127.0.0.2", c.seeder));
        ConnectionCounts counts(leecher.Manager());
        seeder.Start();
        ASSERT_TRUE(seeder.WaitComplete(BuildScale::Wait(Seconds(60)))) << seeder.Describe();
        leecher.Start();
        leecher.AddPeer(seeder);
        // Every attempt ends without a connection, and the leecher does not stop trying in error.
        ASSERT_TRUE(leecher.WaitFor([&] { return counts.ended.load() >= 2; }, BuildScale::Wait(Seconds(60))))
            << leecher.Describe();
        // Read after at least two attempts have ended, so it covers a retry as well as the first
        // refusal.
        EXPECT_EQ(counts.connected.load(), 0);
        EXPECT_EQ(leecher.StoredPieces(), 0);
        EXPECT_FALSE(leecher.SawState(State::Error));
        EXPECT_FALSE(seeder.SawState(State::Error));
    }
}

TEST(EncryptionSwarmThreadedTest, PreferringEncryptionFallsBackToPlainTextAgainstAPlainPeer) {
    Rivulo::Testing::TempDir dir("swarm-enc-prefer");
    const auto t = SmallTorrent(dir / "seed");
    SwarmNode seeder(t, dir / "seed", Encrypted("127.0.0.1", EncryptionTypes::PlainText));
    // The leecher allows plain text too and merely prefers encryption. Without plain text in its
    // mask it would share no method with this seeder, as in the refusal test above.
    SwarmNode leecher(t, dir / "leech", Encrypted("127.0.0.2", EncryptionTypes::All, true));
    ConnectionCounts counts(leecher.Manager());
    seeder.Start();
    ASSERT_TRUE(seeder.WaitComplete(BuildScale::Wait(Seconds(60)))) << seeder.Describe();
    leecher.Start();
    leecher.AddPeer(seeder);
    ASSERT_TRUE(leecher.WaitComplete(BuildScale::Wait(Seconds(120)))) << leecher.Describe();
    std::string why;
    EXPECT_TRUE(SameFiles(t, dir / "leech", &why)) << why;
    // The first attempt, encrypted, was refused; the redial in plain text is the one that worked.
    EXPECT_GE(counts.ended.load(), 1);
    EXPECT_GE(counts.connected.load(), 1);
}

// The independent MSE peer (tests/swarm/support/mse_peer.py), its output in files of the test's folder.
class PythonPeer {
public:
    // The arguments are taken by value because argv points into these very strings. The vector
    // must not change once the pointers have been collected, so the script's own arguments are
    // inserted first.
    PythonPeer(const std::filesystem::path& folder, std::vector<std::string> arguments) : out_(folder / "peer.out"), err_(folder / "peer.err") {
        // The script is found relative to this source file, so the test does not depend on the
        // working directory. The first entry becomes the child's argv[0].
        arguments.insert(arguments.begin(), {"python3", Rivulo::Testing::SourcePath(__FILE__).parent_path().string() + "/support/mse_peer.py"});
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        // The argument array has to end with a null pointer, which is how the spawn call finds its
        // length.
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptors 1 and 2 are redirected in the child alone; the test's own output stays where
        // it was. Both files are emptied on opening.
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // posix_spawnp returns an error number instead of setting errno. After a failure the pid
        // has no defined value, so it is set to -1 for the destructor's check.
        if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~PythonPeer() {
        // The check matters: kill with -1 would signal every process the user may signal. A child
        // that has already exited keeps its pid until waitpid collects it, so the kill cannot
        // reach a stranger, and the wait leaves no zombie behind.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The number after `word` on a line of the peer's output, once it has written it.
    std::optional<int> Value(const std::string& word) const {
        std::optional<int> value;
        Rivulo::Testing::Eventually(
            [&] {
                // The file is opened again on each try and read from the start, because the child
                // may still be writing to it.
                std::ifstream in(out_);
                std::string key;
                int number = 0;
                while (in >> key) {
                    // Reads word by word: from "PORT 50123", Value("PORT") gives 50123. If the
                    // word is there but its number is not, the read fails, the loop ends and the
                    // next try starts over.
                    if (key == word && in >> number) {
                        value = number;
                        return true;
                    }
                }
                // A reported failure also ends the wait, with the value still empty, so a broken
                // peer does not cost the full 30 seconds. Callers must check for the empty result.
                return Failed();
            },
            std::chrono::seconds(30));
        return value;
    }
    bool Failed() const { return Errors().find("FAILED") != std::string::npos; }
    // Reads the whole error file afresh on each call. A file that does not exist yet gives an
    // empty string, which Failed takes as no failure so far.
    std::string Errors() const {
        std::ifstream in(err_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::filesystem::path out_;
    std::filesystem::path err_;
    pid_t pid_ = -1;
};

// A private key whose public key 2^X mod P starts with a zero byte.
std::array<uint8_t, 20> KeyWithShortPublicKey() {
    using Zelvano::Client::Encryption::ModuloCalculator;
    // Draws keys until one fits. If the first byte is evenly spread, one key in 256 does, so about
    // 256 tries are to be expected. Such keys matter because an encoding that drops leading zeros
    // would come out a byte short, which ordinary random keys would rarely show.
    for (;;) {
        std::array<uint8_t, 20> x{};
        Rivulo::Platform::RandomBytes(x);
        if (ModuloCalculator::Calculate(ModuloCalculator::Two(), std::span<const uint8_t>(x))[0] == 0) {
            return x;
        }
    }
}

// The other side here is a separate implementation, so a mistake that both ends of an
// engine-to-engine swarm would share shows up as a failed download.
TEST(EncryptionSwarmThreadedTest, AnIndependentPeerServesUsInEitherRoleAndMethod) {
    struct Case {
        const char* name;
        bool pythonDials;
        const char* method;
        // Passed on to the script unchanged, after the common arguments.
        std::vector<std::string> flags;
        bool shortPublicKey;  // our Y starts with a zero byte
    };
    const Case cases[] = {
        {"it receives, full RC4", false, "full", {}, false},
        {"it receives, header only", false, "header", {}, false},
        {"it dials, full RC4", true, "full", {}, false},
        {"it dials, header only", true, "header", {}, false},
        {"it dials with its handshake and bitfield as IA, full RC4", true, "full", {"--ia"}, false},
        {"it dials with its handshake and bitfield as IA, header only", true, "header", {"--ia"}, false},
        {"PadD and its first messages in one segment", false, "full", {"--same-segment"}, false},
        {"a shared secret with a leading zero byte", false, "full", {"--s-leading-zero"}, false},
        {"our public key with a leading zero byte, we dial", false, "full", {}, true},
        {"our public key with a leading zero byte, it dials", true, "header", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rivulo::Testing::TempDir dir("swarm-enc-python");
        TorrentSpec layout;
        layout.name = "single.bin";
        // 160 * 1024 + 123 is 163963 bytes: ten full pieces of 16384 and a last one of 123, so a
        // short final piece is covered as well.
        layout.files = {FileSpec{"single.bin", 160 * 1024 + 123}};
        layout.pieceLength = 16 * 1024;
        layout.seed = 77;
        const auto t = Generate(layout, dir / "seed");
        if (c.shortPublicKey) {
            const auto key = KeyWithShortPublicKey();
            // Set before the leecher exists, so that its handshakes use this key. The lambda holds
            // a copy, since `key` goes out of scope at the end of this block.
            Zelvano::Client::Encryption::EncryptorFactory::SetPrivateKeySource([key] { return key; });
        }
        const std::string method = c.method;
        // The leecher allows just the method under test, so it cannot complete over the other one
        // or in plain text.
        SwarmNode leecher(t, dir / "leech",
                          Encrypted("127.0.0.1", method == "full" ? EncryptionTypes::RC4Full : EncryptionTypes::RC4Header));
        // Started before the Python peer, which needs the leecher's port on its command line when
        // it is the one to dial.
        leecher.Start();
        // The script gets no torrent file, just the info hash, the data file and the piece length,
        // which must match the generated torrent.
        std::vector<std::string> arguments = {"--method", method, "--info-hash",
                                              Rivulo::Platform::ToHex(t.torrent->InfoHash().Hash()), "--file",
                                              (dir / "seed" / "single.bin").string(), "--piece-length",
                                              std::to_string(layout.pieceLength)};
        arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
        if (c.pythonDials) {
            arguments.insert(arguments.end(), {"--role", "initiator", "--port", std::to_string(leecher.Port())});
        } else {
            arguments.insert(arguments.end(), {"--role", "receiver"});
        }
        PythonPeer peer(dir.Path(), arguments);
        if (!c.pythonDials) {
            // As a receiver the script reports its port on its output, and the leecher can be
            // pointed at it only once that line has been read.
            const auto port = peer.Value("PORT");
            ASSERT_TRUE(port) << peer.Errors();
            leecher.AddPeer("127.0.0.1", static_cast<uint16_t>(*port));
        }
        // The result is kept rather than asserted at once: a failed ASSERT leaves the test
        // immediately, and the key source, which is shared beyond this leecher, has to be cleared
        // first or later cases would run with the fixed key.
        const bool complete = leecher.WaitComplete(BuildScale::Wait(Seconds(60)));
        Zelvano::Client::Encryption::EncryptorFactory::SetPrivateKeySource(nullptr);
        ASSERT_TRUE(complete) << leecher.Describe() << "\n" << peer.Errors();
        std::string why;
        EXPECT_TRUE(SameFiles(t, dir / "leech", &why)) << why;
        // No piece failed its hash check, so the decrypted data was right the first time and not
        // repaired by a second download.
        EXPECT_EQ(leecher.HashFailures(), 0);
    }
}

}  // namespace
}  // namespace Rivulo::Swarm
