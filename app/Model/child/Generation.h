#pragma once

// What generation n of the crash-safety child writes, so that the test can tell a whole
// generation from a torn one.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <memory>
#include <vector>

#include "app/Model/TorrentDataContract.h"

namespace CrashTest {

// The torrent list of generation n: 1 + n % 20 entries, each named after n.
inline std::vector<std::shared_ptr<Rivulo::Model::TorrentData>> TorrentsList(int32_t n) {
    std::vector<std::shared_ptr<Rivulo::Model::TorrentData>> list;
    for (int32_t i = 0; i < 1 + n % 20; ++i) {
        auto entry = Rivulo::Model::TorrentData::CreateForReading();
        entry->SetName("generation " + std::to_string(n));
        entry->SetTorrentFileName("copy " + std::to_string(i) + ".torrent");
        entry->SetUri("magnet:?xt=urn:btih:" + std::string(40, 'a') + "&dn=" + std::to_string(n) + "&tr=x");
        list.push_back(std::move(entry));
    }
    return list;
}

// The generation a list file holds: 0 when absent, -1 when it does not read or is no whole one.
inline int32_t TorrentsGeneration(const std::string& bytes) {
    try {
        auto list = Rivulo::Model::TorrentDataContract::Deserialize(bytes);
        if (list.empty()) {
            return -1;
        }
        std::string name = list[0]->Name();
        int32_t n = std::atoi(name.c_str() + std::string("generation ").size());
        return Rivulo::Model::TorrentDataContract::Serialize(TorrentsList(n)) == bytes ? n : -1;
    } catch (...) {
        return -1;
    }
}

// A bencoded dictionary of n resume-like records; its size grows with n.
inline std::vector<uint8_t> ResumeBytes(int32_t n) {
    std::string text = "d";
    for (int32_t i = 0; i < 1 + n % 50; ++i) {
        char key[41];
        std::snprintf(key, sizeof key, "%040X", static_cast<unsigned>(i));
        std::string value = "generation " + std::to_string(n) + ";";
        text += "40:" + std::string(key) + std::to_string(value.size()) + ":" + value;
    }
    text += "e";
    return {text.begin(), text.end()};
}

// Starts with n in four bytes, most significant first.
inline std::vector<uint8_t> NodeBytes(int32_t n) {
    std::vector<uint8_t> bytes(4 + 26 * (1 + n % 40));
    for (size_t i = 0; i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(n) >> (24 - 8 * i));
    }
    for (size_t i = 4; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(n * 31 + static_cast<int32_t>(i));
    }
    return bytes;
}

// The generation that bytes claim to be: read from them, to be checked against the derivation.
inline int32_t ClaimedByNodes(const std::string& bytes) {
    if (bytes.size() < 4) {
        return -1;
    }
    uint32_t n = 0;
    for (size_t i = 0; i < 4; ++i) {
        n = (n << 8) | static_cast<uint8_t>(bytes[i]);
    }
    return static_cast<int32_t>(n);
}

inline int32_t ClaimedByResume(const std::string& bytes) {
    auto at = bytes.find("generation ");
    if (at == std::string::npos) {
        return -1;
    }
    return std::atoi(bytes.c_str() + at + 11);
}

inline std::string FolderOf(int32_t n) { return "/media/generation/" + std::to_string(n); }

}  // namespace CrashTest
