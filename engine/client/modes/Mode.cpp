/*
 * Gives a torrent mode its default behaviour, which MetadataMode and other modes override in part.
 * A received message enters through HandleMessage, which checks that the peer negotiated its kind
 * and hands it to one handler; handlers change the peer's state, queue replies or call the piece
 * manager. The handshake has to be handled before the opening bundle is built, because it sets the
 * capability flags the bundle depends on. Tick runs the timed work in a fixed order: rates and
 * have messages, then download or upload logic by state, then queues, timeouts and tracker
 * announces. Torrent state is reached through manager_, so it outlives a single mode object.
 */
#include "engine/client/modes/Mode.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <typeinfo>

#include "engine/client/modes/ModeSupport.h"
#include "engine/core/BlockSize.h"
#include "engine/core/EngineSettings.h"
#include "engine/core/ExceptionText.h"
#include "engine/client/choking/ChokeUnchokeManager.h"
#include "engine/client/choking/InactivePeerManager.h"
#include "engine/client/peers/AllowedFastAlgorithm.h"
#include "engine/peer/PeerId.h"
#include "engine/client/pickers/PieceManager.h"
#include "engine/metainfo/Software.h"
#include "engine/metainfo/TorrentException.h"
#include "engine/metainfo/VersionInfo.h"
#include "engine/peer/PeerExchangeManager.h"
#include "engine/peer/connections/HttpConnection.h"
#include "engine/peer/connections/PeerIO.h"
#include "engine/peer/encryption/PlainTextEncryption.h"
#include "engine/peer/messages/FastPeerMessages.h"
#include "engine/peer/messages/HandshakeMessage.h"
#include "engine/peer/messages/LibtorrentMessages.h"
#include "engine/peer/messages/MessageException.h"
#include "engine/peer/messages/StandardMessages.h"
#include "engine/tracker/TrackerManager.h"
#include "platform/core/Log.h"

