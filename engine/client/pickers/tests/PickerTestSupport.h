/*
 * Lets a test play the network and the disk by hand, so that pickers and the piece manager run
 * without threads or real time. FakeTorrent stores each write, hash read and timeout with its
 * callback, and a Finish or Fire call takes the oldest one and runs it. Outgoing messages stay in
 * the peer's queue until Sent drains them into text that can be compared with Req and Cancel.
 * RecordingPicker stands at the bottom of a decorator chain, logs what reaches it and answers as
 * told.
 */
#pragma once

// Fakes for the picker tests: a torrent (layout, connected peers, disk writes and hashes that the
// test completes by hand, timeouts it fires by hand), peers with a bit field, and a recording
// picker that shows what the decorators hand on.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/peers/IPeerConnection.h"
#include "engine/core/peers/Peer.h"
#include "engine/peer/PeerId.h"
#include "engine/client/pickers/IPieceTorrent.h"
#include "engine/client/pickers/PiecePicker.h"
#include "engine/metainfo/BitField.h"
#include "engine/metainfo/TorrentFile.h"
#include "engine/peer/messages/PeerMessage.h"
#include "engine/peer/messages/StandardMessages.h"
#include "platform/core/Clock.h"
#include "tests/support/FakePeerConnection.h"

namespace PickerTest {

using namespace Zelvano::Client;
using Zelvano::Common::BitField;
using Zelvano::Common::Priority;
using Zelvano::Common::TorrentFile;

// Indexes start at 0 and must be below length: Bits(10, {9}) sets the last of ten pieces, and
// Bits(10) sets none.
inline BitField Bits(int length, std::initializer_list<int> set = {}) {
    BitField field(length);
    for (int i : set) {
        field.Set(i, true);
    }
    return field;
}

// Both ends are included: Range(10, 3, 5) sets 3, 4 and 5. If last is below first, nothing is set.
inline BitField Range(int length, int first, int last) {
    BitField field(length);
    for (int i = first; i <= last; ++i) {
        field.Set(i, true);
    }
    return field;
}

// The result is ascending whatever order the bits were set in, so it can be compared with a
// literal list.
inline std::vector<int> SetBits(const BitField& field) {
    std::vector<int> out;
    for (int i = 0; i < field.Length(); ++i) {
        if (field.Get(i)) {
            out.push_back(i);
        }
    }
    return out;
}

using FakeConnection = Rivulo::Testing::FakePeerConnection;

// A connected peer on 127.0.0.1 (one port per peer) with a bit field of `pieces` pieces, not
// choking the client.
inline std::shared_ptr<PeerId> MakePeer(int port, int pieces, const Rivulo::Platform::IClock& clock,
                                        bool connected = true) {
    // The port is what sets one peer's record apart from another's; two peers made with the same
    // port would carry the same address.
    auto record = std::make_shared<Peer>(std::vector<uint8_t>(),
                                         Uri("tcp://127.0.0.1:" + std::to_string(port)));
    auto id = std::make_shared<PeerId>(record, nullptr, clock);
    // The peer starts with no pieces. A test that needs some sets them through BitField().
    id->SetBitField(std::make_shared<BitField>(pieces));
    id->SetIsChoking(false);
    // A low default; tests that need more or fewer outstanding requests set their own limit.
    id->SetMaxPendingRequests(2);
    if (connected) {
        id->SetConnection(std::make_shared<FakeConnection>());
    }
    return id;
}

// The messages waiting in a peer's send queue, as text, in order (bundles opened up).
inline std::vector<std::string> Sent(PeerId& id) {
    std::vector<std::string> out;
    // Reading empties the queue, so a second call returns only what was queued since the first.
    while (id.QueueLength() > 0) {
        auto message = id.Dequeue();
        if (auto bundle = std::dynamic_pointer_cast<Messages::MessageBundle>(message)) {
            for (const auto& inner : bundle->Messages()) {
                out.push_back(inner->ToString());
            }
        } else {
            out.push_back(message->ToString());
        }
    }
    return out;
}

// The text has to match the message's ToString character for character, including the two spaces
// after the name. The default length is one full block.
inline std::string Req(int piece, int offset, int length = 16384) {
    return "RequestMessage  Index " + std::to_string(piece) + " Offset " + std::to_string(offset) + " Length " +
           std::to_string(length);
}

inline std::string Cancel(int piece, int offset, int length = 16384) {
    return "CancelMessage  Index " + std::to_string(piece) + " Offset " + std::to_string(offset) + " Length " +
           std::to_string(length);
}

// The requests of a bundle as (piece, offset) pairs.
inline std::vector<std::pair<int, int>> Requests(const BundlePtr& bundle) {
    std::vector<std::pair<int, int>> out;
    // No bundle and a bundle without messages both give an empty list; a test that must tell them
    // apart compares the pick with nullptr.
    if (!bundle) {
        return out;
    }
    for (const auto& message : bundle->Messages()) {
        auto request = std::dynamic_pointer_cast<Messages::Standard::RequestMessage>(message);
        // The fatal ASSERT macros need a function that returns void, so a message of another kind
        // is reported here and then skipped.
        EXPECT_NE(request, nullptr);
        if (request) {
            out.emplace_back(request->PieceIndex(), request->StartOffset());
        }
    }
    return out;
}

// Both first and last belong to the file, so File("a", 0, 9) spans ten pieces. Neighbouring files
// may name the same piece when they meet inside it.
inline std::shared_ptr<TorrentFile> File(const std::string& name, int first, int last,
                                         Priority priority = Priority::Normal) {
    auto file = std::make_shared<TorrentFile>(name, 1, first, last);
    file->SetPriority(priority);
    return file;
}

// An innermost picker that records the calls it gets and answers from a script.
class RecordingPicker : public PiecePicker {
public:
    // The candidates are copied out at the time of the call, so later changes to the bit field do
    // not alter the record.
    struct Call {
        std::vector<int> Candidates;
        int Count;
        int Start;
        int End;
    };

