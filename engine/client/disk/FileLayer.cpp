/*
 * Makes the system calls for file storage and returns failures as negated errno values. Most
 * methods only wrap one call; reads that may not wait also need to know what kind of file system a
 * descriptor is on. That is found out once per open file and kept in a table indexed by
 * descriptor, which Open and Close reset.
 */
#include "engine/client/disk/FileLayer.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>  // rename

namespace Zelvano::Client::Storage {

namespace {

// Reads errno straight after the call, before anything else can change it. A write that returns -1
// with errno ENOSPC, which is 28 on Linux, gives -28; a result of 0 or more passes unchanged.
template <typename T>
T Result(T value) noexcept {
    return value < 0 ? static_cast<T>(-errno) : value;
}

class PosixFileLayer final : public IFileLayer {
public:
    int Open(const char* path, int flags, mode_t mode) override {
        const int fd = Result(::open(path, flags, mode));
        Forget(fd);
        return fd;
    }
    int Close(int fd) override {
        // Comes before the close: once the number is free, another thread's open may get it, and a
        // later reset would wipe out what was learnt about that file.
        Forget(fd);
        return Result(::close(fd));
    }
    int64_t PRead(int fd, void* buffer, size_t count, int64_t offset) override {
        return Result<int64_t>(::pread(fd, buffer, count, static_cast<off_t>(offset)));
    }
    int64_t PReadNoWait(int fd, void* buffer, size_t count, int64_t offset) override {
        // With descriptor 5 on tmpfs, the first call may be refused with EOPNOTSUPP, learns Memory
        // and reads plainly; the second goes straight to PRead.
        const Kind known = KindOf(fd);
        if (known == Kind::Memory) {
            return PRead(fd, buffer, count, offset);
        }
        if (known == Kind::Never) {
            return -EAGAIN;
        }
        iovec part{buffer, count};
        const int64_t result = Result<int64_t>(::preadv2(fd, &part, 1, static_cast<off_t>(offset), RWF_NOWAIT));
        if (result != -EOPNOTSUPP) {
            return result;
        }
        // tmpfs and ramfs cannot be asked, but their files are memory: an ordinary read does not
        // wait for a device. Asked once per open file: the answer does not change.
        struct statfs where {};
        // A failed fstatfs counts as not memory, so the caller gets -EAGAIN and no read that might
        // wait.
        const bool memory =
            ::fstatfs(fd, &where) == 0 && (where.f_type == TMPFS_MAGIC || where.f_type == RAMFS_MAGIC);
        Remember(fd, memory ? Kind::Memory : Kind::Never);
        return memory ? PRead(fd, buffer, count, offset) : -EAGAIN;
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
        // Without flags the ordinary rename replaces an existing target; RENAME_NOREPLACE needs
        // the other call.
        if (flags == 0) {
            return Result(::rename(from, to));
        }
        // glibc 2.36 has renameat2, but the system call works on any kernel since 3.15.
        return Result(static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, flags)));
    }
    int Link(const char* from, const char* to) override { return Result(::link(from, to)); }
    int Unlink(const char* path) override { return Result(::unlink(path)); }

private:
    // What no-wait reads of an open descriptor found, kept from its Open to its Close (descriptors
    // above the table are asked every time).
    enum class Kind : uint8_t { Unknown, Memory, Never };
    static constexpr int kKnownDescriptors = 4096;
    // The braces set every entry to zero, so Unknown has to stay the first value of Kind.
    std::array<std::atomic<Kind>, kKnownDescriptors> kinds_{};

    Kind KindOf(int fd) const noexcept {
        // Relaxed order is enough, as no other data is published through an entry.
        return fd >= 0 && fd < kKnownDescriptors
                   ? kinds_[static_cast<size_t>(fd)].load(std::memory_order_relaxed)
                   : Kind::Unknown;
    }
    void Remember(int fd, Kind kind) noexcept {
        if (fd >= 0 && fd < kKnownDescriptors) {
            kinds_[static_cast<size_t>(fd)].store(kind, std::memory_order_relaxed);
        }
    }
    void Forget(int fd) noexcept { Remember(fd, Kind::Unknown); }
};

}  // namespace

IFileLayer& IFileLayer::Posix() {
    // Descriptor numbers belong to the whole process, so one table has to serve all writers.
    static PosixFileLayer layer;
    return layer;
}

}  // namespace Zelvano::Client::Storage