namespace Zelvano::Client {

using namespace Messages::Standard;
using namespace Messages::FastPeer;
using namespace Messages::Libtorrent;
using Messages::MessageBundle;
using Messages::PeerMessage;

namespace {

constexpr Rivulo::Platform::Logger log{"Mode"};

// The class name without its namespaces ("MessageBundle").
std::string TypeName(const PeerMessage& message) {
    // The reference is to a polymorphic type, so typeid yields the class of the actual object and
    // not PeerMessage.
    const char* mangled = typeid(message).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
    // __cxa_demangle allocates its result with malloc, so it is released with free once the string
    // holds a copy; on failure the pointer is null and free does nothing.
    std::free(demangled);
    const auto colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

// Matches the exact dynamic type, so a class derived from T does not count. That makes the
// static_cast after each test in HandleMessage valid.
template <typename T>
bool Is(const PeerMessage& message) {
    return typeid(message) == typeid(T);
}

template <typename List>
bool Contains(const List& list, int32_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The bytes of piece `index`, or 0 outside the torrent.
int64_t PieceSize(const Common::Torrent& torrent, int32_t index) {
    // Every piece but the last has the full piece length; the last takes what remains. With a size
    // of 100 and a piece length of 30 there are 4 pieces, and the last holds 100 - 30 * 3 = 10
    // bytes.
    const int32_t count = torrent.Pieces().Count();
    if (index < 0 || index >= count) {
        return 0;
    }
    const int64_t length = torrent.PieceLength();
    if (index < count - 1) {
        return length;
    }
    return torrent.Size() - length * (count - 1);
}

// A block request matches a queued or in-flight piece message.
bool SameBlock(const PieceMessage& piece, const CancelMessage& cancel) {
    return piece.PieceIndex() == cancel.PieceIndex() && piece.StartOffset() == cancel.StartOffset() &&
           piece.RequestLength() == cancel.RequestLength();
}

// Takes one block off the count of uploads owed to the peer, stopping at zero.
// HandleRequestMessage adds to the count, and it limits how many blocks a peer may have waiting.
void Lower(PeerId& id) { id.SetIsRequestingPiecesCount(std::max(0, id.IsRequestingPiecesCount() - 1)); }

}  // namespace

Mode::Mode(IModeTorrent& manager) : manager_(manager) {
    // Each new mode installs its own choke manager, so no review state carries over from the mode
    // before it. SeedingLogic builds another with the same settings if this one has been removed.
    manager_.SetChokeUnchoker(std::make_shared<ChokeUnchokeManager>(
        manager_.ChokingView(), manager_.Settings().MinimumTimeBetweenReviews(),
        manager_.Settings().PercentOfMaxRateToSkipReview()));
}

bool Mode::ShouldConnect(const Peer&) { return true; }

// Forwards to the overload taking a Peer, so a mode that overrides only that one decides for
// connected peers too.
bool Mode::ShouldConnect(const PeerId& id) { return ShouldConnect(*id.Peer()); }

Mode::TimePoint Mode::Now() const { return manager_.Clock().Now(); }

// ---- Dispatch -----------------------------------------------------------------------------------

void Mode::HandleMessage(PeerId& id, PeerMessage& message) {
    // SupportsFastPeer is set by HandleHandshakeMessage, so a fast message that arrives before the
    // handshake, or from a peer that did not offer the extension, throws instead of reaching a
    // handler.
    if (dynamic_cast<IFastPeerMessage*>(&message) != nullptr && !id.SupportsFastPeer()) {
        throw MessageException("Peer shouldn't support fast peer messages");
    }
    // The pointer is kept for the fallback at the end of the dispatch as well. The extended
    // handshake is let through without the flag; other extension messages need it.
    auto* extension = dynamic_cast<ExtensionMessage*>(&message);
    if (extension != nullptr && !id.SupportsLTMessages() && !Is<ExtendedHandshakeMessage>(message)) {
        throw MessageException("Peer shouldn't support extension messages");
    }
    // The busiest kinds first.
    if (Is<PieceMessage>(message)) {
        return HandlePieceMessage(id, static_cast<PieceMessage&>(message));
    }
    if (Is<RequestMessage>(message)) {
        return HandleRequestMessage(id, static_cast<RequestMessage&>(message));
    }
    if (Is<HaveMessage>(message)) {
        return HandleHaveMessage(id, static_cast<HaveMessage&>(message));
    }
    if (Is<CancelMessage>(message)) {
        return HandleCancelMessage(id, static_cast<CancelMessage&>(message));
    }
    if (Is<KeepAliveMessage>(message)) {
        return HandleKeepAliveMessage(id, static_cast<KeepAliveMessage&>(message));
    }
    if (Is<ChokeMessage>(message)) {
        return HandleChokeMessage(id, static_cast<ChokeMessage&>(message));
    }
    if (Is<UnchokeMessage>(message)) {
        return HandleUnchokeMessage(id, static_cast<UnchokeMessage&>(message));
    }
    if (Is<InterestedMessage>(message)) {
        return HandleInterestedMessage(id, static_cast<InterestedMessage&>(message));
    }
    if (Is<NotInterestedMessage>(message)) {
        return HandleNotInterested(id, static_cast<NotInterestedMessage&>(message));
    }
    if (Is<BitfieldMessage>(message)) {
        return HandleBitfieldMessage(id, static_cast<BitfieldMessage&>(message));
    }
    if (Is<HandshakeMessage>(message)) {
        return HandleHandshakeMessage(id, static_cast<HandshakeMessage&>(message));
    }
    if (Is<PortMessage>(message)) {
        return HandlePortMessage(id, static_cast<PortMessage&>(message));
    }
    if (Is<HaveAllMessage>(message)) {
        return HandleHaveAllMessage(id, static_cast<HaveAllMessage&>(message));
    }
    if (Is<HaveNoneMessage>(message)) {
        return HandleHaveNoneMessage(id, static_cast<HaveNoneMessage&>(message));
    }
    if (Is<AllowedFastMessage>(message)) {
        return HandleAllowedFastMessage(id, static_cast<AllowedFastMessage&>(message));
    }
    if (Is<SuggestPieceMessage>(message)) {
        return HandleSuggestedPieceMessage(id, static_cast<SuggestPieceMessage&>(message));
    }
    if (Is<RejectRequestMessage>(message)) {
        return HandleRejectRequestMessage(id, static_cast<RejectRequestMessage&>(message));
    }
    if (Is<ExtendedHandshakeMessage>(message)) {
        return HandleExtendedHandshakeMessage(id, static_cast<ExtendedHandshakeMessage&>(message));
    }
    if (Is<PeerExchangeMessage>(message)) {
        return HandlePeerExchangeMessage(id, static_cast<PeerExchangeMessage&>(message));
    }
    if (Is<LTMetadata>(message)) {
        return HandleLtMetadataMessage(id, static_cast<LTMetadata&>(message));
    }
    if (Is<LTChat>(message)) {
        return HandleLtChat(id, static_cast<LTChat&>(message));
    }
    // This test must stay after the specific extension kinds: it accepts any ExtensionMessage, so
    // placed earlier it would swallow handshakes, peer exchange and metadata. What arrives here is
    // an extension message no test above recognised, and the default handler ignores it.
    if (extension != nullptr) {
        return HandleGenericExtensionMessage(id, *extension);
    }
    throw MessageException("Unsupported message found: " + TypeName(message));
}

// ---- Handlers -----------------------------------------------------------------------------------

void Mode::HandleGenericExtensionMessage(PeerId&, ExtensionMessage&) {}

void Mode::HandleLtChat(PeerId&, LTChat&) {}

// Checks the peer's identity and records what it can do. The order is protocol string, peer id,
// info hash, and each failed check throws before the capability flags are touched.
void Mode::HandleHandshakeMessage(PeerId& id, HandshakeMessage& message) {
    if (message.ProtocolString() != VersionInfo::ProtocolStringV100) {
        throw ProtocolException("Invalid protocol string");
    }
    auto& peer = *id.Peer();
    // An incoming peer, or one from a compact list, has no known id, so it takes the one it sends
    // and the comparison further down holds trivially. A peer whose id is already known must send
    // that same id.
    if (peer.PeerId().empty()) {
        peer.SetPeerId(message.PeerId());
    }
    if (message.InfoHash() != manager_.InfoHash()) {
        throw TorrentException("Invalid infohash. Not tracking this torrent");
    }
    if (peer.PeerId() != message.PeerId()) {
        throw TorrentException("Supplied PeerID didn't match the one the tracker gave us");
    }
    id.SetClientApp(Common::Software(std::span<const uint8_t>(message.PeerId())));
    id.SetSupportsFastPeer(message.SupportsFastPeer());
    id.SetSupportsLTMessages(message.SupportsExtendedMessaging());
    const auto torrent = manager_.Torrent();
    const auto address = id.AddressBytes();
    // A transport without an address (a web seed) gets no allowed-fast set.
    if (id.SupportsFastPeer() && torrent && address.size() >= 4) {
        // The piece indices this peer may request while we choke it. AppendFastPieces announces
        // them in the opening bundle and HandleRequestMessage honours them.
        id.SetAmAllowedFastPieces(AllowedFastAlgorithm::Calculate(
            address, manager_.InfoHash(), static_cast<uint32_t>(torrent->Pieces().Count())));
    }
}

// Refreshes the time PostLogicTick measures silence from, so a peer that sends only keep-alives is
// not dropped for inactivity.
void Mode::HandleKeepAliveMessage(PeerId& id, KeepAliveMessage&) { id.SetLastMessageReceived(Now()); }

void Mode::HandleChokeMessage(PeerId& id, ChokeMessage&) {
    id.SetIsChoking(true);
    // A fast peer rejects its outstanding requests one by one; any other drops them all.
    if (!id.SupportsFastPeer()) {
        manager_.PieceManager().Picker()->CancelRequests(id);
    }
}

void Mode::HandleUnchokeMessage(PeerId& id, UnchokeMessage&) {
    id.SetIsChoking(false);
    // Has to follow the cleared choke flag, since requests are topped up according to what the
    // peer now allows.
    manager_.PieceManager().AddPieceRequests(id);
}

void Mode::HandleInterestedMessage(PeerId& id, InterestedMessage&) { id.SetIsInterested(true); }

void Mode::HandleNotInterested(PeerId& id, NotInterestedMessage&) { id.SetIsInterested(false); }

void Mode::HandleHaveMessage(PeerId& id, HaveMessage& message) {
    // Counted even when no bitfield exists yet, so the figure covers each have message received.
    id.SetHaveMessagesReceived(id.HaveMessagesReceived() + 1);
    const auto& bitfield = id.BitField();
    if (!bitfield) {
        return;  // the metadata is not known yet
    }
    // An index outside the field fails here and ends the peer.
    bitfield->Set(message.PieceIndex(), true);
    id.Peer()->SetIsSeeder(bitfield->AllTrue());
    // Only a piece we lack can create interest. A have for a piece we own leaves the interest as
    // it was, because it takes away nothing the peer offered before.
    if (!manager_.Bitfield().Get(message.PieceIndex())) {
        SetAmInterestedStatus(id, true);
    }
}

void Mode::HandleHaveAllMessage(PeerId& id, HaveAllMessage&) {
    if (const auto& bitfield = id.BitField()) {
        bitfield->SetAll(true);
    }
    // Set whether or not a bitfield exists, so a peer that connects before the metadata is known
    // is still recorded as a seeder.
    id.Peer()->SetIsSeeder(true);
    SetAmInterestedStatus(id, manager_.PieceManager().IsInteresting(id));
}

void Mode::HandleHaveNoneMessage(PeerId& id, HaveNoneMessage&) {
    if (const auto& bitfield = id.BitField()) {
        bitfield->SetAll(false);
    }
    id.Peer()->SetIsSeeder(false);
    // A peer with no pieces cannot be interesting, so the piece manager is not asked.
    SetAmInterestedStatus(id, false);
}

void Mode::HandleBitfieldMessage(PeerId& id, BitfieldMessage& message) {
    const auto& field = message.BitField();
    const auto torrent = manager_.Torrent();
    // The length can only be compared once the metainfo is known; until then a field of any length
    // is accepted.
    if (torrent && field->Length() != torrent->Pieces().Count()) {
        throw MessageException("Invalid bitfield received");
    }
    id.SetBitField(field);
    // The length test keeps an empty field from marking the peer as a seeder.
    id.Peer()->SetIsSeeder(field->Length() > 0 && field->AllTrue());
    SetAmInterestedStatus(id, manager_.PieceManager().IsInteresting(id));
}

// True only for a block that lies wholly inside an existing piece that we have. Without metainfo
// every request is invalid.
bool Mode::IsValidRequest(const RequestMessage& request) const {
    const auto torrent = manager_.Torrent();
    if (!torrent) {
        return false;
    }
    const int32_t index = request.PieceIndex();
    if (index < 0 || index >= torrent->Pieces().Count()) {
        return false;
    }
    // Widened to 64 bits so that offset + length cannot overflow: an offset of 2147483647 with a
    // length of 16384 would wrap round in 32 bits and pass the bounds test.
    const int64_t offset = request.StartOffset();
    const int64_t length = request.RequestLength();
    if (length <= 0 || offset < 0 || offset + length > PieceSize(*torrent, index)) {
        return false;
    }
    // Asked last, because the index must already be known to be in range.
    return manager_.Bitfield().Get(index);
}

void Mode::RefuseRequest(PeerId& id, const RequestMessage& request) {
    // Only a fast peer understands a reject. For any other peer the request is dropped without an
    // answer.
    if (id.SupportsFastPeer()) {
        id.TryEnqueueAnswer(std::make_shared<RejectRequestMessage>(request));
    }
}

// Takes a request through several gates: illegal sizes throw, invalid or unservable requests are
// refused, and what passes is queued as a disk read. Each queued read raises the peer's upload
// count by one, which a later cancel takes back.
void Mode::HandleRequestMessage(PeerId& id, RequestMessage& message) {
    const auto torrent = manager_.Torrent();
    const int32_t index = message.PieceIndex();
    const int32_t length = message.RequestLength();
    // The last piece is exempt from the size limits here because its final block can have any
    // length. The range check in IsValidRequest still applies to it.
    const bool lastPiece = torrent && index == torrent->Pieces().Count() - 1;
    if (!lastPiece && (length < RequestMessage::MinSize || length > RequestMessage::MaxSize)) {
        // Our own picker asks for a short block at the end of a piece whose length is not a
        // multiple of 16 KiB: such a block is fine.
        const bool endsItsPiece = torrent && length > 0 && length < RequestMessage::MinSize &&
                                  static_cast<int64_t>(message.StartOffset()) + length == PieceSize(*torrent, index);
        if (!endsItsPiece) {
            throw MessageException("Illegal piece request received. Peer requested " + std::to_string(length) +
                                   " byte");
        }
    }
    if (length > Connections::PeerIO::MaxBlockLength) {
        RefuseRequest(id, message);  // legal to ask, but no frame we send holds it
        return;
    }
    if (!IsValidRequest(message)) {
        // Invalid requests are tolerated up to a limit, since they may only be stale or mistaken.
        // The counter is not reset here, so they add up over the connection, and the one that
        // reaches MaxInvalidRequests throws.
        id.SetInvalidRequests(id.InvalidRequests() + 1);
        if (id.InvalidRequests() >= MaxInvalidRequests) {
            throw MessageException("Too many invalid piece requests");
        }
        RefuseRequest(id, message);
        return;
    }
    // While we choke a peer, only a fast peer asking for a piece in its allowed-fast set is
    // served. Another piece gets a reject, and a peer without the fast extension gets silence, as
    // it expects its requests to be lost when choked.
    if (id.AmChoking()) {
        if (!id.SupportsFastPeer()) {
            return;
        }
        if (!Contains(id.AmAllowedFastPieces(), index)) {
            RefuseRequest(id, message);
            return;
        }
    }
    // Limits both the number of blocks waiting and the bytes they will take in the send queue. The
    // temporary PieceMessage exists only to work out the framed size of the answer.
    if (id.IsRequestingPiecesCount() >= MaxQueuedReads ||
        !id.HasRoomFor(PieceMessage(index, message.StartOffset(), length).ByteLength())) {
        RefuseRequest(id, message);
        return;
    }
    // Raised before the read can start, so the count already includes this block when reads are
    // processed.
    id.SetIsRequestingPiecesCount(id.IsRequestingPiecesCount() + 1);
    id.PieceReads.push_back(std::make_shared<PieceMessage>(index, message.StartOffset(), length));
    id.TryProcessAsyncReads();
}

void Mode::HandlePieceMessage(PeerId& id, PieceMessage& message) {
    id.SetPiecesReceived(id.PiecesReceived() + 1);
    // The block is recorded before new requests are made, so its slot in the pipeline is free
    // again when the top-up counts what is outstanding.
    manager_.PieceManager().PieceDataReceived(id, message);
    manager_.PieceManager().AddPieceRequests(id);
}

void Mode::HandleCancelMessage(PeerId& id, CancelMessage& message) {
    // Held while the queue is rotated, so that putting the kept messages back starts no send.
    const bool wasProcessing = id.ProcessingQueue();
    id.SetProcessingQueue(true);
    // The length is read once, so each message is taken out exactly one time. Kept messages go to
    // the back, and after a full turn they stand in their old order: A, B, C with B cancelled ends
    // as A, C.
    const int32_t length = id.QueueLength();
    for (int32_t i = 0; i < length; ++i) {
        PeerId::MessagePtr queued = id.Dequeue();
        const auto* piece = dynamic_cast<const PieceMessage*>(queued.get());
        if (piece != nullptr && SameBlock(*piece, message)) {
            Lower(id);
            continue;
        }
        id.Enqueue(std::move(queued));
    }
    // The earlier value is restored, not false, because a send may already have been running when
    // the cancel came in.
    id.SetProcessingQueue(wasProcessing);

    // A requested block can wait in three places: as a message in the send queue, as a pending
    // read, or as a read in flight. Each entry removed lowers the upload count, or the peer would
    // run out of slots in HandleRequestMessage. The null test covers empty entries.
    auto matches = [&](const PeerId::PieceMessagePtr& piece) { return piece && SameBlock(*piece, message); };
    if (auto it = std::find_if(id.PieceReads.begin(), id.PieceReads.end(), matches); it != id.PieceReads.end()) {
        id.PieceReads.erase(it);
        Lower(id);
    }
    // A block being read from disk is never sent once it is taken out here.
    if (auto it = std::find_if(id.ReadsInFlight.begin(), id.ReadsInFlight.end(), matches);
        it != id.ReadsInFlight.end()) {
        id.ReadsInFlight.erase(it);
        Lower(id);
    }
}

void Mode::HandleRejectRequestMessage(PeerId& id, RejectRequestMessage& message) {
    // Frees just the rejected block, so the picker can ask for it again, from this peer or
    // another.
    manager_.PieceManager().Picker()->CancelRequest(id, message.PieceIndex(), message.StartOffset(),
                                                    message.RequestLength());
}

void Mode::HandleSuggestedPieceMessage(PeerId& id, SuggestPieceMessage& message) {
    const auto torrent = manager_.Torrent();
    const int32_t index = message.PieceIndex();
    if (!torrent || index < 0 || index >= torrent->Pieces().Count()) {
        return;
    }
    auto& suggested = id.SuggestedPieces();
    // A repeated suggestion keeps its old place in the list; it is not moved to the newest end.
    if (Contains(suggested, index)) {
        return;
    }
    suggested.push_back(index);
    // New entries go to the back, so the front is the oldest. One entry is added per call, so
    // removing one is enough to hold the limit.
    if (suggested.size() > MaxSuggestedPieces) {
        suggested.erase(suggested.begin());  // the newest suggestions are worth the most
    }
}

void Mode::HandleAllowedFastMessage(PeerId& id, AllowedFastMessage& message) {
    const auto torrent = manager_.Torrent();
    const int32_t index = message.PieceIndex();
    // An index out of range, or a piece we already have, is ignored without ending the peer.
    if (!torrent || index < 0 || index >= torrent->Pieces().Count() || manager_.Bitfield().Get(index)) {
        return;
    }
    auto& allowed = id.IsAllowedFastPieces();
    // When the list is full, later indices are dropped, so a peer cannot make it grow without
    // bound. Suggested pieces work the other way and push out the oldest.
    if (allowed.size() < MaxAllowedFastPieces && !Contains(allowed, index)) {
        allowed.push_back(index);
        // A peer that still chokes us serves this piece now: ask at once rather than at the next
        // review's top-up (a new connection's first blocks come this way, before any unchoke).
        if (id.AmInterested() && id.IsChoking()) {
            manager_.PieceManager().AddPieceRequests(id);
        }
    }
}

void Mode::HandlePortMessage(PeerId& id, PortMessage& message) { id.SetPort(message.Port()); }

void Mode::HandleExtendedHandshakeMessage(PeerId& id, ExtendedHandshakeMessage& message) {
    if (message.LocalPort() > 0) {
        id.Peer()->SetLocalPort(message.LocalPort());
    }
    // At least one request is always allowed, even when the peer announces zero or a negative
    // number. PreLogicTick uses this value as an upper limit for the request depth.
    id.SetMaxSupportedPendingRequests(std::max(1, message.MaxRequests()));
    id.SetExtensionSupports(message.Supports());
    const auto torrent = manager_.Torrent();
    // The name is looked up in the table stored just above, so SetExtensionSupports has to come
    // first. Private torrents never get a sender, because their peers may come only from the
    // tracker.
    if (id.ExtensionSupports().Supports(PeerExchangeMessage::Support().Name()) && torrent && !torrent->IsPrivate()) {
        // A second handshake replaces the first one's sender.
        if (const auto& previous = id.PeerExchangeManager()) {
            previous->Dispose();
        }
        if (const auto engine = manager_.ModeEngine()) {
            id.SetPeerExchangeManager(engine->MakePeerExchangeManager(id.weak_from_this().lock(), manager_.SharedManager()));
        }
    }
}

void Mode::HandlePeerExchangeMessage(PeerId& id, PeerExchangeMessage& message) {
    const auto torrent = manager_.Torrent();
    // Peers learned this way are refused for a private torrent even if the other side sends them
    // unasked.
    if (!manager_.Settings().EnablePeerExchange() || !torrent || torrent->IsPrivate()) {
        return;
    }
    const int32_t max = manager_.Settings().MaxConnections();
    auto& peers = manager_.Peers();
    // Zero means no limit. Known but unconnected peers count too: with a limit of 100, 60
    // connected and 40 available leave no room, so the message is ignored.
    if (max != 0 && peers.ConnectedPeers.Count() + peers.Available() >= max) {
        return;
    }
    // Only the first entries are decoded: a message can list thousands.
    const auto bytes = message.Added();
    const auto bytes6 = message.Added6();
    // A compact IPv4 entry is 6 bytes (4 address, 2 port) and an IPv6 entry 18 (16 and 2). The
    // division drops an incomplete entry at the end, so 20 bytes give 3 IPv4 peers. Both lists
    // share one budget, and IPv6 gets what IPv4 leaves.
    const size_t take = std::min(bytes.size() / 6, MaxPeerExchangePeers);
    const size_t take6 = std::min(bytes6.size() / 18, MaxPeerExchangePeers - take);
    auto added = Peer::Decode(std::span<const uint8_t>(bytes).first(take * 6));
    auto added6 = Peer::DecodeIPv6(std::span<const uint8_t>(bytes6).first(take6 * 18));
    // Nobody listens on port 0: such an entry could only be dialled in vain.
    const auto noPort = [](const std::shared_ptr<Peer>& peer) { return peer->ConnectionUri().Port() <= 0; };
    std::erase_if(added, noPort);
    std::erase_if(added6, noPort);
    // The count is what the torrent reports as added, while the total is what was left after the
    // port filter, so listeners can tell new peers from ones it did not take.
    const int32_t count = manager_.AddPeersCore(added) + manager_.AddPeersCore(added6);
    const auto total = static_cast<int32_t>(added.size() + added6.size());
    manager_.RaisePeersFound(
        std::make_shared<PeerExchangePeersAdded>(manager_.SharedManager(), count, total, id.weak_from_this().lock()));
}

void Mode::HandleLtMetadataMessage(PeerId& id, LTMetadata& message) {
    // The default mode only serves metadata. Data and Reject messages matter while fetching it,
    // which MetadataMode handles in its override.
    if (message.MetadataMessageType() != LTMetadata::eMessageType::Request) {
        return;
    }
    const auto torrent = manager_.Torrent();
    const int32_t piece = message.Piece();
    if (torrent) {
        const auto metadata = torrent->Metadata();
        // Rounds up, so metadata one byte longer than a block has two pieces. Empty metadata has
        // none, and every request for it is rejected.
        const auto pieces = static_cast<int64_t>((metadata.size() + LTMetadata::BlockSize - 1) / LTMetadata::BlockSize);
        if (piece >= 0 && piece < pieces) {
            id.TryEnqueueAnswer(
                std::make_shared<LTMetadata>(id.ExtensionSupports(), LTMetadata::eMessageType::Data, piece, metadata));
            return;
        }
    }
    // Reached when the torrent has no metainfo yet or the piece is out of range. The requester
    // gets an explicit reject, so it need not wait for a timeout.
    id.TryEnqueueAnswer(std::make_shared<LTMetadata>(id.ExtensionSupports(), LTMetadata::eMessageType::Reject, piece));
}

// ---- Connections and the opening bundle ----------------------------------------------------------

void Mode::HandlePeerConnected(const std::shared_ptr<PeerId>& id, Common::Direction) {
    if (!id) {
        return;
    }
    // Sent as one bundle so that the order holds: the protocol allows a bitfield only as the first
    // message after the handshake. Modes can override a single part, as MetadataMode does by
    // leaving out the bitfield.
    auto bundle = std::make_shared<MessageBundle>();
    AppendBitfieldMessage(*id, *bundle);
    AppendExtendedHandshake(*id, *bundle);
    AppendFastPieces(*id, *bundle);
    id->Enqueue(std::move(bundle));
}

void Mode::HandlePeerDisconnected(const std::shared_ptr<PeerId>&) {}

void Mode::AppendBitfieldMessage(PeerId& id, MessageBundle& bundle) {
    const auto& bitfield = manager_.BitfieldPtr();
    if (id.SupportsFastPeer()) {
        // HaveNone and HaveAll replace a full bitfield with a message of fixed size, but only fast
        // peers know them. Others get the bitfield even when it is empty.
        if (bitfield->AllFalse()) {
            bundle.Messages().push_back(std::make_shared<HaveNoneMessage>());
            return;
        }
        if (bitfield->AllTrue()) {
            bundle.Messages().push_back(std::make_shared<HaveAllMessage>());
            return;
        }
    }
    bundle.Messages().push_back(std::make_shared<BitfieldMessage>(bitfield));
}

void Mode::AppendExtendedHandshake(PeerId& id, MessageBundle& bundle) {
    if (id.SupportsLTMessages()) {
        bundle.Messages().push_back(std::make_shared<ExtendedHandshakeMessage>(static_cast<const IPeerTorrent&>(manager_)));
    }
}

void Mode::AppendFastPieces(PeerId& id, MessageBundle& bundle) {
    if (!id.SupportsFastPeer()) {
        return;
    }
    for (const int32_t index : id.AmAllowedFastPieces()) {
        bundle.Messages().push_back(std::make_shared<AllowedFastMessage>(index));
    }
}

void Mode::SetAmInterestedStatus(PeerId& id, bool interesting) {
    // Sends a message only when the interest changes, so callers may repeat the same value at no
    // cost. Becoming interested also asks for blocks at once; the message goes out first so that
    // the peer hears of the interest before the requests.
    if (interesting && !id.AmInterested()) {
        id.SetAmInterested(true);
        id.Enqueue(std::make_shared<InterestedMessage>());
        manager_.PieceManager().AddPieceRequests(id);
    } else if (!interesting && id.AmInterested()) {
        id.SetAmInterested(false);
        id.Enqueue(std::make_shared<NotInterestedMessage>());
    }
}

void Mode::CloseConnections() {
    // A copy: closing a connection may take the peer out of the list.
    const auto peers = manager_.Peers().ConnectedPeers;
    for (const auto& id : peers) {
        if (id) {
            id->CloseConnection();
        }
    }
}

void Mode::CleanupSocket(PeerId& id, const std::string& reason) { manager_.CleanupSocket(id, reason); }

// ---- The tick -----------------------------------------------------------------------------------

void Mode::Tick(int32_t counter) {
    // Runs before the state is read, so finished pieces are announced and request depths set
    // before the download or upload logic. States other than Downloading and Seeding get only the
    // first and last phases.
    PreLogicTick(counter);
    const auto state = State();
    if (state == Common::TorrentState::Downloading) {
        DownloadLogic(counter);
    } else if (state == Common::TorrentState::Seeding) {
        SeedingLogic(counter);
    }
    PostLogicTick(counter);
}

void Mode::UpdateMonitor(int32_t counter) {
    // Runs on even ticks only. The limiters follow the monitor, so they are adjusted from the
    // rates just measured.
    if (counter % 2 == 0) {
        manager_.Monitor().Tick();
        manager_.UpdateLimiters();
    }
}

void Mode::PreLogicTick(int32_t counter) {
    UpdateMonitor(counter);
    // Finished pieces go out on every tick, while the depth calculation below waits for an even
    // one.
    if (!manager_.FinishedPieces().empty()) {
        SendHaveMessagesToAll();
    }
    if (counter % 2 != 0) {
        return;
    }
    for (const auto& id : manager_.Peers().ConnectedPeers) {
        if (!id || !id->Connection()) {
            continue;
        }
        // Blocks per second at the current rate, plus 2 so that a peer which has sent nothing yet
        // can start.
        const int64_t bySpeed = id->Monitor().DownloadSpeed() / kBlockSize + 2;
        // The count term doubles what the peer kept up with, so a fast peer reaches its advertised
        // depth within seconds; the speed term still holds a slow one.
        const int64_t byCount = 2 * static_cast<int64_t>(id->AmRequestingPiecesCount()) + 2;
        // The smallest of the three limits wins, but never less than 2. A peer with 10 requests
        // out, a speed term of 66 and an advertised 250 gets 2 * 10 + 2 = 22; if it fills that,
        // the next round allows 46.
        const int64_t depth = std::max<int64_t>(
            2, std::min<int64_t>(id->MaxSupportedPendingRequests(), std::min(byCount, bySpeed)));
        id->SetMaxPendingRequests(static_cast<int32_t>(depth));
        id->Monitor().Tick();
    }
}

void Mode::SendHaveMessagesToAll() {
    const bool suppress = manager_.EngineSettings().HaveSupressionEnabled();
    const auto& finished = manager_.FinishedPieces();
    for (const auto& id : manager_.Peers().ConnectedPeers) {
        if (!id || !id->Connection()) {
            continue;
        }
        auto bundle = std::make_shared<MessageBundle>();
        bool recheckInterest = false;
        for (const int32_t piece : finished) {
            const auto& bitfield = id->BitField();
            // With pieces 3 and 7 finished and a peer that has 3, suppression sends only the have
            // for 7. Interest is rechecked because 3 may have been the last piece we wanted from
            // it. A peer that has none of the finished pieces offers us as much as before, so it
            // needs no recheck.
            if (bitfield && piece >= 0 && piece < bitfield->Length() && bitfield->Get(piece)) {
                recheckInterest = true;
                if (suppress) {
                    continue;
                }
            }
            bundle->Messages().push_back(std::make_shared<HaveMessage>(piece));
        }
        id->Enqueue(std::move(bundle));
        // After the haves: a peer learns what we now have before it hears that we lost interest (an
        // initial seeder retires the offers of a peer that is not interested).
        if (recheckInterest) {
            SetAmInterestedStatus(*id, manager_.PieceManager().IsInteresting(*id));
        }
    }
    // Cleared only after the whole loop, since each peer's bundle is built from the same list.
    manager_.FinishedPieces().clear();
}

void Mode::PostLogicTick(int32_t) {
    const auto now = Now();
    // A copy: a clean-up may take a peer out of the list.
    const auto peers = manager_.Peers().ConnectedPeers;
    for (const auto& id : peers) {
        if (!id || !id->Connection()) {
            continue;
        }
        // Restarts a queue that holds messages but has no send running. The flag is raised first
        // so that nothing else starts a second send on the same queue.
        if (id->QueueLength() > 0 && !id->ProcessingQueue()) {
            id->SetProcessingQueue(true);
            manager_.ProcessQueue(*id);
        }
        if (now - id->LastMessageSent() > KeepAliveInterval) {
            id->SetLastMessageSent(now);
            id->Enqueue(std::make_shared<KeepAliveMessage>());
        }
        const auto silent = now - id->LastMessageReceived();
        const auto fullSince = id->QueueFullSince();
        // At most one reason applies per tick, tested in this order. A queue that stays full is
        // judged by its own clock, because such a peer may still be sending to us and so never
        // look silent.
        if (fullSince && now - *fullSince > PeerId::QueueFullTimeout) {
            CleanupSocket(*id, "Send queue full");
        } else if (silent > InactivityTimeout) {
            // The last test counts only while requests are outstanding: a silent peer that owes us
            // nothing is held to InactivityTimeout alone.
            CleanupSocket(*id, "Inactivity");
        } else if (silent > NoPiecesTimeout && id->AmRequestingPiecesCount() > 0) {
            CleanupSocket(*id, "Didn't send pieces");
        }
    }

    auto& trackers = manager_.TrackerManager();
    const auto tracker = trackers.CurrentTracker();
    const auto state = State();
    if (!tracker || (state != Common::TorrentState::Seeding && state != Common::TorrentState::Downloading)) {
        return;
    }
    // After a successful announce the tracker's normal interval applies; after a failed one the
    // minimum interval is used for the retry.
    const auto interval = trackers.UpdateSucceeded() ? tracker->UpdateInterval() : tracker->MinUpdateInterval();
    const auto last = trackers.LastUpdated();
    // A tracker that was never updated has no last time and is announced to at once.
    if (!last || now > *last + interval) {
        trackers.Announce(Common::TorrentEvent::None);
    }
}

void Mode::DownloadLogic(int32_t counter) {
    const auto now = Now();
    const auto engine = manager_.ModeEngine();
    // The engine's setting wins when there is an engine; otherwise the built-in delay applies.
    const auto delay = engine ? engine->WebSeeds().Delay : std::chrono::milliseconds(WebSeedDelay);
    // Web seeds are a fallback for a slow swarm: the torrent must have run longer than the delay
    // and still be below the threshold. This can hold on many ticks, and AddWebSeeds skips
    // addresses it has already tried.
    if (now - manager_.StartTime() > delay && manager_.Monitor().DownloadSpeed() < WebSeedSpeedThreshold) {
        AddWebSeeds();
    }
    if (State() == Common::TorrentState::Downloading &&
        now - manager_.LastCalledInactivePeerManager() > InactivePeerCheckInterval) {
        manager_.InactivePeerManager().TimePassed();
        // The time is kept by the manager, so a new mode object does not restart the interval.
        manager_.SetLastCalledInactivePeerManager(now);
    }
    // Choking has to be reviewed while downloading too, since we upload finished pieces to other
    // peers in the meantime.
    SeedingLogic(counter);
}

void Mode::SeedingLogic(int32_t) {
    if (!manager_.ChokeUnchoker()) {
        manager_.SetChokeUnchoker(std::make_shared<ChokeUnchokeManager>(
            manager_.ChokingView(), manager_.Settings().MinimumTimeBetweenReviews(),
            manager_.Settings().PercentOfMaxRateToSkipReview()));
    }
    manager_.ChokeUnchoker()->UnchokeReview();
}

// ---- Web seeds ----------------------------------------------------------------------------------

void Mode::AddWebSeeds() {
    // Turns each HTTP seed address into a peer that looks like a connected, unchoking seeder, so
    // the piece manager can request blocks from it as from any other. The handshake is skipped, so
    // everything it would have set is filled in by hand.
    const auto torrent = manager_.Torrent();
    if (!torrent) {
        return;
    }
    for (const auto& address : torrent->GetRightHttpSeeds()) {
        // Each address once per mode object; the metainfo keeps its list for the next start.
        if (!webSeedsAdded_.insert(address).second) {
            continue;
        }
        std::optional<Uri> uri;
        std::shared_ptr<Connections::HttpConnection> connection;
        try {
            uri.emplace(address);
            connection = std::make_shared<Connections::HttpConnection>(*uri);
        } catch (const std::exception& e) {
            // An address we cannot use takes no id.
            log.Write("web seed {} of {} skipped: {}", address, manager_.ToString(), e.what());
            continue;
        }
        char digits[16];
        // Nine characters of prefix and eleven digits make the 20 bytes of a BitTorrent peer id: a
        // count of 7 gives "-WebSeed-00000000007". The count rises with each seed, so ids from one
        // mode differ.
        std::snprintf(digits, sizeof digits, "%011d", webseedCount_++);
        const std::string peerId = std::string("-WebSeed-") + digits;
        auto record =
            std::make_shared<Peer>(std::vector<uint8_t>(peerId.begin(), peerId.end()), *uri, EncryptionTypes::All);
        record->SetIsSeeder(true);
        // Held weakly, so the connection does not keep the torrent alive.
        connection->SetManager(std::weak_ptr<IPeerTorrent>(manager_.SharedView()));
        if (const auto engine = manager_.ModeEngine()) {
            connection->SetConnectionTimeout(engine->WebSeeds().ConnectTimeout);
            connection->SetProgressTimeout(engine->WebSeeds().ProgressTimeout);
        }
        auto id = std::make_shared<PeerId>(record, &manager_, manager_.Clock());
        // An HTTP server announces no pieces, so the field is filled here; without it the seed
        // would appear to have nothing.
        if (const auto& bitfield = id->BitField()) {
            bitfield->SetAll(true);
        }
        auto plain = std::make_shared<Encryption::PlainTextEncryption>();
        id->SetEncryptor(plain);
        id->SetDecryptor(plain);
        // No unchoke message will ever come from a web server, so the seed starts unchoked;
        // otherwise no ordinary block would be requested from it.
        id->SetIsChoking(false);
        id->SetAmInterested(!manager_.Complete());
        id->SetConnection(connection);
        id->SetClientApp(Common::Software(std::string_view(peerId)));
        // Added once the connection, encryption and flags are set, and before the event and the
        // receive loop, so both find a complete peer already in the list.
        manager_.Peers().ConnectedPeers.Add(id);
        manager_.RaisePeerConnected(
            PeerConnectionEventArgs(manager_.SharedManager(), id, Common::Direction::Outgoing, ""));
        // Its blocks go the way of a TCP peer's: counted, announced, and its failure cleans it up.
        if (const auto engine = manager_.ModeEngine()) {
            engine->StartReceiving(id, manager_.SharedManager());
        }
    }
}

}  // namespace Zelvano::Client
