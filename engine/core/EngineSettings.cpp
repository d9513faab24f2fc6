/*
 * Holds the engine's options, fills them through a chain of constructors, and copies and compares
 * them as snapshots. The shorter constructors all end in the eight-argument one. Copying goes
 * through CopyFrom under the source's lock, and assignment and Equals start from such copies, so
 * no path holds the locks of two records at once. A new field has to be added to both CopyFrom and
 * operator=, or copies will silently miss it.
 */
#include "engine/core/EngineSettings.h"

#include <utility>

namespace Zelvano::Client {

// A default record has no save folder, port 52138, 150 connections, 5 of them half-open at most,
// and no speed limits.
EngineSettings::EngineSettings()
    : EngineSettings(DefaultSaveFolder, DefaultListenPort, DefaultMaxConnections, DefaultMaxHalfOpenConnections,
                     DefaultMaxDownloadSpeed, DefaultMaxUploadSpeed, DefaultAllowedEncryption,
                     DefaultMaxActiveTorrents) {}

EngineSettings::EngineSettings(SaveFolder saveFolder, int32_t listenPort)
    : EngineSettings(std::move(saveFolder), listenPort, DefaultMaxConnections, DefaultMaxHalfOpenConnections,
                     DefaultMaxDownloadSpeed, DefaultMaxUploadSpeed, DefaultAllowedEncryption,
                     DefaultMaxActiveTorrents) {}

EngineSettings::EngineSettings(SaveFolder saveFolder, int32_t listenPort, int32_t globalMaxConnections)
    : EngineSettings(std::move(saveFolder), listenPort, globalMaxConnections, DefaultMaxHalfOpenConnections,
                     DefaultMaxDownloadSpeed, DefaultMaxUploadSpeed, DefaultAllowedEncryption,
                     DefaultMaxActiveTorrents) {}

EngineSettings::EngineSettings(SaveFolder saveFolder, int32_t listenPort, int32_t globalMaxConnections,
                               int32_t globalHalfOpenConnections)
    : EngineSettings(std::move(saveFolder), listenPort, globalMaxConnections, globalHalfOpenConnections,
                     DefaultMaxDownloadSpeed, DefaultMaxUploadSpeed, DefaultAllowedEncryption,
                     DefaultMaxActiveTorrents) {}

// The other non-copying constructors end here. Port, connections, half-open and the two speeds are
// neighbouring int32_t arguments, so swapped ones still compile. Fields without a parameter get
// fixed values below; maxAvailablePeers_ keeps its in-class default of 2000, and the reported
// address and user agent start empty.
EngineSettings::EngineSettings(SaveFolder saveFolder, int32_t listenPort, int32_t globalMaxConnections,
                               int32_t globalHalfOpenConnections, int32_t globalMaxDownloadSpeed,
                               int32_t globalMaxUploadSpeed, EncryptionTypes allowedEncryption,
                               int32_t maxActiveTorrents)
    : haveSupressionEnabled_(DefaultEnableHaveSupression),
      allowedEncryption_(allowedEncryption),
      listenPort_(listenPort),
      globalMaxConnections_(globalMaxConnections),
      globalMaxHalfOpenConnections_(globalHalfOpenConnections),
      globalMaxDownloadSpeed_(globalMaxDownloadSpeed),
      globalMaxUploadSpeed_(globalMaxUploadSpeed),
      maxOpenStreams_(15),
      maxReadRate_(0),
      maxWriteRate_(0),
      preferEncryption_(false),
      saveFolder_(std::move(saveFolder)),
      maxActiveTorrents_(maxActiveTorrents),
      checkHashAfterCompletion_(false),
      dontUseWwlan_(true) {}

// The fields are filled in the body because they must be read under the source's lock. This
// object's own lock is not needed, as no other thread can see it yet.
EngineSettings::EngineSettings(const EngineSettings& other) { CopyFrom(other); }

EngineSettings& EngineSettings::operator=(const EngineSettings& other) {
    if (this != &other) {
        EngineSettings copy(other);  // snapshot first: never hold both locks
        std::lock_guard lock(mutex_);
        // The copy is local to this call, so its fields are read without its lock. The explicit
        // load() is needed because one std::atomic cannot be assigned from another. Getters that
        // read without the lock may see some fields new and others still old until this block
        // ends.
        haveSupressionEnabled_ = copy.haveSupressionEnabled_.load();
        allowedEncryption_ = copy.allowedEncryption_.load();
        listenPort_ = copy.listenPort_.load();
        globalMaxConnections_ = copy.globalMaxConnections_.load();
        globalMaxHalfOpenConnections_ = copy.globalMaxHalfOpenConnections_.load();
        globalMaxDownloadSpeed_ = copy.globalMaxDownloadSpeed_.load();
        globalMaxUploadSpeed_ = copy.globalMaxUploadSpeed_.load();
        maxOpenStreams_ = copy.maxOpenStreams_.load();
        maxReadRate_ = copy.maxReadRate_.load();
        maxWriteRate_ = copy.maxWriteRate_.load();
        preferEncryption_ = copy.preferEncryption_.load();
        // EndPoint declares its own copy operations and so has no move; this still copies the
        // endpoint, together with its cached address bytes.
        reportedEndpoint_ = std::move(copy.reportedEndpoint_);
        saveFolder_ = std::move(copy.saveFolder_);
        maxActiveTorrents_ = copy.maxActiveTorrents_.load();
        maxAvailablePeers_ = copy.maxAvailablePeers_.load();
        checkHashAfterCompletion_ = copy.checkHashAfterCompletion_.load();
        dontUseWwlan_ = copy.dontUseWwlan_.load();
        userAgent_ = std::move(copy.userAgent_);
    }
    return *this;
}

// Locks only the source and writes this object's fields unguarded, so it suits an object still
// under construction, as in the copy constructor. Assignment takes its values from here too, so a
// field left out is lost there as well as in Clone.
void EngineSettings::CopyFrom(const EngineSettings& other) {
    std::lock_guard lock(other.mutex_);
    haveSupressionEnabled_ = other.haveSupressionEnabled_.load();
    allowedEncryption_ = other.allowedEncryption_.load();
    listenPort_ = other.listenPort_.load();
    globalMaxConnections_ = other.globalMaxConnections_.load();
    globalMaxHalfOpenConnections_ = other.globalMaxHalfOpenConnections_.load();
    globalMaxDownloadSpeed_ = other.globalMaxDownloadSpeed_.load();
    globalMaxUploadSpeed_ = other.globalMaxUploadSpeed_.load();
    maxOpenStreams_ = other.maxOpenStreams_.load();
    maxReadRate_ = other.maxReadRate_.load();
    maxWriteRate_ = other.maxWriteRate_.load();
    preferEncryption_ = other.preferEncryption_.load();
    // Copying the endpoint takes its cacheMutex_ while other.mutex_ is held, so the locks nest in
    // the order record, then endpoint.
    reportedEndpoint_ = other.reportedEndpoint_;
    saveFolder_ = other.saveFolder_;
    maxActiveTorrents_ = other.maxActiveTorrents_.load();
    maxAvailablePeers_ = other.maxAvailablePeers_.load();
    checkHashAfterCompletion_ = other.checkHashAfterCompletion_.load();
    dontUseWwlan_ = other.dontUseWwlan_.load();
    userAgent_ = other.userAgent_;
}

// The store is atomic by itself; the lock is there to keep a setter from landing in the middle of
// CopyFrom. Two setter calls in a row are still two changes, and a clone can fall between them.
#define ZELVANO_SETTER(Name, field, Type) \
    void EngineSettings::Set##Name(Type value) { \
        std::lock_guard lock(mutex_); \
        field.store(value); \
    }

