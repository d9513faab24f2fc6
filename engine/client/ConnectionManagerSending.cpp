// Each peer's send queue on its way to the wire: messages leave in queue order, a piece message's
// block is read from disk first (the blocks taken in one pass as one batch), up to
// MaxReadsInFlight reads run ahead of the wire, and blocks ready together go out as one bundle. A
// cancelled, refused or failed read never reaches the wire; each block buffer goes back to the
// pool once. Also the transfer events raised for every message sent or received.

#include "engine/client/ConnectionManagerState.h"

#include <algorithm>
#include <mutex>
#include <exception>
#include <utility>

#include "engine/core/BufferManager.h"
#include "engine/client/ClientEngine.h"
#include "engine/core/EngineSettings.h"
#include "engine/core/ExceptionText.h"
#include "engine/client/IDiskManager.h"
#include "engine/client/Listener.h"
#include "engine/core/NetworkFlags.h"
#include "engine/client/TorrentManager.h"
#include "engine/client/choking/InactivePeerManager.h"
#include "engine/client/modes/Mode.h"
#include "engine/peer/PeerId.h"
#include "engine/client/pickers/PieceManager.h"
#include "engine/client/pickers/PiecePicker.h"
#include "engine/metainfo/VersionInfo.h"
#include "engine/peer/PeerExchangeManager.h"
#include "engine/peer/connections/ConnectionFactory.h"
#include "engine/peer/connections/MessageReceiver.h"
#include "engine/peer/connections/NetworkIO.h"
#include "engine/peer/connections/PeerIO.h"
#include "engine/peer/encryption/EncryptorFactory.h"
#include "engine/peer/encryption/PlainTextEncryption.h"
#include "engine/peer/messages/FastPeerMessages.h"
#include "engine/peer/messages/HandshakeMessage.h"
#include "engine/peer/messages/PeerMessage.h"
#include "engine/peer/messages/StandardMessages.h"
#include "platform/core/ExceptionText.h"
#include "platform/core/Log.h"

