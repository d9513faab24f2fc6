#pragma once

// The system calls that torrent storage makes, behind one interface so that tests can put a layer
// in between that fails, shortens or interrupts them (ENOSPC, EINTR, short transfers, EXDEV).
//
// Every call answers like the system call it stands for, except that a failure is returned as the
// negated errno (-ENOSPC) instead of -1 with errno set: nothing between the call and its check can
// clobber the error. Paths are absolute.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace Zelvano::Client::Storage {

class IFileLayer {
public:
    virtual ~IFileLayer() = default;

    // A descriptor, or -errno.
    virtual int Open(const char* path, int flags, mode_t mode) = 0;
    virtual int Close(int fd) = 0;
    // Bytes transferred (possibly fewer than asked, 0 at end of file), or -errno.
    virtual int64_t PRead(int fd, void* buffer, size_t count, int64_t offset) = 0;
    virtual int64_t PWrite(int fd, const void* buffer, size_t count, int64_t offset) = 0;
    // A read that only takes what the page cache holds (preadv2 with RWF_NOWAIT; on tmpfs and
    // ramfs, whose files are memory, a plain read): -EAGAIN when it would have to wait for the
    // device. A layer that cannot tell answers -EAGAIN always.
    virtual int64_t PReadNoWait(int, void*, size_t, int64_t) { return -11; /* EAGAIN */ }
    virtual int FStat(int fd, struct stat* info) = 0;
    virtual int FTruncate(int fd, int64_t length) = 0;
    virtual int FDataSync(int fd) = 0;
    // Whole-file sync; used on folders after entries moved.
    virtual int FSync(int fd) = 0;
    // Follows symbolic links.
    virtual int Stat(const char* path, struct stat* info) = 0;
    virtual int MkDir(const char* path, mode_t mode) = 0;
    // renameat2 with its flags (0 or RENAME_NOREPLACE).
    virtual int Rename(const char* from, const char* to, unsigned int flags) = 0;
    virtual int Link(const char* from, const char* to) = 0;
    virtual int Unlink(const char* path) = 0;

    // The real system calls, shared by every writer of the process. It remembers only, from a
    // descriptor's Open to its Close, whether its file system can be asked for no-wait reads.
    static IFileLayer& Posix();
};

// Passes every call to another layer; tests and benchmarks override the calls they change. Reads
// that may not wait are not passed on unless a layer says so (it answers -EAGAIN): a layer that
// watches or fails PRead sees every read.
class ForwardingFileLayer : public IFileLayer {
public:
    explicit ForwardingFileLayer(IFileLayer& inner = IFileLayer::Posix()) : inner_(inner) {}

    int Open(const char* path, int flags, mode_t mode) override { return inner_.Open(path, flags, mode); }
    int Close(int fd) override { return inner_.Close(fd); }
    int64_t PRead(int fd, void* buffer, size_t count, int64_t offset) override {
        return inner_.PRead(fd, buffer, count, offset);
    }
    int64_t PWrite(int fd, const void* buffer, size_t count, int64_t offset) override {
        return inner_.PWrite(fd, buffer, count, offset);
    }
    int FStat(int fd, struct stat* info) override { return inner_.FStat(fd, info); }
    int FTruncate(int fd, int64_t length) override { return inner_.FTruncate(fd, length); }
    int FDataSync(int fd) override { return inner_.FDataSync(fd); }
    int FSync(int fd) override { return inner_.FSync(fd); }
    int Stat(const char* path, struct stat* info) override { return inner_.Stat(path, info); }
    int MkDir(const char* path, mode_t mode) override { return inner_.MkDir(path, mode); }
    int Rename(const char* from, const char* to, unsigned int flags) override {
        return inner_.Rename(from, to, flags);
    }
    int Link(const char* from, const char* to) override { return inner_.Link(from, to); }
    int Unlink(const char* path) override { return inner_.Unlink(path); }

protected:
    IFileLayer& Inner() noexcept { return inner_; }

private:
    IFileLayer& inner_;
};

}  // namespace Zelvano::Client::Storage