// Each line defines one setter, whose type must match the header's declaration. Some public names
// differ from their fields: MaxOpenFiles writes maxOpenStreams_. The save folder has no setter and
// changes only when the whole record is assigned.
ZELVANO_SETTER(HaveSupressionEnabled, haveSupressionEnabled_, bool)
ZELVANO_SETTER(AllowedEncryption, allowedEncryption_, EncryptionTypes)
ZELVANO_SETTER(ListenPort, listenPort_, int32_t)
ZELVANO_SETTER(GlobalMaxConnections, globalMaxConnections_, int32_t)
ZELVANO_SETTER(GlobalMaxHalfOpenConnections, globalMaxHalfOpenConnections_, int32_t)
ZELVANO_SETTER(GlobalMaxDownloadSpeed, globalMaxDownloadSpeed_, int32_t)
ZELVANO_SETTER(GlobalMaxUploadSpeed, globalMaxUploadSpeed_, int32_t)
ZELVANO_SETTER(MaxOpenFiles, maxOpenStreams_, int32_t)
ZELVANO_SETTER(MaxReadRate, maxReadRate_, int32_t)
ZELVANO_SETTER(MaxWriteRate, maxWriteRate_, int32_t)
ZELVANO_SETTER(PreferEncryption, preferEncryption_, bool)
ZELVANO_SETTER(MaxActiveTorrents, maxActiveTorrents_, int32_t)
ZELVANO_SETTER(MaxAvailablePeers, maxAvailablePeers_, int32_t)
ZELVANO_SETTER(CheckHashAfterCompletion, checkHashAfterCompletion_, bool)
ZELVANO_SETTER(DontUseWwan, dontUseWwlan_, bool)

