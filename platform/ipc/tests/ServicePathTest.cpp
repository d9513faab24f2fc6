/*
 * Checks where the service socket is placed and which folders are accepted to hold it. The path
 * tests pass a RuntimeEnvironment by hand, so they depend neither on the session's variables nor
 * on real folders. The folder tests work on disk in a temporary folder and compare the outcome for
 * wrong types, modes and owners. Refusals arrive as IpcError, and KindOf turns them into a value
 * that can be compared.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/ipc/IpcError.h"
#include "platform/ipc/ServicePath.h"
#include "tests/support/TempDir.h"

using namespace Rivulo::Platform::Ipc;
using Rivulo::Testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Runs the action and returns the kind of the IpcError it throws. If nothing is thrown, the test
// is marked as failed first, so a caller expecting System cannot pass by accident. Other exception
// types go through to the test framework.
IpcErrorKind KindOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const IpcError& error) {
        return error.Kind();
    }
    ADD_FAILURE() << "no IpcError";
    return IpcErrorKind::System;
}

}  // namespace

TEST(ServicePath, RuntimeFolderWhenTheSessionHasOne) {
    RuntimeEnvironment env{std::string("/run/user/1000"), "/tmp", 1000};
    EXPECT_EQ(ServiceSocketPath("rivulo", "CommunicationService", env),
              fs::path("/run/user/1000/rivulo/CommunicationService"));
}

TEST(ServicePath, TempFolderNamedByUidOtherwise) {
    // A missing, an empty and a relative runtime folder all count as having none. The uid then
    // becomes part of the folder name, as in rivulo-1234, which keeps users apart in the shared
    // temp folder.
    for (const auto& runtime : {std::optional<std::string>(), std::optional<std::string>(""),
                                std::optional<std::string>("relative/dir")}) {
        RuntimeEnvironment env{runtime, "/tmp", 1234};
        EXPECT_EQ(ServiceSocketPath("rivulo", "CommunicationService", env),
                  fs::path("/tmp/rivulo-1234/CommunicationService"));
    }
}

TEST(ServicePath, NamesMustBePlainFileNames) {
    RuntimeEnvironment env{std::string("/run/user/1"), "/tmp", 1};
    for (const char* bad : {"", ".", "..", "a/b", "/abs"}) {
        // Each bad name is tried in both positions, because either one could lead out of the
        // intended folder.
        EXPECT_EQ(KindOf([&] { ServiceSocketPath(bad, "svc", env); }), IpcErrorKind::InvalidName) << bad;
        EXPECT_EQ(KindOf([&] { ServiceSocketPath("pkg", bad, env); }), IpcErrorKind::InvalidName) << bad;
    }
}

TEST(ServicePath, PathMustFitASocketAddress) {
    // Fills the path to exactly the limit. With a limit of 107, "/pkg/svc" takes 8, so the base is
    // a slash and 98 letters, 99 in all. One more letter must fail.
    std::string base = "/" + std::string(MaxSocketPathLength() - std::string("/pkg/svc").size() - 1, 'd');
    RuntimeEnvironment fits{base, "/tmp", 1};
    EXPECT_EQ(ServiceSocketPath("pkg", "svc", fits).native().size(), MaxSocketPathLength());
    RuntimeEnvironment tooLong{base + "d", "/tmp", 1};
    EXPECT_EQ(KindOf([&] { ServiceSocketPath("pkg", "svc", tooLong); }), IpcErrorKind::PathTooLong);
}

TEST(ServicePath, EnsureCreatesAPrivateFolder) {
    TempDir temp;
    RuntimeEnvironment env{std::nullopt, temp.Path(), ::geteuid()};
    auto socket = ServiceSocketPath("rivulo", "CommunicationService", env);
    auto folder = socket.parent_path();
    // Checking alone never creates the folder: it reports NotFound until EnsurePrivateDirectory
    // has run.
    EXPECT_EQ(KindOf([&] { CheckPrivateDirectory(folder, env.Uid); }), IpcErrorKind::NotFound);

    ::umask(0);  // a lax umask must not open the folder
    EnsurePrivateDirectory(folder, env.Uid);
    ::umask(022);
    struct stat st {};
    // Uses lstat, so a symbolic link in the folder's place would not pass as a directory.
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NO_THROW(CheckPrivateDirectory(folder, env.Uid));
    EXPECT_NO_THROW(EnsurePrivateDirectory(folder, env.Uid));  // a second time is fine
}

TEST(ServicePath, UnsafeFoldersAreRefused) {
    TempDir temp;
    const uid_t me = ::geteuid();

    // Others can only read and enter this folder, not write to it, and that is already too open.
    auto open = temp / "open";
    fs::create_directory(open);
    ::chmod(open.c_str(), 0755);
    EXPECT_EQ(KindOf([&] { EnsurePrivateDirectory(open, me); }), IpcErrorKind::Insecure);

    auto groupWritable = temp / "group";
    fs::create_directory(groupWritable);
    ::chmod(groupWritable.c_str(), 0770);
    EXPECT_EQ(KindOf([&] { CheckPrivateDirectory(groupWritable, me); }), IpcErrorKind::Insecure);

    auto real = temp / "real";
    fs::create_directory(real);
    ::chmod(real.c_str(), 0700);
    // The target is acceptable by itself, with the right owner and mode 0700, so the refusal is
    // due to the link alone.
    auto link = temp / "link";
    fs::create_directory_symlink(real, link);
    EXPECT_EQ(KindOf([&] { EnsurePrivateDirectory(link, me); }), IpcErrorKind::Insecure);

    auto file = temp / "file";
    std::ofstream(file) << "x";
    EXPECT_EQ(KindOf([&] { EnsurePrivateDirectory(file, me); }), IpcErrorKind::Insecure);

    // Owned by someone else: as root the folder really changes hands; otherwise the expected uid does.
    auto other = temp / "other";
    fs::create_directory(other);
    ::chmod(other.c_str(), 0700);
    uid_t expected = me;
    if (me == 0) {
        ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
    } else {
        expected = me + 1;
    }
    EXPECT_EQ(KindOf([&] { EnsurePrivateDirectory(other, expected); }), IpcErrorKind::Insecure);

    // Only the last folder of a path is created. With its parent absent the call fails with
    // System.
    auto missingParent = temp / "no" / "such";
    EXPECT_EQ(KindOf([&] { EnsurePrivateDirectory(missingParent, me); }), IpcErrorKind::System);
}
