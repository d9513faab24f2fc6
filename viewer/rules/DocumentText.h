#pragma once

// The document view's text rules: which files it reads (plain text; the rich formats ".rtf",
// ".doc" and ".docx" have no reader here), the 32 MiB limit of a document, the text of its bytes
// (UTF-8 when they are valid UTF-8, else Latin-1), the data view's first 1 MiB cut at a character
// boundary, and the save counter that keeps edits made during a save. Pure; any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Orvel::UI::Viewer::Rules {

inline constexpr std::uint64_t kMaxDocumentBytes = 32ull << 20;
inline constexpr std::size_t kMaxDataViewBytes = 1u << 20;

// False for the rich formats (by the path's extension, any case).
bool IsReadableDocument(std::string_view path);
bool IsValidUtf8(std::string_view bytes);
// UTF-8 of the document's bytes.
std::string DocumentText(std::span<const std::uint8_t> bytes);
// At most kMaxDataViewBytes of UTF-8 text, never cutting a character in two.
std::string_view DataViewText(std::string_view text);

// Edits counted against saves: a save clears the modified state only when it succeeded and no edit
// came in while it ran.
class ModifiedState {
public:
    void Edited() {
        ++revision_;
        modified_ = true;
    }
    // The revision a save starts from.
    std::uint64_t BeginSave() const { return revision_; }
    void SaveSucceeded(std::uint64_t startedAt) {
        if (startedAt == revision_) modified_ = false;
    }
    bool IsModified() const { return modified_; }
    void Reset() {
        modified_ = false;
        ++revision_;
    }

private:
    std::uint64_t revision_ = 0;
    bool modified_ = false;
};

}  // namespace Orvel::UI::Viewer::Rules
