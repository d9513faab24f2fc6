#pragma once

// The torrent details' piece rules: the piece map as runs of present pieces (word-wise searches,
// never one test per bit), the coalescing of map builds (one build at a time; requests that arrive
// while one runs cost one more pass, not one each), and the present stretch of a file around a
// playback position. Qt-free.

#include <cstdint>
#include <memory>
#include <mutex>

#include "app/ViewModels/Data/Bitfield.h"
#include "engine/metainfo/BitField.h"

namespace Rivulo::ViewModels::Rules {

// The map of `bits`: none for a field without bits (no metainfo yet), else its runs.
std::shared_ptr<const Views::Controls::Data::Bitfield> BuildPieceMap(const Zelvano::Common::BitField* bits);

// One build at a time. Request() says whether the caller must start a runner; the runner calls
// BeginPass() before each pass and EndPass() after it, which says whether another pass is due (a
// request came while it built). Thread-safe.
class CoalescedBuild {
public:
    bool Request();
    void BeginPass();
    bool EndPass();
    bool Running() const;

private:
    mutable std::mutex mutex_;
    bool running_ = false;
    bool stale_ = false;
};

// A file's present stretch around a playback position, as fractions of the file.
struct DownloadProgressRange {
    double Start = 0;
    double End = 0;
    friend bool operator==(const DownloadProgressRange&, const DownloadProgressRange&) = default;
};

// What the range reads of a file and its torrent.
struct FilePieces {
    const Zelvano::Common::BitField* Bits = nullptr;  // the file's piece bits, from its first piece
    int64_t Offset = 0;                               // the file's first byte in the torrent
    int64_t Length = 0;
    int64_t PieceLength = 0;
    int32_t StartPieceIndex = 0;
};

// The piece under the position is found from the file's offset in the torrent (a file need not
// start on a piece boundary). A missing piece, or a file without bits, gives Start = End = offset;
// else the run of present bits around it, End 1 when the run reaches the file's last piece.
DownloadProgressRange GetDownloadProgressRange(const FilePieces& file, double offset);

}  // namespace Rivulo::ViewModels::Rules
