/*
 * Reads and writes the fields of each datagram kind at fixed places. Each Decode narrows the
 * buffer to its own range first, so its offsets count from the start of the datagram and not of
 * the buffer. Each EncodeCore moves a cursor on by what was written and hands the total to
 * CheckWritten. The two must keep the same field order and widths, and ByteLength must match them.
 */
#include "engine/tracker/messages/UdpTrackerMessages.h"

#include <string>

#include "engine/core/peers/Peer.h"
#include "engine/peer/messages/MessageException.h"

namespace Zelvano::Client::Messages::UdpTracker {

void ConnectMessage::Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) {
    const auto bytes = Range(buffer, offset, length);
    connectionId_ = ReadLong(bytes, 0);
    CheckAction(bytes, 8);
    SetTransactionId(ReadInt(bytes, 12));
}

int32_t ConnectMessage::EncodeCore(std::span<uint8_t> buffer, size_t offset) const {
    size_t at = offset;
    at += Write(buffer, at, connectionId_);
    at += Write(buffer, at, Action());
    at += Write(buffer, at, TransactionId());
    return CheckWritten(static_cast<int32_t>(at - offset));
}

void ConnectResponseMessage::Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) {
    const auto bytes = Range(buffer, offset, length);
    // The action is checked before anything is stored, so an answer of another kind leaves this
    // message unchanged.
    CheckAction(bytes, 0);
    SetTransactionId(ReadInt(bytes, 4));
    connectionId_ = ReadLong(bytes, 8);
}

int32_t ConnectResponseMessage::EncodeCore(std::span<uint8_t> buffer, size_t offset) const {
    size_t at = offset;
    at += Write(buffer, at, Action());
    at += Write(buffer, at, TransactionId());
    at += Write(buffer, at, connectionId_);
    return CheckWritten(static_cast<int32_t>(at - offset));
}

int32_t EventCode(Common::TorrentEvent clientEvent) noexcept {
    switch (clientEvent) {
    case Common::TorrentEvent::Completed:
        return 1;
    case Common::TorrentEvent::Started:
        return 2;
    case Common::TorrentEvent::Stopped:
        return 3;
    // None leaves the switch and gets 0, as would a value outside the enumeration. With no default
    // label, compilers can warn when a new event is not handled.
    case Common::TorrentEvent::None:
        break;
    }
    return 0;
}

// The inverse of EventCode. An unknown code throws instead of becoming None, which makes the whole
// announce fail to decode.
Common::TorrentEvent EventFromCode(int32_t code) {
    switch (code) {
    case 0:
        return Common::TorrentEvent::None;
    case 1:
        return Common::TorrentEvent::Completed;
    case 2:
        return Common::TorrentEvent::Started;
    case 3:
        return Common::TorrentEvent::Stopped;
    default:
        throw MessageException("Invalid value for 'Event'");
    }
}

void AnnounceMessage::Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) {
    const auto bytes = Range(buffer, offset, length);
    // Values are gathered in locals and stored only after the last read, so a decode that throws
    // leaves the message as it was.
    Fields fields;
    fields.ConnectionId = ReadLong(bytes, 0);
    CheckAction(bytes, 8);
    const int32_t transactionId = ReadInt(bytes, 12);
    fields.InfoHash = Zelvano::InfoHash(ReadBytes(bytes, 16, 20));
    const auto peerId = ReadBytes(bytes, 36, 20);
    fields.PeerId.assign(peerId.begin(), peerId.end());
    fields.Downloaded = ReadLong(bytes, 56);
    fields.Left = ReadLong(bytes, 64);
    fields.Uploaded = ReadLong(bytes, 72);
    fields.TorrentEvent = EventFromCode(ReadInt(bytes, 80));
    // The casts keep the 32 bits and change only their reading: -1 becomes 4294967295.
    fields.Ip = static_cast<uint32_t>(ReadInt(bytes, 84));
    fields.Key = static_cast<uint32_t>(ReadInt(bytes, 88));
    fields.NumWanted = ReadInt(bytes, 92);
    // The last field covers bytes 96 and 97, hence the 98 bytes of ByteLength; anything after them
    // is not read.
    fields.Port = static_cast<uint16_t>(ReadShort(bytes, 96));
    SetTransactionId(transactionId);
    fields_ = std::move(fields);
}

