#pragma once

// Whole-file reads and transacted whole-file writes.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace Rivulo::Platform {

// Replaces the file's content as a whole. The bytes go to a unique temporary file in the same
// folder, which is flushed to disk and then renamed over the target; the folder is flushed after
// the rename. Readers see the old content or the new one, never a mix, and a crash leaves one of
// the two. On failure (StorageError) the old file is untouched and the temporary file is gone.
// The folder must exist.
void WriteFileTransacted(const std::filesystem::path& path, std::span<const uint8_t> bytes);
void WriteFileTransacted(const std::filesystem::path& path, std::string_view text);

// The whole content of a file. FileNotFoundError when it does not exist, StorageError otherwise.
std::string ReadWholeFile(const std::filesystem::path& path);

}  // namespace Rivulo::Platform
