/*
 * Holds file-backed and memory-backed byte streams to one contract for reading, seeking, reaching
 * the end and closing. A table pairs each backing with a factory, and one test body runs over
 * both, so a difference shows up as a failure labelled with the backing's name. The other tests
 * cover what belongs to one backing: failed opens and a growing file, or narrowed capabilities in
 * memory.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <vector>

#include <unistd.h>

#include "platform/media/ByteStream.h"

namespace Rivulo::Platform::Media {
namespace {

// Neighbouring bytes differ and the sequence repeats after 256 bytes, so data read from a slightly
// wrong offset does not match. Byte 600, for example, is 600 * 7 + 3 = 4203, cut to 107.
std::vector<std::uint8_t> Pattern(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return bytes;
}

class TempFile {
public:
    explicit TempFile(const std::vector<std::uint8_t>& bytes) {
        // The process id keeps parallel test runs apart, and the counter keeps files within one
        // run apart.
        path_ = std::filesystem::temp_directory_path() /
                ("rivulo-bytestream-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        // The writer is local, so it is flushed and closed by the time the constructor returns and
        // a stream can be opened on the file.
        std::ofstream out(path_, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~TempFile() { std::filesystem::remove(path_); }
    std::string Path() const { return path_.string(); }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

struct Kind {
    const char* name;
    // A factory that needs a file on disk leaves it in the second argument, so the caller controls
    // its lifetime; the memory factory leaves that pointer null.
    std::function<Ref<IMFByteStream>(const std::vector<std::uint8_t>&, std::unique_ptr<TempFile>&)> make;
};

const Kind kKinds[] = {
    {"file",
     [](const std::vector<std::uint8_t>& bytes, std::unique_ptr<TempFile>& file) {
         file = std::make_unique<TempFile>(bytes);
         Ref<IMFByteStream> stream;
         EXPECT_EQ(FileByteStream::Open(file->Path(), stream.Put()), S_OK);
         return stream;
     }},
    {"memory",
     [](const std::vector<std::uint8_t>& bytes, std::unique_ptr<TempFile>&) {
         return Ref<IMFByteStream>(MemoryByteStream::Create(bytes));
     }},
};

TEST(ByteStreamTest, ReadSeekAndEndBehaveAlikeForFileAndMemory) {
    const auto bytes = Pattern(1000);
    for (const auto& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        // Declared before the stream and so destroyed after it: the stream lets go before the file
        // is removed.
        std::unique_ptr<TempFile> file;
        auto stream = kind.make(bytes, file);
        ASSERT_TRUE(stream);
        std::uint32_t caps = 0;
        ASSERT_EQ(stream->GetCapabilities(&caps), S_OK);
        EXPECT_EQ(caps & (MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_SEEKABLE),
                  MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_SEEKABLE);
        std::uint64_t length = 0;
        ASSERT_EQ(stream->GetLength(&length), S_OK);
        EXPECT_EQ(length, 1000u);

        std::vector<std::uint8_t> buffer(600);
        std::uint32_t read = 0;
        ASSERT_EQ(stream->Read(buffer.data(), 600, &read), S_OK);
        ASSERT_EQ(read, 600u);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), bytes.begin()));
        // A short read at the end, then 0 bytes.
        ASSERT_EQ(stream->Read(buffer.data(), 600, &read), S_OK);
        // 600 of the 1000 bytes are gone, so 400 remain; a short read is still S_OK.
        EXPECT_EQ(read, 400u);
        EXPECT_EQ(buffer[0], bytes[600]);
        bool end = false;
        ASSERT_EQ(stream->IsEndOfStream(&end), S_OK);
        EXPECT_TRUE(end);
        ASSERT_EQ(stream->Read(buffer.data(), 600, &read), S_OK);
        EXPECT_EQ(read, 0u);

        std::uint64_t position = 0;
        ASSERT_EQ(stream->Seek(msoBegin, 10, MFBYTESTREAM_SEEK_FLAG_CANCEL_PENDING_IO, &position), S_OK);
        EXPECT_EQ(position, 10u);
        ASSERT_EQ(stream->Seek(msoCurrent, -4, 0, &position), S_OK);
        EXPECT_EQ(position, 6u);
        ASSERT_EQ(stream->Read(buffer.data(), 1, &read), S_OK);
        EXPECT_EQ(buffer[0], bytes[6]);
        // The one-byte read moved the position from 6 to 7, and 7 - 100 would be negative. The
        // refused seek must leave 7 in place.
        EXPECT_EQ(stream->Seek(msoCurrent, -100, 0, &position), E_INVALIDARG);
        ASSERT_EQ(stream->GetCurrentPosition(&position), S_OK);
        EXPECT_EQ(position, 7u);
        ASSERT_EQ(stream->SetCurrentPosition(5000), S_OK);
        ASSERT_EQ(stream->Read(buffer.data(), 10, &read), S_OK);
        // A position past the end is accepted and reads nothing.
        EXPECT_EQ(read, 0u);

        EXPECT_EQ(stream->Read(nullptr, 10, &read), E_POINTER);
        ASSERT_EQ(stream->Close(), S_OK);
        EXPECT_EQ(stream->Read(buffer.data(), 10, &read), MF_E_SHUTDOWN);
        EXPECT_EQ(stream->Seek(msoBegin, 0, 0, nullptr), MF_E_SHUTDOWN);
        EXPECT_EQ(stream->Close(), S_OK);
    }
}

TEST(ByteStreamTest, FileOpenFailuresAreClear) {
    Ref<IMFByteStream> stream;
    EXPECT_EQ(FileByteStream::Open("/nonexistent/rivulo/file.mkv", stream.Put()), E_FILE_NOT_FOUND);
    EXPECT_FALSE(stream);
    EXPECT_EQ(FileByteStream::Open(std::filesystem::temp_directory_path().string(), stream.Put()), E_INVALIDARG);
    EXPECT_EQ(FileByteStream::Open("x", nullptr), E_POINTER);
}

TEST(ByteStreamTest, FileLengthFollowsAGrowingFile) {
    TempFile file(Pattern(10));
    Ref<IMFByteStream> stream;
    ASSERT_EQ(FileByteStream::Open(file.Path(), stream.Put()), S_OK);
    {
        // The inner scope closes this writer, which pushes the five bytes out before the length is
        // asked.
        std::ofstream out(file.Path(), std::ios::binary | std::ios::app);
        out.write("abcde", 5);
    }
    std::uint64_t length = 0;
    ASSERT_EQ(stream->GetLength(&length), S_OK);
    // 10 + 5: the length follows the file as it is now, not as it was at Open.
    EXPECT_EQ(length, 15u);
}

TEST(ByteStreamTest, MemoryCapabilitiesCanBeNarrowed) {
    auto stream = MemoryByteStream::Create(Pattern(4));
    stream->SetCapabilities(MFBYTESTREAM_IS_READABLE);
    std::uint32_t caps = 0;
    ASSERT_EQ(stream->GetCapabilities(&caps), S_OK);
    // The new set replaces the old one, so the seekable flag is gone.
    EXPECT_EQ(caps, MFBYTESTREAM_IS_READABLE);
}

}  // namespace
}  // namespace Rivulo::Platform::Media