    // There is no picker beneath this one, so the base is given none.
    RecordingPicker() : PiecePicker(nullptr) {}

    using PiecePicker::PickPiece;
    BundlePtr PickPiece(PeerId&, const BitField& peerBitfield, const ConnectedPeerList&, int32_t count,
                        int32_t startIndex, int32_t endIndex) override {
        // Recorded before the answer is chosen, so picks that get nothing show up too. The start
        // index is kept as it was passed, even when negative.
        calls.push_back({SetBits(peerBitfield), count, startIndex, endIndex});
        // An unset answer must be tested first, because calling an empty std::function throws.
        // Without a script each pick returns nullptr.
        if (answer && answer(peerBitfield, startIndex, endIndex)) {
            // A negative start is searched from 0. Even when the script says yes, a window without
            // candidates yields nullptr. The answer is one request for the first block, whatever
            // count was asked for.
            int first = peerBitfield.FirstTrue(std::max(startIndex, 0), endIndex);
            if (first < 0) {
                return nullptr;
            }
            return std::make_shared<Messages::MessageBundle>(
                std::make_shared<Messages::Standard::RequestMessage>(first, 0, 16384));
        }
        return nullptr;
    }
    bool IsInteresting(const BitField& bitfield) override {
        interesting.push_back(SetBits(bitfield));
        return !bitfield.AllFalse();
    }
    void Initialise(const std::shared_ptr<BitField>&, const TorrentFiles&, const PieceList& requests) override {
        ++initialised;
        carried = requests;
    }
    // The three ways to cancel share one counter, so a test sees how many cancel calls arrived but
    // not which kind.
    void CancelRequest(PeerId&, int32_t, int32_t, int32_t) override { ++cancels; }
    void CancelRequests(PeerId&) override { ++cancels; }
    void CancelTimedOutRequests() override { ++cancels; }
    RequestPtr ContinueExistingRequest(PeerId&) override { return nullptr; }
    // The fixed 7 lets a test recognise a count that was passed up from this picker.
    int32_t CurrentRequestCount() override { return 7; }
    PieceList ExportActiveRequests() override { return exported; }
    void Reset() override { ++resets; }
    bool ValidatePiece(PeerId&, int32_t, int32_t, int32_t, PiecePtr& piece) override {
        ++validations;
        // Clears whatever the caller's pointer held, so a refusal never leaves an old piece in it.
        piece.reset();
        return false;
    }
    void OnPieceHashed(const PiecePtr&) override { ++hashed; }