#undef ZELVANO_SETTER

std::optional<EndPoint> EngineSettings::ReportedAddress() const {
    // An optional endpoint cannot be read atomically, so the copy handed to the caller is made
    // under the lock.
    std::lock_guard lock(mutex_);
    return reportedEndpoint_;
}

void EngineSettings::SetReportedAddress(std::optional<EndPoint> value) {
    std::lock_guard lock(mutex_);
    reportedEndpoint_ = std::move(value);
}

std::optional<std::string> EngineSettings::UserAgent() const {
    std::lock_guard lock(mutex_);
    return userAgent_;
}

void EngineSettings::SetUserAgent(std::optional<std::string> value) {
    // Readers copy the string under this same lock, so they never meet it half replaced. Passing
    // nullopt clears it.
    std::lock_guard lock(mutex_);
    userAgent_ = std::move(value);
}

bool EngineSettings::Equals(const EngineSettings& other) const {
    // Beyond saving work, this keeps a record equal to itself: two snapshots taken one after the
    // other could differ if a setter ran between them.
    if (this == &other) {
        return true;
    }
    // Each side is copied under its own lock, one after the other. The comparison then runs on
    // private copies, so saveFolder_ can be read here without a lock.
    const EngineSettings mine(*this);
    const EngineSettings theirs(other);
    return mine.GlobalMaxConnections() == theirs.GlobalMaxConnections() &&
           mine.GlobalMaxDownloadSpeed() == theirs.GlobalMaxDownloadSpeed() &&
           mine.GlobalMaxHalfOpenConnections() == theirs.GlobalMaxHalfOpenConnections() &&
           mine.GlobalMaxUploadSpeed() == theirs.GlobalMaxUploadSpeed() && mine.ListenPort() == theirs.ListenPort() &&
           mine.AllowedEncryption() == theirs.AllowedEncryption() && mine.saveFolder_ == theirs.saveFolder_;
}

// The save folder is left out although Equals compares it: equal records still hash alike, and
// those differing only in folder collide. A setter changes the hash, so a record used as a key in
// a hashed container must stay unchanged.
int32_t EngineSettings::GetHashCode() const noexcept {
    // The sum is unsigned because signed overflow is undefined, whereas this wraps: 2147483647 + 1
    // comes back as -2147483648. With default settings it is 52138 + 150 + 5 + 0 + 0 = 52293, plus
    // the encryption value.
    uint32_t sum = static_cast<uint32_t>(ListenPort());
    sum += static_cast<uint32_t>(GlobalMaxConnections());
    sum += static_cast<uint32_t>(GlobalMaxHalfOpenConnections());
    sum += static_cast<uint32_t>(GlobalMaxDownloadSpeed());
    sum += static_cast<uint32_t>(GlobalMaxUploadSpeed());
    sum += static_cast<uint32_t>(static_cast<int32_t>(AllowedEncryption()));
    return static_cast<int32_t>(sum);
}

}  // namespace Zelvano::Client