int32_t AnnounceMessage::EncodeCore(std::span<uint8_t> buffer, size_t offset) const {
    // An id of another length would shift every field after it, so encoding ends here with a count
    // of 0, before a byte is written.
    if (fields_.PeerId.size() != 20) {
        return CheckWritten(0);
    }
    size_t at = offset;
    at += Write(buffer, at, fields_.ConnectionId);
    at += Write(buffer, at, Action());
    at += Write(buffer, at, TransactionId());
    at += Write(buffer, at, std::span<const uint8_t>(fields_.InfoHash.Hash()));
    // The id's 20 bytes as they are (an engine's id is ASCII).
    at += Write(buffer, at,
                std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(fields_.PeerId.data()), fields_.PeerId.size()));
    at += Write(buffer, at, fields_.Downloaded);
    at += Write(buffer, at, fields_.Left);
    at += Write(buffer, at, fields_.Uploaded);
    // The event goes out as the protocol's code in four bytes, matching the read at offset 80 in
    // Decode.
    at += Write(buffer, at, EventCode(fields_.TorrentEvent));
    at += Write(buffer, at, fields_.Ip);
    at += Write(buffer, at, fields_.Key);
    at += Write(buffer, at, fields_.NumWanted);
    at += Write(buffer, at, fields_.Port);
    return CheckWritten(static_cast<int32_t>(at - offset));
}

void AnnounceResponseMessage::Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) {
    const auto bytes = Range(buffer, offset, length);
    CheckAction(bytes, 0);
    const int32_t transactionId = ReadInt(bytes, 4);
    std::chrono::seconds interval{0};
    int32_t leechers = 0;
    int32_t seeders = 0;
    // Each limit is the end of the field it guards. A 14-byte answer yields the interval, zero for
    // both counts and no peers.
    if (bytes.size() >= 12) {
        interval = std::chrono::seconds(ReadInt(bytes, 8));
    }
    if (bytes.size() >= 16) {
        leechers = ReadInt(bytes, 12);
    }
    if (bytes.size() >= 20) {
        seeders = ReadInt(bytes, 16);
    }
    PeerList peers;
    // Only whole entries are taken: in 33 bytes, peers are read at 20 and 26, and the byte at 32
    // is left over.
    for (size_t at = HeaderLength; at + 6 <= bytes.size(); at += 6) {
        const std::string address = std::to_string(bytes[at]) + "." + std::to_string(bytes[at + 1]) + "." +
                                    std::to_string(bytes[at + 2]) + "." + std::to_string(bytes[at + 3]);
        const auto port = static_cast<uint16_t>(ReadShort(bytes, at + 4));
        // The six bytes hold only address and port, so the peer id is left empty.
        peers.push_back(std::make_shared<Client::Peer>(
            std::vector<uint8_t>{}, Client::Uri("tcp://" + address + ":" + std::to_string(port)),
            EncryptionTypes::All));
    }
    SetTransactionId(transactionId);
    interval_ = interval;
    leechers_ = leechers;
    seeders_ = seeders;
    peers_ = std::move(peers);
}

int32_t AnnounceResponseMessage::EncodeCore(std::span<uint8_t> buffer, size_t offset) const {
    size_t at = offset;
    at += Write(buffer, at, Action());
    at += Write(buffer, at, TransactionId());
    // The interval takes four bytes here, so its count of seconds must fit a signed 32-bit
    // integer.
    at += Write(buffer, at, static_cast<int32_t>(interval_.count()));
    at += Write(buffer, at, leechers_);
    at += Write(buffer, at, seeders_);
    for (const auto& peer : peers_) {
        // ByteLength reckons six bytes per peer, which cannot hold an IPv6 address. Peers before
        // this one may already be in the buffer when encoding gives up.
        if (peer->IsIPv6()) {
            return CheckWritten(0);
        }
        peer->CompactPeer(buffer, at);
        at += 6;
    }
    return CheckWritten(static_cast<int32_t>(at - offset));
}

