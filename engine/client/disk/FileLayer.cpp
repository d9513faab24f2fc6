#include "engine/client/disk/FileLayer.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>  // rename

namespace Zelvano::Client::Storage {

namespace {

template <typename T>
T Result(T value) noexcept {
    return value < 0 ? static_cast<T>(-errno) : value;
}

class PosixFileLayer final : public IFileLayer {
public:
    int Open(const char* path, int flags, mode_t mode) override { return Result(::open(path, flags, mode)); }
    int Close(int fd) override { return Result(::close(fd)); }
    int64_t PRead(int fd, void* buffer, size_t count, int64_t offset) override {
        return Result<int64_t>(::pread(fd, buffer, count, static_cast<off_t>(offset)));
    }
    int64_t PReadNoWait(int fd, void* buffer, size_t count, int64_t offset) override {
        iovec part{buffer, count};
        const int64_t result = Result<int64_t>(::preadv2(fd, &part, 1, static_cast<off_t>(offset), RWF_NOWAIT));
        if (result != -EOPNOTSUPP) {
            return result;
        }
        // tmpfs and ramfs cannot be asked, but their files are memory: an ordinary read does not
        // wait for a device.
        struct statfs where {};
        if (::fstatfs(fd, &where) == 0 && (where.f_type == TMPFS_MAGIC || where.f_type == RAMFS_MAGIC)) {
            return PRead(fd, buffer, count, offset);
        }
        return -EAGAIN;
    }
    int64_t PWrite(int fd, const void* buffer, size_t count, int64_t offset) override {
        return Result<int64_t>(::pwrite(fd, buffer, count, static_cast<off_t>(offset)));
    }
    int FStat(int fd, struct stat* info) override { return Result(::fstat(fd, info)); }
    int FTruncate(int fd, int64_t length) override { return Result(::ftruncate(fd, static_cast<off_t>(length))); }
    int FDataSync(int fd) override { return Result(::fdatasync(fd)); }
    int FSync(int fd) override { return Result(::fsync(fd)); }
    int Stat(const char* path, struct stat* info) override { return Result(::stat(path, info)); }
    int MkDir(const char* path, mode_t mode) override { return Result(::mkdir(path, mode)); }
    int Rename(const char* from, const char* to, unsigned int flags) override {
        if (flags == 0) {
            return Result(::rename(from, to));
        }
        // glibc 2.36 has renameat2, but the system call works on any kernel since 3.15.
        return Result(static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, flags)));
    }
    int Link(const char* from, const char* to) override { return Result(::link(from, to)); }
    int Unlink(const char* path) override { return Result(::unlink(path)); }
};

}  // namespace

IFileLayer& IFileLayer::Posix() {
    static PosixFileLayer layer;
    return layer;
}

}  // namespace Zelvano::Client::Storage