    // Answers a pick (with the first candidate in the window) when it returns true.
    std::function<bool(const BitField&, int, int)> answer;
    std::vector<Call> calls;
    std::vector<std::vector<int>> interesting;
    PieceList exported;
    PieceList carried;
    int initialised = 0, cancels = 0, resets = 0, validations = 0, hashed = 0;
};

// The torrent behind a piece manager. Disk writes, hash reads and timeouts wait until the test
// completes them, the way the engine loop would deliver them later.
class FakeTorrent : public IPieceTorrent, public std::enable_shared_from_this<FakeTorrent> {
public:
    // Data owns its bytes, because the span given to QueueWrite need not outlive that call.
    struct Write {
        int64_t Offset;
        std::vector<uint8_t> Data;
        std::function<void(WriteResult)> Done;
        bool CanWait = false;  // as the batch marked it
    };
    struct Hash {
        int32_t Piece;
        HashCallback Done;
    };
    struct Timeout {
        Duration Delay;
        std::function<void()> Work;
    };

    FakeTorrent(int32_t pieceLength, int64_t size) : pieceLength_(pieceLength), size_(size) {}

    bool HasMetadata() const override { return metadata; }
    int32_t PieceLength() const override { return pieceLength_; }
    int64_t Size() const override { return size_; }
    // The size is checked first, so a short or empty hash is never indexed. Only the first two
    // bytes matter: the low byte of the piece index and a fixed mark. Pieces 256 apart, such as 1
    // and 257, therefore accept the same hash.
    bool IsValidHash(std::span<const uint8_t> hash, int32_t pieceIndex) const override {
        return hash.size() == 20 && hash[0] == static_cast<uint8_t>(pieceIndex & 0xFF) && hash[1] == 0x5A;
    }
    bool Complete() const override { return complete; }
    bool IsRegistered() const override { return registered; }
    const ConnectedPeerList& ConnectedPeers() const override { return peers; }
    bool IsWebSeed(const PeerId& id) const override { return webSeed == &id; }
    const Rivulo::Platform::IClock& Clock() const override { return clock; }
    // Works only when a shared_ptr owns the torrent; on a plain local object shared_from_this
    // throws. Create it with std::make_shared.
    std::shared_ptr<IPieceTorrent> Shared() override { return shared_from_this(); }

    void QueueWrite(int64_t offset, std::span<const uint8_t> data, std::function<void(WriteResult)> done) override {
        writes.push_back({offset, std::vector<uint8_t>(data.begin(), data.end()), std::move(done)});
    }
    // Each write of the batch through QueueWrite, keeping whether it could wait.
    void QueueWrites(std::vector<BlockWrite> batch,
                     std::function<void(std::vector<WriteResult>)> done) override {
        // Marks where this batch begins in the queue. With two writes already waiting and a batch
        // of three, the flags go to entries 2, 3 and 4.
        const size_t before = writes.size();
        std::vector<bool> canWait;
        for (const BlockWrite& write : batch) {
            // The flags are collected now because the batch is moved away below.
            canWait.push_back(write.canWait);
        }
        IPieceTorrent::QueueWrites(std::move(batch), std::move(done));
        for (size_t i = 0; i < canWait.size() && before + i < writes.size(); ++i) {
            writes[before + i].CanWait = canWait[i];
        }
    }
    void BeginGetHash(int32_t pieceIndex, HashCallback done) override { hashes.push_back({pieceIndex, std::move(done)}); }
    void QueueTimeout(Duration delay, std::function<void()> work) override {
        // The delay is only noted for the test to check; nothing here waits for it.
        timeouts.push_back({delay, std::move(work)});
    }
    // By default the work has finished when this returns. The function arrives by reference, so a
    // waitOn handler that runs it later needs its own copy.
    void QueueWait(const std::function<void()>& work) override {
        if (waitOn) {
            waitOn(work);
        } else {
            work();
        }
    }
    void HashedPiece(int32_t pieceIndex, bool passed) override { hashed.emplace_back(pieceIndex, passed); }
    void AddFinishedPiece(int32_t pieceIndex) override { finished.push_back(pieceIndex); }
    // Only noted: the peer stays in the peer list, and its address identifies it in the record.
    void CloseConnection(PeerId& id, const std::string& reason) override { closed.emplace_back(&id, reason); }

