#pragma once

// Helpers of the metainfo tests: an error's chain of messages, a bencode writer that keeps keys in the order given (so tests can
// write non-canonical files), an independent scan for the raw "info" bytes, and mktorrent and
// sha1sum runners.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/metainfo/BEncodingException.h"
#include "engine/metainfo/TorrentException.h"

namespace MetainfoTest {

// The messages of an error and of its inner errors, outermost first.
inline std::vector<std::string> Chain(std::exception_ptr error) {
    std::vector<std::string> messages;
    while (error) {
        try {
            std::rethrow_exception(error);
        } catch (const Zelvano::TorrentException& e) {
            messages.push_back(e.what());
            error = e.InnerException();
        } catch (const Zelvano::BEncoding::BEncodingException& e) {
            messages.push_back(e.what());
            error = e.InnerException();
        } catch (const std::exception& e) {
            messages.push_back(e.what());
            error = nullptr;
        }
    }
    return messages;
}

// Bencode text. D keeps the order it is given.
inline std::string S(const std::string& text) { return std::to_string(text.size()) + ":" + text; }
inline std::string I(long long n) { return "i" + std::to_string(n) + "e"; }
inline std::string L(const std::vector<std::string>& items) {
    std::string out = "l";
    for (const auto& item : items) {
        out += item;
    }
    return out + "e";
}
inline std::string D(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string out = "d";
    for (const auto& [key, value] : entries) {
        out += S(key) + value;
    }
    return out + "e";
}
// `count` distinct 20-byte hashes as one string value.
inline std::string Pieces(int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        for (int j = 0; j < 20; ++j) {
            bytes += static_cast<char>((i * 31 + j * 7) & 0xFF);
        }
    }
    return S(bytes);
}

// A valid single-file info dictionary: 10 bytes in pieces of 4.
inline std::string SingleInfoText() {
    return D({{"length", I(10)}, {"name", S("f")}, {"piece length", I(4)}, {"pieces", Pieces(3)}});
}

inline std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

inline std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The end of the bencoded value that starts at `pos` (a scan of its own, independent of the decoder).
inline size_t SkipValue(const std::vector<uint8_t>& b, size_t pos) {
    if (pos >= b.size()) {
        throw std::runtime_error("truncated");
    }
    char c = static_cast<char>(b[pos]);
    if (c == 'i') {
        while (b.at(pos) != 'e') {
            ++pos;
        }
        return pos + 1;
    }
    if (c == 'l' || c == 'd') {
        ++pos;
        while (b.at(pos) != 'e') {
            pos = SkipValue(b, pos);
        }
        return pos + 1;
    }
    size_t colon = pos;
    while (b.at(colon) != ':') {
        ++colon;
    }
    size_t length = std::stoul(std::string(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(colon)));
    return colon + 1 + length;
}

// The bytes of the root's "info" value exactly as they stand.
inline std::vector<uint8_t> RawInfo(const std::vector<uint8_t>& file) {
    size_t pos = 1;  // after the root "d"
    while (file.at(pos) != 'e') {
        size_t keyEnd = SkipValue(file, pos);
        std::string key(file.begin() + static_cast<long>(pos), file.begin() + static_cast<long>(keyEnd));
        size_t valueEnd = SkipValue(file, keyEnd);
        if (key == "4:info") {
            return {file.begin() + static_cast<long>(keyEnd), file.begin() + static_cast<long>(valueEnd)};
        }
        pos = valueEnd;
    }
    throw std::runtime_error("no info");
}

inline int Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

inline std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// sha1sum of a file, in lower-case hex.
inline std::string Sha1Sum(const std::filesystem::path& path) {
    std::string command = "sha1sum " + Quote(path.string());
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("popen failed");
    }
    char buffer[128] = {};
    std::string out;
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    pclose(pipe);
    return out.substr(0, 40);
}

inline bool HaveMktorrent() {
    return Run("command -v mktorrent") == 0;
}

}  // namespace MetainfoTest