namespace Zelvano::Client {

using Connections::IConnection;
using Messages::PeerMessage;
using Messages::Standard::PieceMessage;
using namespace ConnectionDetail;

// ---- Sending ------------------------------------------------------------------------------------------

ConnectionManager::SendState& ConnectionManager::StateOf(PeerId& id) {
    // The map is keyed by address, and a new PeerId can be created where a destroyed one stood.
    // The owner check tells them apart: the old weak pointer has expired, so its lock gives null
    // and a fresh state replaces the stale one.
    auto& slot = sendStates_[&id];
    if (!slot || slot->owner.lock().get() != &id) {
        slot = std::make_shared<SendState>();
        slot->owner = id.weak_from_this();
    }
    return *slot;
}

// Entry point for a queue that may have work: new messages, finished reads and finished sends lead
// here. Without a connection nothing can leave, so the pipeline is dropped instead of pumped.
void ConnectionManager::ProcessQueue(PeerId& id) {
    if (!id.Connection()) {
        DropPipeline(id);
        id.SetProcessingQueue(false);
        return;
    }
    Pump(id);
}

// Matches by object identity, not by content, so two requests for the same block stay distinct. A
// false result tells Pump that the block was taken off the list while it waited and must not be
// sent.
bool ConnectionManager::RemoveReadInFlight(PeerId& id, const PeerMessage& message) {
    auto& reads = id.ReadsInFlight;
    const auto found = std::find_if(reads.begin(), reads.end(), [&](const auto& m) { return m.get() == &message; });
    if (found == reads.end()) {
        return false;
    }
    reads.erase(found);
    // Kept from going below zero, because DropPipeline also lowers this count.
    id.SetIsRequestingPiecesCount(std::max(0, id.IsRequestingPiecesCount() - 1));
    return true;
}

// Puts the piece in the outbox and in ReadsInFlight before anything that can throw. A block that
// cannot be read thus keeps its place in the order, and Pump deals with the failure when the entry
// reaches the head.
void ConnectionManager::StartRead(PeerId& id, SendState& state, const std::shared_ptr<PeerMessage>& message,
                                  std::vector<std::shared_ptr<ReadJob>>& reads) {
    auto piece = std::static_pointer_cast<PieceMessage>(message);
    auto job = std::make_shared<ReadJob>();
    job->id = id.weak_from_this();
    job->message = piece;
    id.ReadsInFlight.push_back(piece);
    state.outbox.push_back({message, job});
    state.outboxBytes += message->ByteLength();
    ++state.pieces;

    try {
        const auto manager = ManagerOf(id);
        job->manager = manager;
        const auto torrent = manager ? manager->Torrent() : nullptr;
        if (!torrent) {
            throw InvalidOperationException("The peer has no torrent");
        }
        // Widened to 64 bits before multiplying: piece 5000 of 1 MiB pieces starts at byte
        // 5,242,880,000, which a 32-bit product could not hold.
        const int64_t offset = int64_t{torrent->PieceLength()} * piece->PieceIndex() + piece->StartOffset();
        const int32_t count = piece->RequestLength();
        // The block must lie wholly inside the torrent. With 32,768-byte pieces and a size of
        // 100,000, piece 3 starts at 98,304, so a count of 1,696 ends exactly at the size and
        // passes, while 1,697 throws.
        if (piece->PieceIndex() < 0 || piece->StartOffset() < 0 || count <= 0 ||
            count > Connections::PeerIO::MaxBlockLength || offset + count > torrent->Size()) {
            throw ArgumentOutOfRangeException("message");
        }
        // Gives back whatever buffer the message already holds before a new one is put in its
        // place.
        BufferManager::Shared().FreeBuffer(piece->Data());
        BufferManager::Shared().GetBuffer(piece->Data(), count);
        job->offset = offset;
        job->count = count;
        reads.push_back(job);
    } catch (...) {
        log.Write("a block for {} cannot be read: {}", id.ToString(), MessageOf(std::current_exception()));
        // This job is not handed to the disk, so no completion will come for it. It has to be
        // marked done here, or Pump would wait at it and hold back everything queued behind.
        job->done = true;
        job->ok = false;
    }
}

// Runs as its own loop task, after the passes that filled pendingReads. It holds the peer weakly,
// so a waiting task does not prolong the peer's life.
void ConnectionManager::SubmitPendingReads(const std::weak_ptr<PeerId>& peer) {
    const auto id = peer.lock();
    if (!id) {
        return;  // its jobs went with it (their buffers with their messages)
    }
    SendState& state = StateOf(*id);
    // Cleared before the list is taken, so that a later Pump schedules a new task for the reads it
    // adds.
    state.readsScheduled = false;
    std::vector<std::shared_ptr<ReadJob>> reads;
    for (auto& job : std::exchange(state.pendingReads, {})) {
        // The pipeline was dropped before the disk saw this job. No result will arrive to release
        // the buffer, so it is released here.
        if (job->dropped) {
            job->done = true;
            BufferManager::Shared().FreeBuffer(job->message->Data());
        } else {
            reads.push_back(std::move(job));
        }
    }
    SubmitReads(*id, std::move(reads));
}

void ConnectionManager::SubmitReads(PeerId& id, std::vector<std::shared_ptr<ReadJob>> reads) {
    if (reads.empty()) {
        return;
    }
    std::vector<IDiskManager::BlockRead> requests;
    requests.reserve(reads.size());
    for (const auto& job : reads) {
        // The span is cut to the requested count, because the disk side takes the span's size as
        // the number of bytes to read.
        requests.push_back({job->offset, job->message->Data().Span().first(static_cast<size_t>(job->count))});
    }
    std::weak_ptr<bool> alive = alive_;
    auto peer = id.weak_from_this();
    // Shared with the callback, so the jobs, and through them the messages whose buffers the disk
    // fills, outlive this call. They belong to one peer, which is why the first job's manager
    // serves for the whole batch.
    auto jobs = std::make_shared<std::vector<std::shared_ptr<ReadJob>>>(std::move(reads));
    try {
        // One disk task for the blocks of one pass, one loop task for their results.
        engine_.DiskManager().QueueReads(jobs->front()->manager, std::move(requests),
                                         [this, alive, peer, jobs](std::vector<std::pair<size_t, bool>> results) {
                                             // Once alive_ has expired the connection manager is
                                             // gone and no member may be touched. The buffers are
                                             // still returned, since the pool does not depend on
                                             // it.
                                             if (!alive.lock()) {
                                                 for (const auto& [index, ok] : results) {
                                                     BufferManager::Shared().FreeBuffer((*jobs)[index]->message->Data());
                                                 }
                                                 return;
                                             }
                                             ReadsCompleted(peer, *jobs, results);
                                         });
    } catch (...) {
        log.Write("blocks for {} cannot be read: {}", id.ToString(), MessageOf(std::current_exception()));
        for (const auto& job : *jobs) {
            // Marks the jobs as finished failures, so that Pump treats them like reads the disk
            // reported as failed.
            job->done = true;
            job->ok = false;
        }
    }
}

// Results are pairs of job index and success, so one call may cover the whole batch or a part of
// it: {2, true} completes jobs[2] and leaves the others waiting.
void ConnectionManager::ReadsCompleted(const std::weak_ptr<PeerId>& peer,
                                       const std::vector<std::shared_ptr<ReadJob>>& jobs,
                                       const std::vector<std::pair<size_t, bool>>& results) {
    for (const auto& [index, ok] : results) {
        if (index >= jobs.size()) {
            continue;
        }
        const auto& job = jobs[index];
        job->done = true;
        job->ok = ok;
        // A dropped job is no longer in an outbox, so Pump will not meet it again and this is
        // where its buffer goes back. Otherwise the buffer stays with the message until Pump sends
        // or discards it.
        if (job->dropped || job->id.expired()) {
            BufferManager::Shared().FreeBuffer(job->message->Data());
        }
    }
    if (const auto id = peer.lock()) {
        // Called once after the results are recorded, not once per block, so that neighbouring
        // blocks of this call can leave in the same bundle.
        ProcessQueue(*id);
    }
}

// Empties the outbox and resets the byte counts. Finished reads give their buffers back now;
// unfinished ones are only flagged, because the disk may still be writing into them, and are
// released by ReadsCompleted or SubmitPendingReads.
void ConnectionManager::DropPipeline(PeerId& id) {
    const auto found = sendStates_.find(&id);
    // Looks the state up without creating one, and leaves it alone if it belonged to an earlier
    // peer at the same address.
    if (found != sendStates_.end() && found->second->owner.lock().get() == &id) {
        for (auto& entry : found->second->outbox) {
            if (!entry.job) {
                continue;
            }
            if (entry.job->done) {
                BufferManager::Shared().FreeBuffer(entry.job->message->Data());
            } else {
                entry.job->dropped = true;
            }
        }
        found->second->outbox.clear();
        found->second->pieces = 0;
        found->second->outboxBytes = 0;
        found->second->sendingBytes = 0;
    }
    id.SetPipelineBytes(0);
    if (!id.ReadsInFlight.empty()) {
        // Takes off just the reads listed here: a count of 5 with 3 reads in flight becomes 2.
        id.SetIsRequestingPiecesCount(
            std::max(0, id.IsRequestingPiecesCount() - static_cast<int32_t>(id.ReadsInFlight.size())));
        id.ReadsInFlight.clear();
    }
}

// Works in three steps: move queued messages to the outbox and start their reads, stop if the wire
// is busy, then send one run from the head. One call hands over at most one message or bundle; the
// end of that send calls back in through PeerMessageSent and ProcessQueue.
void ConnectionManager::Pump(PeerId& id) {
    SendState& state = StateOf(id);
    // The queue is left untouched while the handshake or a received batch is in progress, so
    // nothing overtakes the handshake and the replies to a batch are taken in together.
    if (state.held || state.batching) {
        id.SetProcessingQueue(true);
        return;
    }
    // The queue is taken in as it fills: every Enqueue comes here, so reads start at once even
    // while a write is on the wire.
    id.SetProcessingQueue(false);
    // Take what is queued, starting the reads of pieces, as far as the read-ahead allows.
    std::vector<std::shared_ptr<ReadJob>> reads;
    // The limit counts blocks still in the outbox, whether read or not. When it is reached, other
    // messages behind it stay queued too, since taking them past a waiting piece would change the
    // order.
    while (id.QueueLength() > 0 && state.pieces < MaxReadsInFlight) {
        auto message = id.Dequeue();
        if (dynamic_cast<PieceMessage*>(message.get()) != nullptr) {
            StartRead(id, state, message, reads);
        } else {
            state.outboxBytes += message->ByteLength();
            state.outbox.push_back({std::move(message), nullptr});
        }
    }
    if (!reads.empty()) {
        // Requests handled in one loop task (a peer's received batch) are read in one batch.
        state.pendingReads.insert(state.pendingReads.end(), std::make_move_iterator(reads.begin()),
                                  std::make_move_iterator(reads.end()));
        // The first pass to add reads schedules the task; later passes before it runs find the
        // flag set and just append to pendingReads.
        if (!std::exchange(state.readsScheduled, true)) {
            std::weak_ptr<bool> alive = alive_;
            ClientEngine::MainLoop().Queue([this, alive, peer = id.weak_from_this()] {
                if (alive.lock()) {
                    SubmitPendingReads(peer);
                }
            });
        }
    }
    // Checked after the reads were started, so a busy wire delays sending but not reading.
    if (state.sending >= MaxSendsInFlight) {
        id.SetPipelineBytes(state.outboxBytes + state.sendingBytes);
        return;
    }

    // The head of the outbox, as one run of blocks or one run of other messages.
    std::vector<std::shared_ptr<PeerMessage>> batch;
    int64_t batchBytes = 0;
    bool pieces = false;
    // A run holds blocks or other messages, not both, because the upload limiter is applied to the
    // whole send. An outbox of two haves, two finished blocks and a choke leaves in three sends:
    // the haves, the blocks, the choke.
    while (!state.outbox.empty()) {
        Outgoing& head = state.outbox.front();
        if (head.job) {
            // An unfinished read at the head stops the run even if later blocks are ready, which
            // keeps queue order.
            if (!head.job->done || (!batch.empty() && !pieces)) {
                break;
            }
            // Copied out first, because pop_front destroys the entry that head refers to.
            auto job = head.job;
            state.outbox.pop_front();
            --state.pieces;
            const auto& piece = job->message;
            state.outboxBytes -= piece->ByteLength();
            if (!RemoveReadInFlight(id, *piece)) {
                BufferManager::Shared().FreeBuffer(piece->Data());  // cancelled meanwhile
                continue;
            }
            const auto& fast = id.AmAllowedFastPieces();
            // The choke state is checked again at sending time, as it may have changed during the
            // read. A choked peer still gets blocks of its allowed fast pieces.
            const bool allowed =
                !id.AmChoking() || std::find(fast.begin(), fast.end(), piece->PieceIndex()) != fast.end();
            if (!job->ok || !allowed) {
                BufferManager::Shared().FreeBuffer(piece->Data());
                // The reject takes the block's place at the front. If blocks are already in the
                // batch it ends the run and goes out in a later pass; otherwise the next turn of
                // the loop picks it up.
                if (id.SupportsFastPeer()) {
                    auto reject = std::make_shared<Messages::FastPeer::RejectRequestMessage>(*piece);
                    state.outboxBytes += reject->ByteLength();
                    state.outbox.push_front({std::move(reject), nullptr});
                }
                continue;
            }
            batchBytes += piece->ByteLength();
            batch.push_back(piece);
            pieces = true;
            if (static_cast<int32_t>(batch.size()) >= MaxBundledPieces) {
                break;
            }
        } else {
            if (!batch.empty() && pieces) {
                break;
            }
            // The length is read before the message is moved out of the entry.
            const int64_t bytes = head.message->ByteLength();
            state.outboxBytes -= bytes;
            batchBytes += bytes;
            batch.push_back(std::move(head.message));
            state.outbox.pop_front();
        }
    }
    // Nothing can go yet: the outbox is empty, its head is still being read, or the blocks at the
    // head were discarded. The byte total is still updated for what was removed.
    if (batch.empty()) {
        id.SetPipelineBytes(state.outboxBytes + state.sendingBytes);
        return;
    }
    // Bytes move from the outbox count to the sending count, so a send leaves the pipeline total
    // as it was. With three blocks of 16,397 bytes and one taken, 32,794 + 16,397 is still 49,191.
    state.sendingBytes += batchBytes;
    id.SetPipelineBytes(state.outboxBytes + state.sendingBytes);

    std::shared_ptr<PeerMessage> message;
    if (batch.size() == 1) {
        message = batch.front();
    } else {
        auto bundle = std::make_shared<Messages::MessageBundle>();
        bundle->Messages() = batch;
        message = std::move(bundle);
    }
    if (pieces) {
        // Counts blocks, not bundles, and does so when they are handed over, before the send has
        // ended.
        id.SetPiecesSent(id.PiecesSent() + static_cast<int32_t>(batch.size()));
    }
    // The blocks go out from their read buffers, which go back once the send has ended.
    SendMessage(
        id, std::move(message), [this](PeerId& peer, const std::shared_ptr<PeerMessage>& sent) { PeerMessageSent(peer, sent); },
        pieces, batchBytes);
}

namespace {

// Handles a lone piece and a bundle alike; messages without a block are passed over.
void FreeBlocks(PeerMessage& message) {
    if (auto* piece = dynamic_cast<PieceMessage*>(&message)) {
        BufferManager::Shared().FreeBuffer(piece->Data());
    } else if (auto* bundle = dynamic_cast<Messages::MessageBundle*>(&message)) {
        for (const auto& inner : bundle->Messages()) {
            if (auto* block = dynamic_cast<PieceMessage*>(inner.get())) {
                BufferManager::Shared().FreeBuffer(block->Data());
            }
        }
    }
}

}  // namespace

// The limited flag does two jobs: the send goes through the torrent's upload limiter, and the
// message's block buffers are released when it ends. The bytes value must be what the caller added
// to sendingBytes, since it is subtracted again afterwards.
void ConnectionManager::SendMessage(PeerId& id, std::shared_ptr<PeerMessage> message, SentCallback callback,
                                    bool limited, int64_t bytes) {
    SendState& state = StateOf(id);
    try {
        auto self = id.shared_from_this();
        const auto manager = ManagerOf(id);
        if (!manager) {
            throw InvalidOperationException("The peer has no torrent");
        }
        id.SetCurrentlySendingMessage(message);
        ++state.sending;
        std::weak_ptr<bool> alive = alive_;
        try {
            // The limiter and monitors are passed as pointers that share ownership of the manager
            // or the peer they sit in, so these stay alive until the write is over.
            Connections::PeerIO::EnqueueSendMessage(
                ConnectionOf(id), id.Encryptor(), *message,
                limited ? std::shared_ptr<IRateLimiter>(manager, &manager->UploadLimiter()) : nullptr,
                std::shared_ptr<ConnectionMonitor>(self, &self->Monitor()),
                std::shared_ptr<ConnectionMonitor>(manager, &manager->Monitor()),
                [this, alive, manager, message, callback = std::move(callback), bytes, limited](
                    bool succeeded, int32_t, const std::any& state) {
                    auto peer = std::any_cast<PeerIdPtr>(state);
                    // The completion moves to the main loop before it touches the send state or
                    // the buffers.
                    ClientEngine::MainLoop().Queue(
                        [this, alive, manager, succeeded, peer, message, callback, bytes, limited] {
                            // Done before the alive check, so the buffers return to the pool even
                            // if the connection manager has gone meanwhile.
                            if (limited) {
                                FreeBlocks(*message);
                            }
                            if (alive.lock()) {
                                EndSendMessage(succeeded, peer, message, callback, bytes);
                            }
                        });
                },
                self);
        } catch (...) {
            // The send could not be queued, so its buffers and counts are undone here; the rethrow
            // then lets the outer handler close the connection.
            if (limited) {
                FreeBlocks(*message);
            }
            --state.sending;
            state.sendingBytes -= bytes;
            id.SetPipelineBytes(state.outboxBytes + state.sendingBytes);
            throw;
        }
    } catch (...) {
        CleanupSocket(id, MessageOf(std::current_exception()));
    }
}

// Settles the counts first, then either closes the connection on failure or runs the callback,
// which for queued messages starts the next pass. If the connection is already gone, neither
// happens.
void ConnectionManager::EndSendMessage(bool succeeded, const PeerIdPtr& id, const std::shared_ptr<PeerMessage>& message,
                                       const SentCallback& callback, int64_t bytes) {
    if (!id->Connection()) {
        return;
    }
    {
        SendState& state = StateOf(*id);
        state.sending = std::max(0, state.sending - 1);
        // With no write left the count is set to zero outright, so a mismatch cannot carry over
        // into later sends.
        state.sendingBytes = state.sending == 0 ? 0 : std::max<int64_t>(0, state.sendingBytes - bytes);
        id->SetPipelineBytes(state.outboxBytes + state.sendingBytes);
    }
    if (!succeeded) {
        CleanupSocket(*id, "Could not send message");
        return;
    }
    try {
        if (callback) {
            callback(*id, message);
        }
    } catch (...) {
        CleanupSocket(*id, "MessageSentCallback failed");
    }
}

// Keeps the queue moving: after each successful send it reports the message, notes the time and
// pumps again. FeedBacklog comes before ProcessQueue, so whatever it queues can be taken in by the
// same pass.
void ConnectionManager::PeerMessageSent(PeerId& id, const std::shared_ptr<PeerMessage>& message) {
    auto self = id.shared_from_this();
    RaisePeerMessageTransferred(ManagerOf(id), message, Common::Direction::Outgoing, self);
    id.SetLastMessageSent(engine_.Clock().Now());
    id.FeedBacklog();
    ProcessQueue(id);
}

void ConnectionManager::RaisePeerMessageTransferred(const std::shared_ptr<TorrentManager>& manager,
                                                    const std::shared_ptr<PeerMessage>& message,
                                                    Common::Direction direction, const PeerIdPtr& id) {
    if (!manager || !message) {
        return;
    }
    // Without handlers no records are built, which spares the ordinary send path that work.
    auto handlers = PeerMessageTransferred.Handlers();
    if (handlers->empty()) {
        return;
    }
    std::vector<PeerMessageEventArgs> records;
    if (auto* bundle = dynamic_cast<Messages::MessageBundle*>(message.get())) {
        // A bundle is reported message by message: four bundled blocks give four events, in
        // sending order.
        for (const auto& inner : bundle->Messages()) {
            records.emplace_back(manager, inner, direction, id);
        }
    } else {
        records.emplace_back(manager, message, direction, id);
    }
    // The work item owns the handler list, the records and the manager, so they remain valid when
    // it runs later.
    Common::Toolbox::Detail::PostEventWork([handlers = std::move(handlers), records = std::move(records), manager] {
        for (const auto& record : records) {
            for (const auto& entry : *handlers) {
                // Caught per handler, so one that throws does not keep the others from seeing the
                // record.
                try {
                    entry.second(*manager, record);
                } catch (...) {
                    Common::Toolbox::Detail::LogHandlerFailure(std::current_exception());
                }
            }
        }
    });
}

}  // namespace Zelvano::Client
