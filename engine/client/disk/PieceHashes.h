#pragma once

// SHA-1 of pieces taken while their blocks are written, so that a completed piece is verified
// without reading it back.
//
//  - Written: a block's bytes reached the writer chain. The block that continues its piece's hash
//    (the piece's first unhashed byte) is hashed at once from those bytes; a block ahead of its
//    turn is left for the read-back, and a block on bytes already hashed spoils the hash (what is
//    stored may no longer be what was hashed). So is a piece whose write failed (Spoil).
//  - Take hands over what was hashed of the piece, from its start: the caller reads back only the
//    rest (nothing when every block came in order). The piece is forgotten either way; a spoiled
//    one gives nothing. Clear forgets every piece (the files may change behind the hashes).
//  - At most MaxPieces pieces are followed at once; a new one beyond them pushes out another,
//    which is then read back whole.
//
// Any thread. A piece is hashed by one thread at a time: a block that comes while another thread
// hashes one of the same piece is left for the read-back.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>

#include "platform/crypto/Hash.h"

namespace Zelvano::Client {

class PieceHashes {
public:
    static constexpr size_t MaxPieces = 1024;

    // The hash of a piece's first `Hashed` bytes, to be continued.
    struct Partial {
        Rivulo::Platform::Sha1 Sha;
        int64_t Hashed = 0;
    };

    // pieceSize: the piece's length (the last piece may be shorter).
    void Written(int32_t piece, int32_t pieceSize, int32_t pieceOffset, std::span<const uint8_t> data);
    void Spoil(int32_t piece);
    std::optional<Partial> Take(int32_t piece);
    void Clear();

    // Pieces followed now (tests).
    size_t Count() const;

private:
    struct State {
        std::mutex mutex;            // guards the members below except sha
        Rivulo::Platform::Sha1 sha;  // the hashing thread's only
        int64_t hashed = 0;          // bytes of the piece hashed, from its start
        bool busy = false;           // a thread is hashing
        bool spoiled = false;
    };

    std::shared_ptr<State> Find(int32_t piece, bool create);

    mutable std::mutex mutex_;
    std::unordered_map<int32_t, std::shared_ptr<State>> pieces_;
};

}  // namespace Zelvano::Client