void ScrapeMessage::Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) {
    const auto bytes = Range(buffer, offset, length);
    const int64_t connectionId = ReadLong(bytes, 0);
    CheckAction(bytes, 8);
    const int32_t transactionId = ReadInt(bytes, 12);
    std::vector<Zelvano::InfoHash> hashes;
    // The hashes have no count field; the length tells how many there are. 60 bytes hold two, at
    // 16 and 36, and the last 4 are ignored.
    for (size_t at = 16; at + 20 <= bytes.size(); at += 20) {
        hashes.emplace_back(ReadBytes(bytes, at, 20));
    }
    SetTransactionId(transactionId);
    connectionId_ = connectionId;
    infoHashes_ = std::move(hashes);
}

int32_t ScrapeMessage::EncodeCore(std::span<uint8_t> buffer, size_t offset) const {
    size_t at = offset;
    at += Write(buffer, at, connectionId_);
    at += Write(buffer, at, Action());
    at += Write(buffer, at, TransactionId());
    for (const auto& hash : infoHashes_) {
        at += Write(buffer, at, std::span<const uint8_t>(hash.Hash()));
    }
    return CheckWritten(static_cast<int32_t>(at - offset));
}

void ScrapeResponseMessage::Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) {
    const auto bytes = Range(buffer, offset, length);
    CheckAction(bytes, 0);
    const int32_t transactionId = ReadInt(bytes, 4);
    std::vector<ScrapeDetails> scrapes;
    // An entry carries no info hash, so only its position ties it to a torrent; the order must be
    // kept. 32 bytes hold two entries, at 8 and 20.
    for (size_t at = 8; at + 12 <= bytes.size(); at += 12) {
        // The braces fill ScrapeDetails in declaration order, so reordering its members would swap
        // the counts without an error.
        scrapes.push_back({ReadInt(bytes, at), ReadInt(bytes, at + 4), ReadInt(bytes, at + 8)});
    }
    SetTransactionId(transactionId);
    scrapes_ = std::move(scrapes);
}

int32_t ScrapeResponseMessage::EncodeCore(std::span<uint8_t> buffer, size_t offset) const {
    size_t at = offset;
    at += Write(buffer, at, Action());
    at += Write(buffer, at, TransactionId());
    for (const auto& scrape : scrapes_) {
        at += Write(buffer, at, scrape.Seeds);
        at += Write(buffer, at, scrape.Complete);
        at += Write(buffer, at, scrape.Leeches);
    }
    return CheckWritten(static_cast<int32_t>(at - offset));
}

void ErrorMessage::Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) {
    const auto bytes = Range(buffer, offset, length);
    CheckAction(bytes, 0);
    // This read must come before the text: it needs 8 bytes, so the subtraction below cannot wrap.
    // Exactly 8 bytes give an empty text.
    const int32_t transactionId = ReadInt(bytes, 4);
    error_ = ReadString(bytes, size_t{8}, bytes.size() - 8);
    SetTransactionId(transactionId);
}

int32_t ErrorMessage::EncodeCore(std::span<uint8_t> buffer, size_t offset) const {
    size_t at = offset;
    at += Write(buffer, at, Action());
    at += Write(buffer, at, TransactionId());
    // No length or terminator is written; the end of the datagram ends the text.
    at += Write(buffer, at,
                std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(error_.data()), error_.size()));
    return CheckWritten(static_cast<int32_t>(at - offset));
}

}  // namespace Zelvano::Client::Messages::UdpTracker
