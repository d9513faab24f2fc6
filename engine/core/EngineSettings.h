#pragma once

// The options of the whole engine. The app writes them from its own threads while the engine reads
// them on its loops, so every field is safe to touch from any thread: numbers and flags are atomics
// read without a lock; the texts, the reported address and Clone() take the record's lock (setters
// take it too, so a clone is one consistent snapshot). Setters store values unchecked.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "engine/core/EndPoint.h"
#include "engine/metainfo/EncryptionTypes.h"

namespace Zelvano::Client {

class EngineSettings {
public:
    // A folder handle as the torrents' files use it (TorrentFile::TargetFolder); absent is null.
    using SaveFolder = std::optional<std::filesystem::path>;

    static constexpr bool DefaultEnableHaveSupression = false;
    static inline const SaveFolder DefaultSaveFolder{};
    static constexpr int32_t DefaultMaxConnections = 150;
    static constexpr int32_t DefaultMaxDownloadSpeed = 0;
    static constexpr int32_t DefaultMaxUploadSpeed = 0;
    static constexpr int32_t DefaultMaxHalfOpenConnections = 5;
    static constexpr EncryptionTypes DefaultAllowedEncryption = EncryptionTypes::All;
    static constexpr int32_t DefaultListenPort = 52138;
    static constexpr int32_t DefaultMaxActiveTorrents = 8;
    static constexpr int32_t DefaultMaxAvailablePeers = 2000;

    EngineSettings();
    EngineSettings(SaveFolder saveFolder, int32_t listenPort);
    EngineSettings(SaveFolder saveFolder, int32_t listenPort, int32_t globalMaxConnections);
    EngineSettings(SaveFolder saveFolder, int32_t listenPort, int32_t globalMaxConnections,
                   int32_t globalHalfOpenConnections);
    EngineSettings(SaveFolder saveFolder, int32_t listenPort, int32_t globalMaxConnections,
                   int32_t globalHalfOpenConnections, int32_t globalMaxDownloadSpeed, int32_t globalMaxUploadSpeed,
                   EncryptionTypes allowedEncryption, int32_t maxActiveTorrents);

    EngineSettings(const EngineSettings& other);
    EngineSettings& operator=(const EngineSettings& other);

    bool HaveSupressionEnabled() const noexcept { return haveSupressionEnabled_.load(); }
    void SetHaveSupressionEnabled(bool value);
    EncryptionTypes AllowedEncryption() const noexcept { return allowedEncryption_.load(); }
    void SetAllowedEncryption(EncryptionTypes value);
    int32_t ListenPort() const noexcept { return listenPort_.load(); }
    void SetListenPort(int32_t value);
    int32_t GlobalMaxConnections() const noexcept { return globalMaxConnections_.load(); }
    void SetGlobalMaxConnections(int32_t value);
    int32_t GlobalMaxHalfOpenConnections() const noexcept { return globalMaxHalfOpenConnections_.load(); }
    void SetGlobalMaxHalfOpenConnections(int32_t value);
    // Bytes per second, 0 unlimited.
    int32_t GlobalMaxDownloadSpeed() const noexcept { return globalMaxDownloadSpeed_.load(); }
    void SetGlobalMaxDownloadSpeed(int32_t value);
    int32_t GlobalMaxUploadSpeed() const noexcept { return globalMaxUploadSpeed_.load(); }
    void SetGlobalMaxUploadSpeed(int32_t value);
    int32_t MaxOpenFiles() const noexcept { return maxOpenStreams_.load(); }
    void SetMaxOpenFiles(int32_t value);
    int32_t MaxReadRate() const noexcept { return maxReadRate_.load(); }
    void SetMaxReadRate(int32_t value);
    int32_t MaxWriteRate() const noexcept { return maxWriteRate_.load(); }
    void SetMaxWriteRate(int32_t value);
    bool PreferEncryption() const noexcept { return preferEncryption_.load(); }
    void SetPreferEncryption(bool value);
    std::optional<EndPoint> ReportedAddress() const;
    void SetReportedAddress(std::optional<EndPoint> value);
    int32_t MaxActiveTorrents() const noexcept { return maxActiveTorrents_.load(); }
    void SetMaxActiveTorrents(int32_t value);
    // How many peers a torrent keeps waiting to be connected to; beyond it the one heard of
    // longest ago makes room.
    int32_t MaxAvailablePeers() const noexcept { return maxAvailablePeers_.load(); }
    void SetMaxAvailablePeers(int32_t value);
    bool CheckHashAfterCompletion() const noexcept { return checkHashAfterCompletion_.load(); }
    void SetCheckHashAfterCompletion(bool value);
    bool DontUseWwan() const noexcept { return dontUseWwlan_.load(); }
    void SetDontUseWwan(bool value);
    std::optional<std::string> UserAgent() const;
    void SetUserAgent(std::optional<std::string> value);

    bool UnlimitedGlobalMaxConnections() const noexcept { return GlobalMaxConnections() == 0; }

    // Each torrent has its own location: always empty, and setting it does nothing.
    std::string SavePath() const { return {}; }
    void SetSavePath(const std::string&) {}

    // Every field copied.
    EngineSettings Clone() const { return EngineSettings(*this); }

    // Equal global connection, half-open and speed limits, listen port, allowed encryption and
    // save folder; the other fields are not compared.
    bool Equals(const EngineSettings& other) const;
    bool operator==(const EngineSettings& other) const { return Equals(other); }
    // The wrapping 32-bit sum of the port, the three global limits, the two speeds and the
    // encryption flags.
    int32_t GetHashCode() const noexcept;

private:
    void CopyFrom(const EngineSettings& other);

    mutable std::mutex mutex_;
    std::atomic<bool> haveSupressionEnabled_;
    std::atomic<EncryptionTypes> allowedEncryption_;
    std::atomic<int32_t> listenPort_;
    std::atomic<int32_t> globalMaxConnections_;
    std::atomic<int32_t> globalMaxHalfOpenConnections_;
    std::atomic<int32_t> globalMaxDownloadSpeed_;
    std::atomic<int32_t> globalMaxUploadSpeed_;
    std::atomic<int32_t> maxOpenStreams_;
    std::atomic<int32_t> maxReadRate_;
    std::atomic<int32_t> maxWriteRate_;
    std::atomic<bool> preferEncryption_;
    std::optional<EndPoint> reportedEndpoint_;  // under mutex_
    SaveFolder saveFolder_;                     // under mutex_
    std::atomic<int32_t> maxActiveTorrents_;
    std::atomic<int32_t> maxAvailablePeers_{DefaultMaxAvailablePeers};
    std::atomic<bool> checkHashAfterCompletion_;
    std::atomic<bool> dontUseWwlan_;
    std::optional<std::string> userAgent_;  // under mutex_
};

}  // namespace Zelvano::Client
