/*
 * Runs the part of an encrypted handshake that both peers share: a key exchange, a pattern search
 * in the incoming stream, key derivation and the choice of cipher. BeginHandshake sends Y and asks
 * for OtherY, after which control moves through continuations: ReceiveMessage gets the bytes, Run
 * executes the next step, and the doneReceiveY and doneSynchronize overrides decide what follows.
 * S and SKEY must be filled before CreateCryptors, and CreateCryptors must run before DoEncrypt,
 * DoDecrypt or a SelectCrypto that installs RC4. Steps share bytesReceived, which bounds the
 * search, and asyncResult, whose completion stops later steps.
 */
#include "engine/peer/encryption/EncryptedSocket.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/InvalidOperationException.h"
#include "engine/peer/connections/IConnection.h"
#include "engine/peer/connections/NetworkIO.h"
#include "engine/peer/encryption/EncryptionException.h"
#include "engine/peer/encryption/RC4.h"
#include "engine/peer/encryption/RC4Header.h"
#include "engine/peer/messages/MessageException.h"
#include "platform/crypto/Random.h"

namespace Zelvano::Client::Encryption {

namespace {

// Demands every bit of flag, so a flag made of several bits is not matched by a partial overlap.
bool Has(EncryptionTypes set, EncryptionTypes flag) { return (set & flag) == flag; }

}  // namespace

// Y is derived from X, so code that changes X has to recompute Y as UsePrivateKey does, or the two
// sides would arrive at different secrets.
EncryptedSocket::EncryptedSocket(EncryptionTypes allowed) : allowedEncryption(allowed) {
    Rivulo::Platform::RandomBytes(X);
    Y = ModuloCalculator::Calculate(ModuloCalculator::Two(), std::span<const uint8_t>(X));
    SetMinCryptoAllowed(allowed);
}

EncryptedSocket::~EncryptedSocket() = default;

// Rebuilds the four-byte offer from zero, with the method bits in the last byte: both methods
// allowed gives 0, 0, 0, 3, and RC4Full alone gives 0, 0, 0, 2.
void EncryptedSocket::SetMinCryptoAllowed(EncryptionTypes allowed) {
    allowedEncryption = allowed;
    CryptoProvide = {0, 0, 0, 0};
    if (Has(allowed, EncryptionTypes::RC4Full)) {
        CryptoProvide[3] |= 0x02;
    }
    if (Has(allowed, EncryptionTypes::RC4Header)) {
        CryptoProvide[3] |= 0x01;
    }
}

void EncryptedSocket::UsePrivateKey(std::span<const uint8_t> x) {
    if (x.size() != X.size()) {
        throw ArgumentException("The private key has 20 bytes", "x");
    }
    // asyncResult is set once the handshake starts, and from then on Y may already be with the
    // peer, so a new key pair would no longer match it.
    if (asyncResult) {
        throw InvalidOperationException("The handshake has begun");
    }
    std::copy(x.begin(), x.end(), X.begin());
    Y = ModuloCalculator::Calculate(ModuloCalculator::Two(), std::span<const uint8_t>(X));
}

void EncryptedSocket::AddPayload(std::span<const uint8_t> buffer) {
    InitialPayload.insert(InitialPayload.end(), buffer.begin(), buffer.end());
}

void EncryptedSocket::AddPayload(std::span<const uint8_t> buffer, int32_t offset, int32_t count) {
    // The offset is checked first so that the subtraction cannot wrap, and comparing count with
    // the remainder avoids overflowing offset + count. With 10 bytes and offset 4, a count of 6
    // passes and 7 throws.
    if (offset < 0 || count < 0 || static_cast<size_t>(offset) > buffer.size() ||
        static_cast<size_t>(count) > buffer.size() - static_cast<size_t>(offset)) {
        throw ArgumentOutOfRangeException("offset");
    }
    AddPayload(buffer.subspan(static_cast<size_t>(offset), static_cast<size_t>(count)));
}

std::shared_ptr<Common::IAsyncResult> EncryptedSocket::BeginHandshake(std::shared_ptr<Connections::IConnection> s,
                                                                      Common::AsyncCallback callback,
                                                                      std::any state) {
    if (!s) {
        throw ArgumentNullException("socket");
    }
    if (asyncResult) {
        throw ArgumentException("BeginHandshake has already been called");
    }
    asyncResult = std::make_shared<Common::AsyncResult>(std::move(callback), std::move(state));
    socket = std::move(s);
    auto result = asyncResult;
    Run([this] {
        SendY();
        ReceiveY();
    });
    return result;
}

std::shared_ptr<Common::IAsyncResult> EncryptedSocket::BeginHandshake(std::shared_ptr<Connections::IConnection> s,
                                                                      std::span<const uint8_t> initial, int32_t offset,
                                                                      int32_t count, Common::AsyncCallback callback,
                                                                      std::any state) {
    if (offset < 0 || count < 0 || static_cast<size_t>(offset) > initial.size() ||
        static_cast<size_t>(count) > initial.size() - static_cast<size_t>(offset)) {
        throw ArgumentOutOfRangeException("offset");
    }
    // The bytes are stored only when the call below will accept the handshake. A refused second
    // call would otherwise overwrite the unread bytes of the one in progress.
    if (s && !asyncResult) {
        initialBuffer.assign(initial.begin() + offset, initial.begin() + offset + count);
        initialBufferOffset = 0;
        initialBufferCount = count;
    }
    return BeginHandshake(std::move(s), std::move(callback), std::move(state));
}

// Accepts only the result object that BeginHandshake returned, blocks until it completes, and
// rethrows the handshake's failure on the calling thread.
void EncryptedSocket::EndHandshake(const std::shared_ptr<Common::IAsyncResult>& result) {
    if (!result) {
        throw ArgumentNullException("result");
    }
    if (result != asyncResult) {
        throw ArgumentException("Wrong IAsyncResult supplied");
    }
    if (!asyncResult->IsCompleted()) {
        asyncResult->AsyncWaitHandle()->WaitOne();
    }
    if (auto failure = asyncResult->SavedException()) {
        std::rethrow_exception(failure);
    }
}

// Needs streamEncryptor to be set, which in this class happens in SelectCrypto with replace.
// Decrypt depends on streamDecryptor in the same way.
void EncryptedSocket::Encrypt(std::span<uint8_t> data, int32_t offset, int32_t length) {
    streamEncryptor->Encrypt(data, offset, length);
}

void EncryptedSocket::Decrypt(std::span<uint8_t> data, int32_t offset, int32_t length) {
    streamDecryptor->Decrypt(data, offset, length);
}

void EncryptedSocket::Complete(std::exception_ptr failure) {
    // The first completion wins; the result keeps itself alive while its callback runs.
    if (auto result = asyncResult) {
        result->Complete(std::move(failure));
    }
}

bool EncryptedSocket::Finished() const { return asyncResult && asyncResult->IsCompleted(); }

// A step that arrives after completion is dropped, so a late transfer cannot carry on a handshake
// that has already failed. Exceptions end here instead of escaping into the thread that delivered
// the transfer.
void EncryptedSocket::Run(const std::function<void()>& step) {
    if (Finished()) {
        return;
    }
    try {
        step();
    } catch (...) {
        Complete(std::current_exception());
    }
}

void EncryptedSocket::SendY() {
    // The mask gives a pad of 0 to 511 bytes. The whole message is filled with random bytes and Y
    // then overwrites the front, so a pad of 300 makes a 396-byte message whose last 300 bytes
    // stay random.
    const int32_t pad = static_cast<int32_t>(Rivulo::Platform::RandomUInt32() & 0x1FF);
    std::vector<uint8_t> message = Rivulo::Platform::RandomBytes(static_cast<size_t>(KeyLength + pad));
    std::copy(Y.begin(), Y.end(), message.begin());
    SendMessage(std::move(message));
}

void EncryptedSocket::ReceiveY() { ReceiveMessage(OtherY, KeyLength, [this] { doneReceiveY(); }); }

void EncryptedSocket::ReceiveMessage(std::span<uint8_t> buffer, int32_t length, std::function<void()> next,
                                     const char* failure) {
    if (length == 0) {
        Run(next);
        return;
    }
    int32_t copied = 0;
    // Initial bytes precede whatever the connection still holds, so they are used up first. For a
    // length of 96 with 60 of them left, 60 are copied and the receive below asks for 36 more at
    // position 60.
    if (initialBufferCount > 0) {
        copied = std::min(initialBufferCount, length);
        std::memcpy(buffer.data(), initialBuffer.data() + initialBufferOffset, static_cast<size_t>(copied));
        initialBufferOffset += copied;
        initialBufferCount -= copied;
        bytesReceived += copied;
        if (initialBufferCount == 0) {
            initialBuffer.clear();
            initialBuffer.shrink_to_fit();
            initialBufferOffset = 0;
        }
        if (copied == length) {
            Run(next);
            return;
        }
    }
    // The steps passed as next capture a bare this, so the completion holds a shared pointer to
    // keep the object, and the member buffers being filled, alive.
    auto self = shared_from_this();
    Connections::NetworkIO::EnqueueReceive(
        socket, buffer, copied, length - copied, nullptr, nullptr, nullptr,
        [self, next = std::move(next), failure](bool succeeded, int32_t count, const std::any&) {
            if (!succeeded) {
                self->Complete(std::make_exception_ptr(MessageException(failure)));
                return;
            }
            self->bytesReceived += count;
            self->Run(next);
        });
}

void EncryptedSocket::SendMessage(std::vector<uint8_t> bytes) {
    if (bytes.empty()) {
        return;
    }
    // The completion shares ownership of the bytes, so the buffer handed to EnqueueSend outlives
    // this call.
    auto held = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
    {
        std::lock_guard lock(sendLock_);
        // Counted before the send is queued, because the completion may run on another thread
        // before EnqueueSend returns.
        ++pendingSends_;
    }
    auto self = shared_from_this();
    Connections::NetworkIO::EnqueueSend(
        socket, *held, 0, static_cast<int32_t>(held->size()), nullptr, nullptr, nullptr,
        [self, held](bool succeeded, int32_t, const std::any&) {
            // The decision is made under the lock but acted on after its release, so the
            // handshake's callback never runs with sendLock_ held.
            bool complete = false;
            {
                std::lock_guard lock(self->sendLock_);
                --self->pendingSends_;
                complete = succeeded && self->readyToComplete_ && self->pendingSends_ == 0;
            }
            if (!succeeded) {
                self->Complete(std::make_exception_ptr(MessageException("Could not send required data")));
            } else if (complete) {
                self->Complete(nullptr);
            }
        });
}

// Success needs both readyToComplete_ and no pending send. Whichever happens last completes the
// handshake: this call, or the completion of the final send. The shared lock keeps either from
// missing the other.
void EncryptedSocket::CompleteWhenSent() {
    bool complete = false;
    {
        std::lock_guard lock(sendLock_);
        readyToComplete_ = true;
        complete = pendingSends_ == 0;
    }
    if (complete) {
        Complete(nullptr);
    }
}

void EncryptedSocket::Synchronize(std::vector<uint8_t> pattern, int32_t stopPoint) {
    synchronizeData = std::move(pattern);
    syncStopPoint = stopPoint;
    synchronizeWindow.assign(synchronizeData.size(), 0);
    // Even an immediate match needs a full window, so fail before reading if that would pass the
    // limit. With 96 bytes received, a 20-byte pattern and a stop point of 628, the first read
    // ends at 116 and is allowed.
    if (bytesReceived + static_cast<int32_t>(synchronizeData.size()) > syncStopPoint) {
        throw EncryptionException("Couldn't synchronise 1");
    }
    FillSynchronizeBytes(0);
}

// The first valid bytes of the window are kept from the previous attempt, and only the rest is
// received.
void EncryptedSocket::FillSynchronizeBytes(int32_t valid) {
    const int32_t length = static_cast<int32_t>(synchronizeWindow.size());
    ReceiveMessage(std::span<uint8_t>(synchronizeWindow).subspan(static_cast<size_t>(valid)), length - valid,
                   [this] { SynchronizeReceived(); }, "Could not fill sync. bytes");
}

void EncryptedSocket::SynchronizeReceived() {
    if (synchronizeWindow == synchronizeData) {
        doneSynchronize();
        return;
    }
    // The next place the pattern can start: the first later byte equal to its first byte, or
    // just behind the window.
    const size_t length = synchronizeWindow.size();
    // No match can start at a skipped byte, since it differs from the pattern's first one. For
    // pattern A B C and window A A B, shift is 1: A B moves to the front and one byte is read.
    // Without a later A, shift is 3 and the window is refilled. As shift is also the number of
    // bytes read next, a match is found without consuming anything behind it.
    size_t shift = 1;
    while (shift < length && synchronizeWindow[shift] != synchronizeData[0]) {
        ++shift;
    }
    // Reading on would take bytes past the longest pad the protocol allows.
    if (bytesReceived + static_cast<int32_t>(shift) > syncStopPoint) {
        throw EncryptionException("Could not resyncronise the stream");
    }
    std::memmove(synchronizeWindow.data(), synchronizeWindow.data() + shift, length - shift);
    FillSynchronizeBytes(static_cast<int32_t>(length - shift));
}

// Only the length is random, from 0 to 511; the bytes are all zero.
std::vector<uint8_t> EncryptedSocket::GeneratePad() {
    return std::vector<uint8_t>(Rivulo::Platform::RandomUInt32() & 0x1FF, 0);
}

// Gives the digest of the parts joined in order. They pass through the member hasher, so calls
// must not overlap.
std::array<uint8_t, 20> EncryptedSocket::Hash(std::initializer_list<std::span<const uint8_t>> parts) {
    for (const auto& part : parts) {
        hasher.Append(part);
    }
    return hasher.Finish();
}

void EncryptedSocket::CreateCryptors(std::string_view encryptionSalt, std::string_view decryptionSalt) {
    // The salt is the only difference between the two keys, so the peer has to use the same salts
    // with the directions swapped.
    const auto encryptionKey = Hash({Text(encryptionSalt), S, SKEY.Hash()});
    const auto decryptionKey = Hash({Text(decryptionSalt), S, SKEY.Hash()});
    encryptor = std::make_shared<RC4>(encryptionKey);
    decryptor = std::make_shared<RC4>(decryptionKey);
}

// RC4 advances its key stream with each byte, so data must be encrypted in the order it is sent,
// and once only. The same holds for DoDecrypt and the order of arrival.
std::vector<uint8_t> EncryptedSocket::DoEncrypt(std::span<const uint8_t> data) {
    std::vector<uint8_t> copy(data.begin(), data.end());
    encryptor->Apply(copy);
    return copy;
}

std::vector<uint8_t> EncryptedSocket::DoDecrypt(std::span<const uint8_t> data) {
    std::vector<uint8_t> copy(data.begin(), data.end());
    decryptor->Apply(copy);
    return copy;
}

void EncryptedSocket::DoEncrypt(std::span<uint8_t> data, int32_t offset, int32_t length) {
    encryptor->Encrypt(data, offset, length);
}

void EncryptedSocket::DoDecrypt(std::span<uint8_t> data, int32_t offset, int32_t length) {
    decryptor->Decrypt(data, offset, length);
}

int EncryptedSocket::SelectCrypto(std::span<const uint8_t> remote, bool replace) {
    if (remote.size() < 4) {
        throw ArgumentException("A crypto field has 4 bytes", "remote");
    }
    CryptoSelect = {0, 0, 0, 0};
    // Only the last byte is examined. An offer of 3 selects RC4 (returns 2) if RC4Full is allowed,
    // otherwise 1 if RC4Header is. If nothing matches, CryptoSelect stays zero and the call
    // throws.
    const uint8_t offered = remote[remote.size() - 1];
    if ((offered & 0x02) != 0 && Has(allowedEncryption, EncryptionTypes::RC4Full)) {
        CryptoSelect[3] |= 0x02;
        if (replace) {
            // The stream takes over the handshake's own cipher objects, so their key streams
            // continue where the handshake left them instead of starting again.
            streamEncryptor = encryptor;
            streamDecryptor = decryptor;
        }
        return 2;
    }
    if ((offered & 0x01) != 0 && Has(allowedEncryption, EncryptionTypes::RC4Header)) {
        CryptoSelect[3] |= 0x01;
        if (replace) {
            streamEncryptor = std::make_shared<RC4Header>();
            streamDecryptor = std::make_shared<RC4Header>();
        }
        return 1;
    }
    throw EncryptionException("No valid encryption method detected");
}

// Rejects an oversized pad before anything is received for it: bytes 2, 0 give 512 and pass, while
// 2, 1 give 513 and throw.
int32_t EncryptedSocket::PadLength(std::span<const uint8_t> twoBytes) {
    const int32_t length = DeLen(twoBytes);
    if (length > MaxPadLength) {
        throw EncryptionException("Invalid padding length");
    }
    return length;
}

}  // namespace Zelvano::Client::Encryption
