/*
 * Fetches a torrent's info dictionary from its peers piece by piece, checks it against the info
 * hash, saves a metainfo file and gives the loaded torrent to the manager. Extended handshakes
 * supply the sizes from which stream_ is made; after that Tick and the message handlers keep a
 * single request outstanding, described by requested_, requestedPiece_ and requestTimeout_. A full
 * buffer goes to Verify, which ends in Install or Fail and sets finished_, or drops the buffer
 * after a hash mismatch so that the fetch starts again.
 */
#include "engine/client/modes/MetadataMode.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "engine/client/disk/FileLayer.h"
#include "engine/client/disk/StorageErrors.h"
#include "engine/client/modes/ModeSupport.h"
#include "engine/metainfo/BEncodedValue.h"
#include "engine/metainfo/Toolbox.h"
#include "engine/metainfo/Torrent.h"
#include "engine/metainfo/TorrentException.h"
#include "engine/peer/PeerId.h"
#include "engine/peer/messages/LibtorrentMessages.h"
#include "engine/peer/messages/MessageException.h"
#include "engine/peer/messages/StandardMessages.h"
#include "engine/tracker/TrackerManager.h"
#include "platform/core/Log.h"
#include "platform/crypto/Hash.h"

namespace Zelvano::Client {

using Common::TorrentState;
using Messages::Libtorrent::ExtendedHandshakeMessage;
using Messages::Libtorrent::LTMetadata;

namespace {

constexpr Rivulo::Platform::Logger log{"MetadataMode"};

// A bencoded string is its length in bytes, a colon and the bytes: "info" becomes 4:info.
std::string BString(std::string_view text) { return std::to_string(text.size()) + ":" + std::string(text); }

// The file layer returns a negative errno as its result instead of setting errno, so an
// interrupted call shows up as -EINTR.
template <typename Call>
auto Retry(Call call) {
    auto result = call();
    while (result == -EINTR) {
        result = call();
    }
    return result;
}

// renameat2(RENAME_NOREPLACE), or link and unlink where the file system lacks the flag.
int RenameNoReplace(Storage::IFileLayer& files, const char* from, const char* to) {
    int result = files.Rename(from, to, RENAME_NOREPLACE);
    // Only these two errors mean that the flag or the call is unsupported. Others, -EEXIST among
    // them, are real answers and go to the caller.
    if (result != -EINVAL && result != -ENOSYS) {
        return result;
    }
    // Link also fails with -EEXIST when the target exists, so the fallback never overwrites a file
    // either.
    result = files.Link(from, to);
    if (result != 0) {
        return result;
    }
    return files.Unlink(from);
}

// Compares identity, not value. A successful lock proves that the object is still alive, so an
// expired entry cannot match a new object that happens to have the same address.
template <typename T>
bool Is(const std::weak_ptr<T>& weak, const T& item) {
    const auto locked = weak.lock();
    return locked && locked.get() == &item;
}

}  // namespace

MetadataMode::MetadataMode(IModeTorrent& manager, std::optional<std::filesystem::path> saveFolder)
    : MetadataMode(manager, std::move(saveFolder), Storage::IFileLayer::Posix()) {}

MetadataMode::MetadataMode(IModeTorrent& manager, std::optional<std::filesystem::path> saveFolder,
                           Storage::IFileLayer& files)
    : Mode(manager), saveFolder_(std::move(saveFolder)), files_(files) {}

// Derived from the manager, so the state changes as soon as the metadata is installed, without a
// change of mode.
TorrentState MetadataMode::State() const {
    return Manager().HasMetadata() ? TorrentState::MetadataReady : TorrentState::Metadata;
}

// ---- Peers and sizes ----------------------------------------------------------------------------

bool MetadataMode::IsCapable(const PeerId& id) const {
    return id.Connection() && id.SupportsLTMessages() && id.ExtensionSupports().Supports(LTMetadata::Support().Name());
}

// Returns 0 both for a peer that announced nothing and for one whose announced size was unusable.
int64_t MetadataMode::SizeOf(const PeerId& id) const {
    for (const auto& entry : sizes_) {
        if (Is(entry.id, id)) {
            return entry.size;
        }
    }
    return 0;
}

// Failures are kept by Peer record, unlike stalls, which are kept by PeerId. A peer that
// reconnects under the same record therefore stays excluded.
bool MetadataMode::HasFailed(const PeerId& id) const {
    const auto& record = id.Peer();
    return std::any_of(failed_.begin(), failed_.end(),
                       [&](const std::weak_ptr<Peer>& peer) { return record && Is(peer, *record); });
}

bool MetadataMode::IsStalled(const PeerId& id) const {
    return std::any_of(stalled_.begin(), stalled_.end(), [&](const std::weak_ptr<PeerId>& peer) { return Is(peer, id); });
}

// The size must equal that of the buffer, because pieces from peers that disagree about the size
// cannot be combined. A size of 0 never matches, as buffers are made only for positive sizes.
bool MetadataMode::IsCandidate(const PeerId& id) const {
    return stream_ && IsCapable(id) && SizeOf(id) == static_cast<int64_t>(stream_->size()) && !HasFailed(id);
}

void MetadataMode::CreateBuffer(int64_t size) {
    // Rounds up: a size of exactly PieceSize gives one piece, and one byte more gives two.
    const auto pieces = static_cast<size_t>((size + PieceSize - 1) / PieceSize);
    stream_.emplace(static_cast<size_t>(size), uint8_t{0});
    bitField_.emplace(pieces, false);
    sources_.assign(pieces, {});
    // Stalls were recorded while fetching the former size and say nothing about the new one.
    // Failed peers stay on their list.
    stalled_.clear();
    requested_.reset();
    requestedPiece_ = -1;
}

// Leaves sizes_ and failed_ alone, so that ReviewSize can start a new buffer from the known sizes
// while passing over condemned peers.
void MetadataMode::DropBuffer() {
    stream_.reset();
    bitField_.reset();
    sources_.clear();
    stalled_.clear();
    requested_.reset();
    requestedPiece_ = -1;
}

// Keeps the buffer and its size; with the bits cleared, each piece is requested again and
// overwrites the old bytes.
void MetadataMode::ClearPieces() {
    if (bitField_) {
        std::fill(bitField_->begin(), bitField_->end(), false);
        sources_.assign(sources_.size(), {});
    }
}

// Picks the size to fetch. The present one is kept while an unstalled candidate for it remains;
// otherwise the first usable different size wins, and if there is none the buffer stays as it is
// with its pieces.
void MetadataMode::ReviewSize() {
    std::erase_if(sizes_, [](const Announced& entry) { return entry.id.expired(); });
    const auto& peers = Manager().Peers().ConnectedPeers;
    if (stream_) {
        for (const auto& id : peers) {
            if (id && IsCandidate(*id) && !IsStalled(*id)) {
                return;  // someone is left to ask for this size
            }
        }
    }
    // The peers after the current one first: after a mismatch the next peer's size is used.
    std::vector<std::shared_ptr<PeerId>> order(peers.begin(), peers.end());
    const auto current = currentId_.lock();
    if (auto it = std::find(order.begin(), order.end(), current); it != order.end()) {
        // With peers A, B, C, D and B current, the order becomes C, D, A, B, so the current peer
        // is considered last. If it is gone, the list order stands.
        std::rotate(order.begin(), it + 1, order.end());
    }
    for (const auto& id : order) {
        if (!id || !IsCapable(*id) || HasFailed(*id)) {
            continue;
        }
        const int64_t size = SizeOf(*id);
        if (size > 0 && (!stream_ || size != static_cast<int64_t>(stream_->size()))) {
            log.Write("{}: metadata size {} taken from {}", Manager().ToString(), size, id->ToString());
            CreateBuffer(size);
            return;
        }
    }
}

// Walks round the candidates: from A, B, C a current B leads to C, while a current C, or one no
// longer listed, leads to A.
void MetadataMode::ChooseNextPeer() {
    const auto& peers = Manager().Peers().ConnectedPeers;
    std::vector<std::shared_ptr<PeerId>> candidates;
    for (const auto& id : peers) {
        if (id && IsCandidate(*id) && !IsStalled(*id)) {
            candidates.push_back(id);
        }
    }
    retrying_ = false;
    if (candidates.empty()) {
        // Nobody else has a size to offer: the ones that ran out are asked again, until a new
        // peer comes.
        retrying_ = !stalled_.empty();
        // Cleared only after retrying_ has been read from it. From here on the peers count as
        // fresh again, and each can stall once more.
        stalled_.clear();
        for (const auto& id : peers) {
            if (id && IsCandidate(*id)) {
                candidates.push_back(id);
            }
        }
    }
    if (candidates.empty()) {
        // With no current peer, the callers send no request, and the next tick tries again.
        currentId_.reset();
        return;
    }
    const auto current = currentId_.lock();
    auto it = std::find(candidates.begin(), candidates.end(), current);
    currentId_ = (it == candidates.end() || it + 1 == candidates.end()) ? candidates.front() : *(it + 1);
}

void MetadataMode::RequestNextPiece(PeerId& id) {
    if (!bitField_ || !IsCandidate(id)) {
        return;
    }
    if (onePeer_) {
        // After a mismatch the whole set comes from one peer.
        for (size_t i = 0; i < sources_.size(); ++i) {
            // If A supplied pieces 0 and 1 and B is asked now, all bits are cleared and B starts
            // at piece 0. A mixed set that failed the hash could not be blamed on either.
            if ((*bitField_)[i] && !Is(sources_[i], id)) {
                ClearPieces();
                break;
            }
        }
    }
    // The lowest missing piece is next, so a fetch resumed with another peer goes on where the
    // last one left off.
    const auto clear = std::find(bitField_->begin(), bitField_->end(), false);
    if (clear == bitField_->end()) {
        return;
    }
    const auto piece = static_cast<int32_t>(clear - bitField_->begin());
    try {
        // The request fields are set only after this returns, so a throw leaves the previous
        // request state unchanged.
        id.Enqueue(std::make_shared<LTMetadata>(id.ExtensionSupports(), LTMetadata::eMessageType::Request, piece));
    } catch (const std::exception& e) {
        log.Write("{}: metadata request to {} failed: {}", Manager().ToString(), id.ToString(), e.what());
        return;
    }
    currentId_ = id.weak_from_this();
    requested_ = id.weak_from_this();
    requestedPiece_ = piece;
    requestTimeout_ = Now() + RequestTimeout;
}

// A lost connection ends the wait at once, without waiting for the timeout. A request whose time
// is exactly now still counts as outstanding.
bool MetadataMode::Waiting() const {
    const auto requested = requested_.lock();
    return requested && requested->Connection() && requestedPiece_ >= 0 && requestTimeout_ >= Now();
}

// ---- Tick and messages --------------------------------------------------------------------------

void MetadataMode::Tick(int32_t counter) {
    UpdateMonitor(counter);
    const auto now = Now();
    // Keep-alives by the base rule, so that a long fetch keeps its peers.
    for (const auto& id : Manager().Peers().ConnectedPeers) {
        if (id && id->Connection() && now - id->LastMessageSent() > KeepAliveInterval) {
            // Set before the message is queued, so that the next tick does not add a second
            // keep-alive while this one is waiting to be sent.
            id->SetLastMessageSent(now);
            id->Enqueue(std::make_shared<Messages::Standard::KeepAliveMessage>());
        }
    }
    // Stands after the keep-alives, so connections are kept up even while a request is outstanding
    // or the fetch is over.
    if (finished_ || Manager().HasMetadata() || Waiting()) {
        return;
    }
    // The outstanding request ran out (or there was none).
    if (const auto requested = requested_.lock(); requested && requestedPiece_ >= 0 && !IsStalled(*requested)) {
        // A stalled peer is passed over until the others have been tried, but unlike a failed one
        // it can be asked again.
        stalled_.push_back(requested);
    }
    requested_.reset();
    requestedPiece_ = -1;
    // The order matters: the stall is recorded first, then the size is settled without that peer,
    // and only then is a peer chosen among those offering this size.
    ReviewSize();
    ChooseNextPeer();
    if (const auto id = currentId_.lock()) {
        RequestNextPiece(*id);
    }
}

void MetadataMode::HandleExtendedHandshakeMessage(PeerId& id, ExtendedHandshakeMessage& message) {
    Mode::HandleExtendedHandshakeMessage(id, message);
    if (!id.ExtensionSupports().Supports(LTMetadata::Support().Name())) {
        return;
    }
    // The size comes from the peer and decides an allocation, so it is bounded here. Anything
    // outside 1 to MaxMetadataSize is stored as 0, which keeps the peer from becoming a candidate.
    const int64_t size = message.MetadataSize() > 0 && message.MetadataSize() <= MaxMetadataSize ? message.MetadataSize() : 0;
    // A repeated handshake replaces the peer's earlier entry, so SizeOf finds at most one.
    std::erase_if(sizes_, [&](const Announced& entry) { return entry.id.expired() || Is(entry.id, id); });
    sizes_.push_back({id.weak_from_this(), size});
    if (finished_ || Manager().HasMetadata()) {
        return;
    }
    // Only the first usable size makes a buffer here. A later, different one is just remembered
    // and waits for ReviewSize, so it cannot discard pieces already fetched.
    if (!stream_ && size > 0 && !HasFailed(id)) {
        CreateBuffer(size);
    }
    // One request at a time: this peer is asked when nothing is outstanding, or when the
    // outstanding request went to a peer asked again only for want of another.
    if (!Waiting() || (retrying_ && !Is(requested_, id) && IsCandidate(id))) {
        retrying_ = false;
        RequestNextPiece(id);
    }
}

void MetadataMode::HandleLtMetadataMessage(PeerId& id, LTMetadata& message) {
    const auto self = shared_from_this();  // a switch to another mode must not end this call's object
    Mode::HandleLtMetadataMessage(id, message);
    switch (message.MetadataMessageType()) {
        case LTMetadata::eMessageType::Request:
            return;
        case LTMetadata::eMessageType::Reject:
            // A late reject for an earlier request must not cancel the present one, so both peer
            // and piece have to match.
            if (Is(requested_, id) && message.Piece() == requestedPiece_ && !finished_ && !Manager().HasMetadata()) {
                stalled_.push_back(id.weak_from_this());
                requested_.reset();
                requestedPiece_ = -1;
                requestTimeout_ = TimePoint::min();  // the next tick asks the next peer
            }
            return;
        case LTMetadata::eMessageType::Data:
            break;
        default:
            throw MessageException("Invalid messagetype in LTMetadata: " +
                                   std::to_string(static_cast<int32_t>(message.MetadataMessageType())));
    }
    if (finished_ || Manager().HasMetadata()) {
        return;
    }
    if (!stream_) {
        throw TorrentException("Need extention handshake before ut_metadata message.");
    }
    PieceReceived(id, message);
}

void MetadataMode::PieceReceived(PeerId& id, LTMetadata& message) {
    const auto size = static_cast<int64_t>(stream_->size());
    const int32_t piece = message.Piece();
    const auto pieces = static_cast<int64_t>(bitField_->size());
    // Only the answer to the outstanding request counts, and only when it fits the buffer.
    if (!Is(requested_, id) || piece != requestedPiece_ || piece < 0 || piece >= pieces) {
        return;
    }
    // Widened before multiplying, so the offset is computed in 64 bits.
    const int64_t start = int64_t{PieceSize} * piece;
    // Only the last piece may be shorter: for a size of two PieceSize plus 100, piece 2 must bring
    // exactly 100 bytes.
    const auto expected = static_cast<size_t>(std::min<int64_t>(PieceSize, size - start));
    const auto& bytes = message.MetadataPiece();
    // The request stays outstanding after a misfit, so a correct answer can still arrive;
    // otherwise the timeout moves on to another peer.
    if (bytes.size() != expected || message.TotalSize() != size) {
        return;
    }
    std::copy(bytes.begin(), bytes.end(), stream_->begin() + start);
    (*bitField_)[static_cast<size_t>(piece)] = true;
    // The source is remembered for each piece so that a hash mismatch can be traced to a peer.
    sources_[static_cast<size_t>(piece)] = id.weak_from_this();
    requested_.reset();
    requestedPiece_ = -1;

    if (std::all_of(bitField_->begin(), bitField_->end(), [](bool bit) { return bit; })) {
        Verify();
        if (finished_) {
            return;
        }
    }
    if (IsCandidate(id)) {
        RequestNextPiece(id);
        return;
    }
    // Also reached after a mismatch: the buffer is gone then, so nobody is a candidate until
    // ReviewSize makes a new one.
    ReviewSize();
    ChooseNextPeer();
    if (const auto next = currentId_.lock()) {
        RequestNextPiece(*next);
    }
}

// ---- The verified buffer ------------------------------------------------------------------------

void MetadataMode::Verify() {
    const auto digest = Rivulo::Platform::Sha1::Compute(std::span<const uint8_t>(*stream_));
    if (!Manager().InfoHash().Equals(std::span<const uint8_t>(digest.data(), digest.size()))) {
        // A set that came from one peer alone condemns that peer.
        std::shared_ptr<PeerId> only;
        bool one = true;
        for (const auto& source : sources_) {
            // Sources A, A, A condemn A. With A, B, A, or with a source that has since gone,
            // nobody is blamed, and onePeer_ makes the next set come from a single peer.
            const auto locked = source.lock();
            if (!locked || (only && locked != only)) {
                one = false;
                break;
            }
            only = locked;
        }
        if (one && only && only->Peer()) {
            failed_.push_back(only->Peer());
        }
        log.Write("{}: metadata of {} bytes failed the hash check", Manager().ToString(), stream_->size());
        onePeer_ = true;
        DropBuffer();
        return;
    }

    const std::vector<uint8_t> info = *stream_;
    std::shared_ptr<Common::Torrent> torrent;
    std::vector<uint8_t> metainfo;
    try {
        // Exactly one dictionary, nothing after it.
        if (info.empty() || info.front() != 'd') {
            throw TorrentException("The metadata is not a dictionary");
        }
        const auto decoded = BEncoding::BEncodedValue::DecodeDocument(info, {.Strict = false});
        // The info bytes are later pasted unchanged into an outer dictionary, where anything left
        // over would be read as further keys. If 480 of 500 bytes are read, the fetch fails with
        // 20 bytes reported.
        if (decoded.BytesRead != info.size()) {
            throw TorrentException("The metadata has " + std::to_string(info.size() - decoded.BytesRead) +
                                   " bytes after its dictionary");
        }
        std::string announce;
        std::vector<std::vector<std::string>> tiers;
        auto& trackers = Manager().TrackerManager();
        for (const auto& tier : trackers.TrackerTiers()) {
            std::vector<std::string> urls;
            for (const auto& tracker : tier->Trackers()) {
                urls.push_back(tracker->Uri());
            }
            // A tier without trackers is left out instead of being written as an empty list.
            if (!urls.empty()) {
                tiers.push_back(std::move(urls));
            }
        }
        if (const auto current = trackers.CurrentTracker()) {
            announce = current->Uri();
        }
        metainfo = SpliceMetainfo(info, announce, tiers);
        torrent = Common::Torrent::Load(std::span<const uint8_t>(metainfo));
        // Confirms that the loader finds the same info bytes inside the spliced document that were
        // hashed above.
        if (torrent->InfoHash() != Manager().InfoHash()) {
            throw TorrentException("The metadata's info hash differs from the torrent's");
        }
    } catch (...) {
        // Every peer would send these bytes again: fetching them once more cannot help.
        Fail(Reason::ReadFailure, std::current_exception());
        return;
    }
    // Outside the try block, so that a failure to save is reported as a write failure and not as a
    // read failure.
    Install(std::move(torrent), metainfo);
}

void MetadataMode::Install(std::shared_ptr<Common::Torrent> torrent, std::span<const uint8_t> metainfo) {
    try {
        if (!saveFolder_) {
            throw TorrentException("There is no folder for the torrent's metainfo");
        }
        // Saved before the manager hears of the torrent, so a failed write leaves it without
        // metadata, and the path is already set when the torrent is installed.
        const auto path = SaveCopy(files_, *saveFolder_, Common::Toolbox::GenerateFilesystemName(*torrent), metainfo);
        torrent->SetTorrentPath(path.string());
        // Set before the manager calls, so that anything they lead back into this mode finds the
        // fetch closed.
        finished_ = true;
        auto& manager = Manager();
        manager.InstallMetadata(torrent);
        manager.PublishState();
        // Raised last, because State() depends on the metadata being installed.
        manager.RaiseTorrentStateChanged(TorrentState::Metadata, TorrentState::MetadataReady);
    } catch (...) {
        Fail(Reason::WriteFailure, std::current_exception());
    }
}

void MetadataMode::Fail(Client::Reason reason, std::exception_ptr failure) {
    // Ends the fetch for good: Tick and the message handlers send no further request once this is
    // set.
    finished_ = true;
    requested_.reset();
    requestedPiece_ = -1;
    try {
        // Rethrown only to get at its text for the log; the same exception pointer is then passed
        // on with the error.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        log.Write("{}: metadata failed: {}", Manager().ToString(), e.what());
    } catch (...) {
    }
    // May replace this mode, so it is the last step here and the callers return straight after it.
    Manager().EnterError(Client::Error(reason, failure));
}

// ---- The metainfo copy --------------------------------------------------------------------------

std::vector<uint8_t> MetadataMode::SpliceMetainfo(std::span<const uint8_t> info, const std::string& announce,
                                                  const std::vector<std::vector<std::string>>& tiers) {
    // Builds the outer dictionary by hand with its keys in the sorted order bencoding requires:
    // announce, announce-list, info. Without tiers the result is just d4:info, the info bytes and
    // e, and announce is left out even if given.
    std::string head = "d";
    if (!tiers.empty()) {
        if (!announce.empty()) {
            head += BString("announce") + BString(announce);
        }
        head += BString("announce-list") + "l";
        for (const auto& tier : tiers) {
            head += "l";
            for (const auto& url : tier) {
                head += BString(url);
            }
            head += "e";
        }
        head += "e";
    }
    head += BString("info");
    std::vector<uint8_t> out(head.begin(), head.end());
    // Copied byte for byte: encoding the decoded value again could change the bytes and with them
    // the info hash.
    out.insert(out.end(), info.begin(), info.end());
    out.push_back('e');
    return out;
}

std::string MetadataMode::CopyName(const std::string& name, const std::string& suffix) {
    static constexpr std::string_view extension = ".torrent";
    // The inner min keeps the unsigned subtraction from wrapping; a suffix too long for the limit
    // leaves a budget of 0. For " (2)" the suffix and extension take 12 bytes, and the name gets
    // the rest.
    const size_t budget = MaxFileNameBytes - std::min(MaxFileNameBytes, suffix.size() + extension.size());
    size_t cut = std::min(name.size(), budget);
    // Not inside a character: continuation bytes are 10xxxxxx.
    while (cut > 0 && cut < name.size() && (static_cast<uint8_t>(name[cut]) & 0xC0) == 0x80) {
        // If the budget ends between the two bytes of é, 0xC3 0xA9, name[cut] is 0xA9, so cut
        // moves back by one and the whole character is dropped.
        --cut;
    }
    return name.substr(0, cut) + suffix + std::string(extension);
}

// Writes to a temporary file and renames it when complete, so the final name never shows a
// half-written copy. Returns the path actually used, which may carry a number, and throws on
// failure.
std::filesystem::path MetadataMode::SaveCopy(Storage::IFileLayer& files, const std::filesystem::path& folder,
                                             const std::string& name, std::span<const uint8_t> bytes) {
    static std::atomic<uint64_t> counter{0};
    // The process id and the counter keep concurrent saves apart. The file lies in the target
    // folder because a rename works only within one file system.
    const auto temporary = folder / (".metainfo-" + std::to_string(::getpid()) + "-" +
                                     std::to_string(counter.fetch_add(1, std::memory_order_relaxed)) + ".part");
    // O_EXCL makes the call fail if the name already exists, so a file belonging to another save
    // is never written to.
    const int fd = Retry([&] { return files.Open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); });
    if (fd < 0) {
        Storage::ThrowError(-fd, "create", temporary);
    }
    // Must not return: the loop below would otherwise go on with a negative count. The descriptor
    // and the temporary file are released before the throw.
    auto abandon = [&](int error, std::string_view operation, const std::filesystem::path& path) {
        files.Close(fd);
        files.Unlink(temporary.c_str());
        Storage::ThrowError(error, operation, path);
    };
    size_t done = 0;
    while (done < bytes.size()) {
        // A write may be partial: after 4096 of 10000 bytes, the next call starts at offset 4096
        // with 5904 left.
        const int64_t written =
            Retry([&] { return files.PWrite(fd, bytes.data() + done, bytes.size() - done, static_cast<int64_t>(done)); });
        if (written <= 0) {
            // A result of 0 is treated as an I/O error, since repeating it could loop forever.
            abandon(written < 0 ? static_cast<int>(-written) : EIO, "write", temporary);
        }
        done += static_cast<size_t>(written);
    }
    // Flushed before the rename, so that the contents are on disk before the final name appears.
    if (const int synced = Retry([&] { return files.FSync(fd); }); synced < 0) {
        abandon(-synced, "sync", temporary);
    }
    // Not retried, because Linux frees the descriptor even when close is interrupted, and a second
    // close could hit one opened since. The data is already synced, so -EINTR is accepted.
    if (const int closed = files.Close(fd); closed < 0 && closed != -EINTR) {
        files.Unlink(temporary.c_str());
        Storage::ThrowError(-closed, "close", temporary);
    }
    // Tries name.torrent, then "name (2).torrent" and so on up to 10000. Only an existing target
    // leads to the next number; other errors end the save.
    for (int n = 1; n <= 10000; ++n) {
        const auto target = folder / CopyName(name, n == 1 ? "" : " (" + std::to_string(n) + ")");
        const int result = RenameNoReplace(files, temporary.c_str(), target.c_str());
        if (result == 0) {
            return target;
        }
        if (result != -EEXIST) {
            files.Unlink(temporary.c_str());
            Storage::ThrowError(-result, "rename", target);
        }
    }
    // All the names are taken: the temporary file is removed, and the error carries the path
    // without a number.
    files.Unlink(temporary.c_str());
    Storage::ThrowError(EEXIST, "rename", folder / CopyName(name));
}

}  // namespace Zelvano::Client