    // The hash IsValidHash accepts for a piece (or a wrong one).
    static std::vector<uint8_t> GoodHash(int32_t piece) {
        std::vector<uint8_t> hash(20, 0);
        hash[0] = static_cast<uint8_t>(piece & 0xFF);
        hash[1] = 0x5A;
        return hash;
    }
    // The second byte is 0xEE instead of 0x5A, so this fails for each piece, even 238, whose low
    // byte is 0xEE as well.
    static std::vector<uint8_t> BadHash() { return std::vector<uint8_t>(20, 0xEE); }

    // Completes the oldest queued write / hash read; runs and drops the oldest timeout.
    void FinishWrite(WriteResult result = WriteResult::Written) {
        // A failed ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_FALSE(writes.empty());
        // The entry is moved out and erased before its callback runs, since the callback may queue
        // another write and so reallocate the vector.
        Write write = std::move(writes.front());
        writes.erase(writes.begin());
        write.Done(result);
    }
    void FinishAllWrites(WriteResult result = WriteResult::Written) {
        // Writes queued by the callbacks are completed too. A callback that queued a new write
        // after each result would keep this loop running.
        while (!writes.empty()) {
            FinishWrite(result);
        }
    }
    // An empty optional completes the read without any hash. As with writes, the entry leaves the
    // queue before the callback, which may ask for another hash.
    void FinishHash(std::optional<std::vector<uint8_t>> value) {
        ASSERT_FALSE(hashes.empty());
        Hash hash = std::move(hashes.front());
        hashes.erase(hashes.begin());
        hash.Done(std::move(value));
    }
    void FireTimeout() {
        ASSERT_FALSE(timeouts.empty());
        Timeout timeout = std::move(timeouts.front());
        timeouts.erase(timeouts.begin());
        // Runs at once whatever the delay was, and does not move the clock; a test that depends on
        // elapsed time advances it separately.
        timeout.Work();
    }

    bool metadata = true;
    bool complete = false;
    bool registered = true;
    const PeerId* webSeed = nullptr;
    // When set, QueueWait hands the work to it (a real loop) instead of running it.
    std::function<void(const std::function<void()>&)> waitOn;
    // Time moves only when a test advances it. Peers and pickers must be given this same clock for
    // their request times to agree.
    Rivulo::Platform::ManualClock clock;
    ConnectedPeerList peers;
    std::vector<Write> writes;
    std::vector<Hash> hashes;
    std::vector<Timeout> timeouts;
    std::vector<std::pair<int32_t, bool>> hashed;
    std::vector<int32_t> finished;
    std::vector<std::pair<PeerId*, std::string>> closed;

private:
    int32_t pieceLength_;
    int64_t size_;
};

// A piece message carrying `length` bytes of `fill`, as the wire code decodes one.
inline Messages::Standard::PieceMessage PieceData(int piece, int offset, int length = 16384, uint8_t fill = 0xAB) {
    Messages::Standard::PieceMessage message(piece, offset, length);
    // The buffer comes from the shared manager and is then filled throughout with one byte value.
    // The content does not decide whether a piece passes, because the test supplies the hash
    // itself.
    Zelvano::Client::BufferManager::Shared().GetBuffer(message.Data(), length);
    std::fill(message.Data().begin(), message.Data().end(), fill);
    return message;
}

}  // namespace PickerTest
