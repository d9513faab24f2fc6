// The settings files: any bytes as a settings.json, read, changed in batches, written and read back.
//  - A file the reader refuses is moved aside whole to "settings.json.corrupt" and the container
//    starts empty; a file it takes stays as it was.
//  - Changes made from four threads at once (values of every type set, values removed, containers
//    made) land exactly as a model of them says, and an invalid key from the input is refused with
//    nothing changed.
//  - The file written then reads back, by a new reader, as the same tree.
// The first input byte seeds the changes (and only when its two top bits are set are there writes
// at all: writes are slow, and most inputs explore the reader); the rest is the file.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/storage/SettingsContainer.h"
#include "platform/storage/StorageError.h"

namespace {

using Rivulo::Platform::SettingsContainer;
using Rivulo::Platform::SettingValue;
using Rivulo::Platform::StorageError;
using Rivulo::Platform::TimeSpan;

void Fail(int line) {
    std::fprintf(stderr, "SettingsFuzz.cpp:%d: check failed\n", line);
    std::abort();
}
#define Require(condition) ((condition) ? void() : Fail(__LINE__))

// A container's content, compared with NaN equal to itself.
struct Tree {
    std::map<std::string, SettingValue> values;
    std::map<std::string, Tree> containers;
};

bool SameValue(const SettingValue& a, const SettingValue& b) {
    if (a.index() != b.index()) {
        return false;
    }
    if (const auto* x = std::get_if<double>(&a)) {
        const double y = std::get<double>(b);
        return std::memcmp(x, &y, sizeof y) == 0 || (std::isnan(*x) && std::isnan(y));
    }
    return a == b;
}

bool Same(const Tree& a, const Tree& b) {
    if (a.values.size() != b.values.size() || a.containers.size() != b.containers.size()) {
        return false;
    }
    for (auto i = a.values.begin(), j = b.values.begin(); i != a.values.end(); ++i, ++j) {
        if (i->first != j->first || !SameValue(i->second, j->second)) {
            return false;
        }
    }
    for (auto i = a.containers.begin(), j = b.containers.begin(); i != a.containers.end(); ++i, ++j) {
        if (i->first != j->first || !Same(i->second, j->second)) {
            return false;
        }
    }
    return true;
}

Tree Dump(const SettingsContainer& container) {
    Tree tree;
    for (const auto& key : container.Keys()) {
        auto value = container.TryGetValue(key);
        Require(value.has_value() && container.HasValue(key));
        tree.values.emplace(key, *value);
    }
    for (const auto& name : container.ContainerNames()) {
        Require(container.HasContainer(name));
        tree.containers.emplace(name, Dump(container.CreateContainer(name)));
    }
    return tree;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

size_t Count(const Tree& tree) {
    size_t n = tree.values.size();
    for (const auto& [name, child] : tree.containers) {
        n += Count(child);
    }
    return n;
}

// Empties the container tree, so that the store the reader keeps for the file (for the life of
// the process) holds little. Each removal is a write: only small trees are emptied.
void Clear(SettingsContainer container) {
    for (const auto& key : container.Keys()) {
        container.RemoveValue(key);
    }
    for (const auto& name : container.ContainerNames()) {
        Clear(container.CreateContainer(name));
    }
}

const std::filesystem::path& Folder() {
    // Never destroyed, so that the clean-up at exit still has it.
    static const std::filesystem::path* folder = [] {
        std::string pattern = std::filesystem::exists("/dev/shm") ? "/dev/shm/rivulo-fuzz-settings-XXXXXX"
                                                                    : "/tmp/rivulo-fuzz-settings-XXXXXX";
        Require(mkdtemp(pattern.data()) != nullptr);
        return new std::filesystem::path(pattern);
    }();
    static const bool cleanUp = (std::atexit([] {
                                     std::error_code ignored;
                                     std::filesystem::remove_all(Folder(), ignored);
                                 }),
                                 true);
    (void)cleanUp;
    return *folder;
}

// Thread t's changes: values of every type under its own keys, a removal, a sub-container.
void Change(SettingsContainer root, int t, uint8_t seed, Tree& model) {
    const std::string prefix = "t" + std::to_string(t) + "-";
    const std::vector<SettingValue> values = {
        SettingValue(bool(seed & 1)),
        SettingValue(int32_t(std::numeric_limits<int32_t>::min() + seed)),
        SettingValue(seed & 2 ? std::numeric_limits<double>::quiet_NaN() : -0.0),
        SettingValue(seed & 4 ? std::numeric_limits<double>::infinity() : 1e-310),
        SettingValue(std::string("line\n\"quoted\"\t\x01 \xc3\xa9") + std::to_string(seed)),
        SettingValue(TimeSpan(std::numeric_limits<int64_t>::max() - seed)),
    };
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string key = prefix + std::to_string(i);
        root.SetValue(key, values[i]);
        model.values.insert_or_assign(key, values[i]);
    }
    const std::string removed = prefix + std::to_string(seed % values.size());
    Require(root.RemoveValue(removed));
    model.values.erase(removed);
    Require(!root.RemoveValue(removed));
    auto child = root.CreateContainer(prefix + "child");
    child.SetValue("depth", SettingValue(int32_t(t)));
    model.containers[prefix + "child"].values.insert_or_assign("depth", SettingValue(int32_t(t)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    static uint64_t counter = 0;
    const uint8_t seed = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::filesystem::path file = Folder() / ("s" + std::to_string(++counter) + ".json");
    std::filesystem::path aside = file;
    aside += ".corrupt";
    WriteFile(file, bytes);

    SettingsContainer root = SettingsContainer::FromFile(file);
    Tree model = Dump(root);
    if (std::filesystem::exists(aside)) {
        Require(!std::filesystem::exists(file));
        Require(ReadFile(aside) == bytes);
        Require(model.values.empty() && model.containers.empty());
    } else {
        Require(ReadFile(file) == bytes);
    }

    if ((seed & 0xC0) == 0xC0) {
        // A key taken from the input: refused unless it is UTF-8, and then nothing changes.
        // (Its prefix keeps it apart from the writers' keys below.)
        const std::string key = "k:" + std::string(bytes.substr(0, std::min<size_t>(bytes.size(), 12)));
        try {
            root.SetValue(key, SettingValue(int32_t(7)));
            model.values.insert_or_assign(key, SettingValue(int32_t(7)));
        } catch (const StorageError&) {
        }
        Require(Same(Dump(root), model));

        // Four writers at once: their changes are gathered into shared writes.
        std::vector<Tree> models(4);
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t) {
            writers.emplace_back([&, t] { Change(root, t, static_cast<uint8_t>(seed + t), models[t]); });
        }
        for (auto& writer : writers) {
            writer.join();
        }
        for (auto& part : models) {
            for (auto& [k, v] : part.values) {
                model.values.insert_or_assign(k, v);
            }
            for (auto& [name, child] : part.containers) {
                model.containers[name] = child;
            }
        }
    } else if (!std::filesystem::exists(file)) {
        std::error_code ignored;
        std::filesystem::remove(aside, ignored);
        return 0;  // moved aside, and nothing was written in its place
    }
    const Tree now = Dump(root);
    Require(Same(now, model));

    // A new reader of the written file sees the same tree.
    const std::filesystem::path copy = Folder() / ("c" + std::to_string(counter) + ".json");
    std::filesystem::copy_file(file, copy);
    SettingsContainer again = SettingsContainer::FromFile(copy);
    Require(Same(Dump(again), now));
    std::error_code ignored;
    Require(!std::filesystem::exists(copy.string() + ".corrupt"));

    if ((seed & 0xC0) == 0xC0 && Count(now) <= 64) {
        Clear(root);
        Clear(again);
    }
    std::filesystem::remove(file, ignored);
    std::filesystem::remove(copy, ignored);
    std::filesystem::remove(aside, ignored);
    return 0;
}
