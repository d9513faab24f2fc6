/*
 * Moves an item into a trash folder by rename and keeps a text record of where it came from.
 * MoveToTrash makes the path absolute and compares the item's device with that of the home trash.
 * On a match it uses the home trash; otherwise TopFolder and VolumeTrash look for one on the
 * item's own file system, because a rename cannot cross file systems. MoveInto then reserves a
 * name, writes the record and moves the item. The helpers report failure by their return value,
 * and MoveToTrash turns it into a StorageError.
 */
#include "platform/storage/Trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <system_error>

#include "platform/storage/StorageError.h"

namespace Rivulo::Platform {

namespace fs = std::filesystem;

namespace {

// An unset variable and an empty one both give an empty text, so callers treat them alike.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// Percent-encoding of a path for the record: unreserved characters and '/' stay.
std::string EncodePath(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned: shifted as a negative char it would index outside the hex digits.
    // A space becomes "%20", and a two-byte UTF-8 letter becomes two such groups.
    for (unsigned char c : path) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.' || c == '~' || c == '/';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string LocalTimeText() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// Gives the id of the file system that holds the path. Without followLinks a symbolic link is
// looked at itself, so a link whose target is gone still counts as existing. On failure device is
// left unchanged.
bool DeviceOf(const fs::path& path, dev_t& device, bool followLinks = true) {
    struct stat st {};
    int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) {
        return false;
    }
    device = st.st_dev;
    return true;
}

// The mount point that holds `path` (its parent's device is walked up while it stays the same).
fs::path TopFolder(const fs::path& path, dev_t device) {
    fs::path current = path;
    // For /mnt/usb/docs with a volume mounted at /mnt/usb, the first step goes up to /mnt/usb;
    // /mnt is on another device, so the walk ends and /mnt/usb is returned. The root is its own
    // parent, which also ends the loop.
    while (current.has_parent_path() && current.parent_path() != current) {
        dev_t parentDevice{};
        if (!DeviceOf(current.parent_path(), parentDevice) || parentDevice != device) {
            break;
        }
        current = current.parent_path();
    }
    return current;
}

bool MakeFolder(const fs::path& folder, mode_t mode) {
    if (::mkdir(folder.c_str(), mode) == 0) {
        return true;
    }
    struct stat st {};
    // A folder that already exists counts as success. lstat does not follow links, so a symbolic
    // link in the folder's place is refused. errno is tested first because lstat may change it.
    return errno == EEXIST && ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "files" and "info" below the trash folder, made when missing.
bool PrepareTrash(const fs::path& trash) {
    // The outer folder comes first since mkdir makes one level only. Mode 0700 keeps the content
    // private to the user.
    return MakeFolder(trash, 0700) && MakeFolder(trash / "files", 0700) && MakeFolder(trash / "info", 0700);
}

// The volume trash of a top folder, or empty when none can be used.
fs::path VolumeTrash(const fs::path& top) {
    const std::string uid = std::to_string(::getuid());
    fs::path shared = top / ".Trash";
    struct stat st {};
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) {
        fs::path own = shared / uid;
        if (PrepareTrash(own)) {
            return own;
        }
    }
    // Reached when there is no usable shared folder, or when the user's folder in it could not be
    // made. For user id 1000 the name is ".Trash-1000".
    fs::path own = top / (".Trash-" + uid);
    if (PrepareTrash(own)) {
        struct stat ownStat {};
        // PrepareTrash also accepts folders it finds, so the owner is checked here: a folder of
        // that name made by another user is not used.
        if (::lstat(own.c_str(), &ownStat) == 0 && S_ISDIR(ownStat.st_mode) && ownStat.st_uid == ::getuid()) {
            return own;
        }
    }
    return {};
}

// Writes the record under a free name and moves the item; false (errno set) when the move fails.
bool MoveInto(const fs::path& trash, const fs::path& item, const std::string& recordedPath) {
    const std::string name = item.filename().string();
    const fs::path base = fs::path(name);
    const std::string stem = base.stem().string();
    const std::string extension = base.extension().string();
    const std::string content = "[Trash Info]\nPath=" + EncodePath(recordedPath) + "\nDeletionDate=" + LocalTimeText() + "\n";
    for (int n = 1; n < 10000; ++n) {
        // With n = 2, "photo.tar.gz" becomes "photo.tar.2.gz", because only the last extension is
        // split off. A name like ".profile" has no extension and becomes ".profile.2".
        std::string candidate = n == 1 ? name : stem + "." + std::to_string(n) + extension;
        if (stem.empty() && n > 1) {
            candidate = name + "." + std::to_string(n);
        }
        fs::path info = trash / "info" / (candidate + ".trashinfo");
        // O_EXCL makes the record file the reservation of the name: of two processes trashing
        // equal names, one gets EEXIST and tries the next number.
        int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return false;
        }
        const char* data = content.data();
        size_t left = content.size();
        bool written = true;
        while (left > 0) {
            ssize_t n2 = ::write(fd, data, left);
            if (n2 < 0) {
                if (errno == EINTR) {
                    continue;
                }
                written = false;
                break;
            }
            data += n2;
            left -= static_cast<size_t>(n2);
        }
        ::fsync(fd);
        ::close(fd);
        fs::path target = trash / "files" / candidate;
        struct stat st {};
        // rename would silently replace an existing file, so the target is looked up first and
        // must be absent.
        if (written && ::lstat(target.c_str(), &st) != 0 && ::rename(item.c_str(), target.c_str()) == 0) {
            return true;
        }
        // Kept because the unlink and the lstat below may overwrite the reason of the failed move.
        int saved = errno;
        ::unlink(info.c_str());
        if (written && ::lstat(target.c_str(), &st) == 0) {
            continue;  // a stray item of that name without a record
        }
        errno = written ? saved : EIO;
        return false;
    }
    errno = EEXIST;
    return false;
}

// `path` is `folder` or below it.
bool IsInside(const fs::path& path, const fs::path& folder) {
    // A purely textual test that does not ask the disk. "/a/b" seen from "/a" is "b" and so
    // inside; "/c" seen from "/a" is "../c" and so outside. The folder itself gives "." and counts
    // as inside.
    fs::path rel = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

fs::path HomeTrashFolder() {
    std::string home = Env("RIVULO_HOME");
    if (!home.empty()) {
        return fs::path(home) / "Trash";
    }
    std::string data = Env("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored and the default below HOME is used.
    if (!data.empty() && fs::path(data).is_absolute()) {
        return fs::path(data) / "Trash";
    }
    std::string user = Env("HOME");
    if (user.empty()) {
        throw StorageError(ENOENT, "No home folder for the trash");
    }
    return fs::path(user) / ".local" / "share" / "Trash";
}

void MoveToTrash(const fs::path& given) {
    std::error_code error;
    fs::path item = fs::absolute(given, error).lexically_normal();
    // A path with a trailing slash, such as "/a/b/", has no file name; its parent path is "/a/b",
    // the item that is meant.
    if (error || !item.has_filename()) {
        item = item.parent_path();
    }
    dev_t itemDevice{};
    if (error || item.empty() || !DeviceOf(item, itemDevice, false)) {
        throw StorageError(error ? error.value() : ENOENT, "Cannot move to the trash, no such item: " + given.string());
    }
    // A symbolic link is trashed itself; its folder decides the file system.
    struct stat st {};
    if (::lstat(item.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        DeviceOf(item.parent_path(), itemDevice);
    }
    fs::path home = HomeTrashFolder();
    std::error_code made;
    // The parent must exist before its device can be asked. A failure is not reported here: the
    // device lookup then fails too and the volume trash is tried.
    fs::create_directories(home.parent_path(), made);
    dev_t homeDevice{};
    if (DeviceOf(home.parent_path(), homeDevice) && homeDevice == itemDevice) {
        // The home file system has the home trash only.
        if (IsInside(home, item)) {
            throw StorageError(EINVAL, "Cannot move the trash into itself: " + given.string());
        }
        if (PrepareTrash(home) && MoveInto(home, item, item.string())) {
            return;
        }
        throw StorageError(errno != 0 ? errno : EIO, "The trash does not take " + given.string());
    }
    fs::path top = TopFolder(item.parent_path(), itemDevice);
    fs::path volume = VolumeTrash(top);
    if (!volume.empty() && !IsInside(volume, item)) {
        // For /mnt/usb/docs/a.txt with the top folder /mnt/usb the record says "docs/a.txt", which
        // stays right when the volume is mounted elsewhere.
        fs::path relative = item.lexically_relative(top);
        if (MoveInto(volume, item, relative.empty() ? item.string() : relative.string())) {
            return;
        }
    }
    throw StorageError(errno != 0 ? errno : EXDEV, "No trash takes " + given.string());
}

}  // namespace Rivulo::Platform
