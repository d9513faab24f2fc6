/*
 * Keeps typed settings in nested containers, with one in-memory tree per JSON file shared by the
 * containers opened on that file. A container is just a store and a path of names, so each read
 * walks the tree from the root under the store's lock. Changes queue up in the store, and one of
 * the waiting callers writes the whole batch: it gathers a delta against the tree, writes base
 * plus delta as a complete new file, and merges the delta into the tree once the write has
 * succeeded. The file is parsed at the store's first use, and one that does not parse is moved
 * aside so that the settings start empty.
 */
#include "platform/storage/SettingsContainer.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "platform/core/Log.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/StorageError.h"
#include "platform/storage/TransactedFile.h"

namespace Rivulo::Platform {

namespace {

constexpr Logger storageLog{"storage"};
constexpr const char* settingsFileName = "settings.json";

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF): what the JSON reader
// accepts back.
bool IsValidUtf8(std::string_view text) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t length = 0;
        // Bounds for the second byte, narrowed below for four lead bytes: E0 80 80 would be
        // overlong (E0 needs A0 or more), ED A0 80 a surrogate (ED allows at most 9F), F0 80 80 80
        // overlong, and F4 90 80 80 above U+10FFFF. Later bytes take the full 80 to BF.
        unsigned low = 0x80;
        unsigned high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c == 0xE0) {
            length = 3;
            low = 0xA0;
        } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
            length = 3;
        } else if (c == 0xED) {
            length = 3;
            high = 0x9F;
        } else if (c == 0xF0) {
            length = 4;
            low = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3) {
            length = 4;
        } else if (c == 0xF4) {
            length = 4;
            high = 0x8F;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text. As i < n here, the subtraction cannot wrap,
        // and the reads below stay inside the text.
        if (n - i < length) {
            return false;
        }
        auto second = static_cast<unsigned char>(text[i + 1]);
        if (second < low || second > high) {
            return false;
        }
        for (size_t k = 2; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if (next < 0x80 || next > 0xBF) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

// Must run before text reaches the store: AppendJsonString copies bytes from 0x80 up as they are,
// and a single bad sequence would make the JSON reader refuse the whole file at the next load.
void RequireUtf8(std::string_view text, const char* what) {
    if (!IsValidUtf8(text)) {
        throw StorageError(EILSEQ, std::string("A setting's ") + what + " must be UTF-8 text");
    }
}

}  // namespace

namespace Detail {

// A value with its line of the file, made once when the value is stored: a write then copies
// lines instead of formatting every value again.
struct StoredValue {
    // The two fields must agree, so a value is changed by building a new StoredValue through
    // Store, not by assigning to this field.
    SettingValue value;
    std::string line;  // "key": {"type": ..., "value": ...}
};

// One container's content.
struct SettingsNode {
    // The ordered map gives the file a stable key order and is what Merge relies on; std::less<>
    // allows a lookup by string_view without building a string.
    std::map<std::string, StoredValue, std::less<>> values;
    std::map<std::string, std::unique_ptr<SettingsNode>, std::less<>> containers;
};

// What one write changes in a container and below it. A value without content is removed; a
// sub-container that the base does not have is new.
struct SettingsDelta {
    std::map<std::string, std::optional<StoredValue>, std::less<>> values;
    // An entry here matters even when it is empty: for a name that the base lacks, it creates the
    // container.
    std::map<std::string, std::unique_ptr<SettingsDelta>, std::less<>> containers;
};

namespace {

// ---- Writing the file ----

void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    size_t run = 0;  // start of the characters not yet copied
    for (size_t i = 0; i < text.size(); ++i) {
        // Through unsigned char, because with a signed char the bytes of a multi-byte character
        // would be negative and pass for control characters.
        auto u = static_cast<unsigned char>(text[i]);
        if (u >= 0x20 && u != '"' && u != '\\') {
            continue;
        }
        // Copies the plain run before this character in one go, then starts the next run after it.
        // For a"b that is: append a, append the escaped quote, and let the append after the loop
        // add b.
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (u) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default: {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
                out += buffer;
            }
        }
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

template <typename Integer>
void AppendInteger(std::string& out, Integer value) {
    // Enough for a 64-bit integer, which takes at most 20 characters with its sign.
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Finite doubles in their shortest exact form, always with a fraction or exponent so that they
// read back as doubles (-0.0 included); the others as text.
void AppendDouble(std::string& out, double value) {
    // JSON has no literal for NaN or the infinities, so they go out as strings that ParseValue
    // turns back under type "double".
    if (std::isnan(value)) {
        out += "\"NaN\"";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
        return;
    }
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
    out += text;
    // 3.0 is formatted as "3" and becomes "3.0", while 1e+30 stays as it is. Without the suffix,
    // -0.0 would be written as -0, which the JSON reader takes for the integer 0, losing the sign.
    if (text.find_first_of(".e") == std::string_view::npos) {
        out += ".0";
    }
}

// The type names here and in ParseValue are the file format and must stay in step: a new
// alternative of SettingValue needs an overload here and a branch there.
void AppendValue(std::string& out, const SettingValue& value) {
    struct Visitor {
        std::string& out;
        void operator()(bool v) const {
            out += "{\"type\": \"boolean\", \"value\": ";
            out += v ? "true" : "false";
        }
        void operator()(int32_t v) const {
            out += "{\"type\": \"int32\", \"value\": ";
            AppendInteger(out, v);
        }
        void operator()(double v) const {
            out += "{\"type\": \"double\", \"value\": ";
            AppendDouble(out, v);
        }
        void operator()(const std::string& v) const {
            out += "{\"type\": \"string\", \"value\": ";
            AppendJsonString(out, v);
        }
        void operator()(TimeSpan v) const {
            out += "{\"type\": \"timespan\", \"value\": ";
            // The bare count in TimeSpan's own unit; the file does not name the unit, so changing
            // it would change the meaning of files already written.
            AppendInteger(out, v.count());
        }
    };
    std::visit(Visitor{out}, value);
    out += '}';
}

StoredValue Store(std::string_view key, SettingValue value) {
    // The value is moved in first and the line is then made from the stored copy, as the parameter
    // is empty by then. Key "volume" with int32 5 gives "volume": {"type": "int32", "value": 5}.
    StoredValue stored{std::move(value), {}};
    AppendJsonString(stored.line, key);
    stored.line += ": ";
    AppendValue(stored.line, stored.value);
    return stored;
}

// Calls visit(key, base entry or null, delta entry or null) for the union of two maps, in key order.
template <typename BaseMap, typename DeltaMap, typename Visit>
void Merge(const BaseMap& base, const DeltaMap& delta, Visit visit) {
    // Walks both maps side by side, so both must be sorted by the same order. With base {a, c} and
    // delta {b, c} it visits a (base alone), b (delta alone) and c (both). The end checks come
    // first in each condition so that an end iterator is not dereferenced.
    auto b = base.begin();
    auto d = delta.begin();
    while (b != base.end() || d != delta.end()) {
        if (d == delta.end() || (b != base.end() && b->first < d->first)) {
            visit(b->first, &b->second, nullptr);
            ++b;
        } else if (b == base.end() || d->first < b->first) {
            visit(d->first, nullptr, &d->second);
            ++d;
        } else {
            visit(b->first, &b->second, &d->second);
            ++b;
            ++d;
        }
    }
}

// This and EmptyDelta let AppendNode recurse with references when a container exists on one side
// alone: a new one has no base, an untouched one no delta.
const SettingsNode& EmptyNode() {
    static const SettingsNode empty;
    return empty;
}

const SettingsDelta& EmptyDelta() {
    static const SettingsDelta empty;
    return empty;
}

// The container as the base with the delta applied.
void AppendNode(std::string& out, const SettingsNode& base, const SettingsDelta& delta, size_t depth) {
    out += "{\n";
    out.append(2 * depth + 2, ' ');
    out += "\"values\": {";
    bool first = true;
    Merge(base.values, delta.values,
          [&](const std::string&, const StoredValue* old, const std::optional<StoredValue>* change) {
              // A change wins over the old value, and a change without content hides it. A value
              // both set and removed within one batch may have no old value at all and is then
              // simply not written.
              const StoredValue* value = change != nullptr ? (change->has_value() ? &**change : nullptr) : old;
              if (value == nullptr) {
                  return;
              }
              // The comma goes before each entry but the first, since JSON allows none after the
              // last. If first is still true at the end, nothing was written and the braces close
              // as {} on one line.
              out += first ? "\n" : ",\n";
              first = false;
              out.append(2 * depth + 4, ' ');
              out += value->line;
          });
    if (!first) {
        out += '\n';
        out.append(2 * depth + 2, ' ');
    }
    out += "},\n";
    out.append(2 * depth + 2, ' ');
    out += "\"containers\": {";
    first = true;
    Merge(base.containers, delta.containers,
          [&](const std::string& name, const std::unique_ptr<SettingsNode>* old,
              const std::unique_ptr<SettingsDelta>* change) {
              out += first ? "\n" : ",\n";
              first = false;
              out.append(2 * depth + 4, ' ');
              AppendJsonString(out, name);
              out += ": ";
              // Depth counts indentation steps of two spaces, not nesting. A child sits two steps
              // deeper, inside "containers" and then its own name: for the root (0), entries start
              // at column 4, and the child's closing brace lands there too with depth 2.
              AppendNode(out, old != nullptr ? **old : EmptyNode(), change != nullptr ? **change : EmptyDelta(),
                         depth + 2);
          });
    if (!first) {
        out += '\n';
        out.append(2 * depth + 2, ' ');
    }
    out += "}\n";
    out.append(2 * depth, ' ');
    out += '}';
}

// ---- Reading the file ----

struct CorruptFile {
    // Goes to the log. The type does not derive from std::exception; Load catches it and treats
    // the whole file as corrupt.
    std::string reason;
};

SettingValue ParseValue(const nlohmann::json& entry) {
    // The presence checks must come before entry["type"] and entry["value"], because the const
    // operator[] of the JSON library requires the key to exist.
    if (!entry.is_object() || entry.size() != 2 || !entry.contains("type") || !entry.contains("value") ||
        !entry["type"].is_string()) {
        throw CorruptFile{"a value is not {\"type\", \"value\"}"};
    }
    const std::string& type = entry["type"].get_ref<const std::string&>();
    const nlohmann::json& value = entry["value"];
    if (type == "boolean" && value.is_boolean()) {
        return value.get<bool>();
    }
    if (type == "int32" && value.is_number_integer()) {
        // The parser holds non-negative integers as unsigned, so they are compared as uint64_t
        // before any narrowing. 2147483647 is accepted; 2147483648 falls through to the throw at
        // the end, and -2147483648 passes through the signed branch.
        if (value.is_number_unsigned()) {
            auto v = value.get<uint64_t>();
            if (v <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
                return static_cast<int32_t>(v);
            }
        } else {
            auto v = value.get<int64_t>();
            if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()) {
                return static_cast<int32_t>(v);
            }
        }
    }
    if (type == "double") {
        // Any JSON number will do, so a hand-edited 3 reads as 3.0. The reverse does not hold: 3.0
        // under "int32" is refused.
        if (value.is_number()) {
            return value.get<double>();
        }
        if (value.is_string()) {
            const std::string& text = value.get_ref<const std::string&>();
            if (text == "NaN") {
                return std::numeric_limits<double>::quiet_NaN();
            }
            if (text == "Infinity") {
                return std::numeric_limits<double>::infinity();
            }
            if (text == "-Infinity") {
                return -std::numeric_limits<double>::infinity();
            }
        }
    }
    if (type == "string" && value.is_string()) {
        return value.get<std::string>();
    }
    if (type == "timespan" && value.is_number_integer()) {
        // An unsigned value above the int64_t maximum would turn negative in the conversion, so it
        // is refused; negative numbers are already held as signed.
        if (!value.is_number_unsigned() ||
            value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return TimeSpan(value.get<int64_t>());
        }
    }
    // Reached by unknown type names as well as by values of the wrong kind or out of range.
    throw CorruptFile{"a value of type \"" + type + "\" does not fit it"};
}

std::unique_ptr<SettingsNode> ParseNode(const nlohmann::json& json, size_t depth) {
    if (!json.is_object()) {
        throw CorruptFile{"a container is not an object"};
    }
    // The root is depth 0, so a path may hold up to MaxDepth names, the same limit CreateContainer
    // applies; what it allows can therefore be read back. The check also bounds this recursion.
    if (depth > SettingsContainer::MaxDepth) {
        throw CorruptFile{"containers nest too deep"};
    }
    auto node = std::make_unique<SettingsNode>();
    for (const auto& [member, content] : json.items()) {
        if (member == "values" && content.is_object()) {
            for (const auto& [key, entry] : content.items()) {
                // The line is formatted afresh from the parsed value, so the spacing of a
                // hand-edited file is not kept at the next write.
                node->values.emplace(key, Store(key, ParseValue(entry)));
            }
        } else if (member == "containers" && content.is_object()) {
            for (const auto& [name, child] : content.items()) {
                node->containers.emplace(name, ParseNode(child, depth + 1));
            }
        } else {
            // Either member may be absent, which leaves that map empty, but an unknown member or
            // one that is not an object rejects the whole file.
            throw CorruptFile{"unexpected member \"" + member + "\""};
        }
    }
    return node;
}

const SettingsNode* Find(const SettingsNode& root, const std::vector<std::string>& path) {
    // An empty path yields the root. The pointer is good as long as the tree does not change:
    // under the store's lock, or for the caller that is writing.
    const SettingsNode* node = &root;
    for (const auto& name : path) {
        auto it = node->containers.find(name);
        if (it == node->containers.end()) {
            return nullptr;
        }
        node = it->second.get();
    }
    return node;
}

SettingsDelta* FindDelta(SettingsDelta& root, const std::vector<std::string>& path, bool create) {
    SettingsDelta* delta = &root;
    for (const auto& name : path) {
        auto it = delta->containers.find(name);
        if (it == delta->containers.end()) {
            // Looking without creating matters to Collect: an empty delta container left behind by
            // a change that turned out to do nothing would create that container in the file.
            if (!create) {
                return nullptr;
            }
            it = delta->containers.emplace(name, std::make_unique<SettingsDelta>()).first;
        }
        delta = it->second.get();
    }
    return delta;
}

void ApplyDelta(SettingsNode& node, SettingsDelta&& delta) {
    // Moves the new values out of the delta, which must not be used afterwards. It gives the tree
    // the same content that AppendNode has just written from base and delta.
    for (auto& [key, change] : delta.values) {
        if (change) {
            node.values.insert_or_assign(key, std::move(*change));
        } else if (auto it = node.values.find(key); it != node.values.end()) {
            node.values.erase(it);
        }
    }
    for (auto& [name, child] : delta.containers) {
        // The lookup inserts a null pointer for a new name, so the node has to be made before the
        // recursion.
        auto& slot = node.containers[name];
        if (!slot) {
            slot = std::make_unique<SettingsNode>();
        }
        ApplyDelta(*slot, std::move(*child));
    }
}

}  // namespace

// One settings file and its in-memory copy.
//
// Only the writer of the moment changes the tree, and only under the lock once its file is on
// disk; while it builds and writes the file it reads the tree without the lock, beside readers
// that hold the lock.
class SettingsStore {
public:
    enum class Kind { Set, Remove, CreateContainer };
    struct Change {
        Kind kind;
        // This and the key and value refer to the caller's data without copying it. That holds
        // because Apply does not return before the change has been handled, perhaps on another
        // caller's thread.
        const std::vector<std::string>& path;
        std::string_view key;  // the value's key, or the new container's name
        // Null for Remove and CreateContainer.
        const SettingValue* value;
    };

    explicit SettingsStore(std::filesystem::path file) : file_(std::move(file)) {}

    const std::filesystem::path& File() const noexcept { return file_; }

    // Runs read(root) under the lock.
    template <typename Reader>
    auto Read(Reader read) {
        // The lock ends with this function, so read must return copies, not pointers or references
        // into the tree.
        std::lock_guard lock(mutex_);
        EnsureLoaded();
        return read(static_cast<const SettingsNode&>(committed_));
    }

    // Applies the change and writes the file; returns whether the change changed anything.
    bool Apply(const Change& change) {
        // Lives on this caller's stack while queue_ and a batch point to it, so the function may
        // not leave between queuing it and seeing done set.
        Pending pending{change, false, false, nullptr};
        std::unique_lock lock(mutex_);
        EnsureLoaded();
        queue_.push_back(&pending);
        while (!pending.done) {
            if (writing_) {
                // While A writes, B and C queue up and wait here. When A finishes, whichever wakes
                // first writes both changes in one file, and the other finds itself done.
                written_.wait(lock);
                continue;
            }
            // No write runs: this caller writes every change gathered so far.
            writing_ = true;
            std::deque<Pending*> batch;
            // Takes the whole queue, this caller's own change included; changes that arrive after
            // the unlock wait for the next batch.
            batch.swap(queue_);
            // Readers can go on during the slow disk write. Reading committed_ without the lock is
            // possible because writing_ keeps other callers from changing it.
            lock.unlock();
            SettingsDelta delta;
            std::exception_ptr writeError;
            try {
                // When no change in the batch has an effect, nothing is written and the delta
                // stays empty.
                if (Collect(committed_, batch, delta)) {
                    std::string text;
                    // Room for the last size plus an eighth and 1024 bytes: after a file of 8000
                    // bytes, 8000 + 1000 + 1024 = 10024. It is only a hint that saves
                    // reallocations.
                    text.reserve(lastSize_ + lastSize_ / 8 + 1024);
                    AppendNode(text, committed_, delta, 0);
                    text += '\n';
                    EnsureFolder(file_.parent_path());
                    WriteFileTransacted(file_, text);
                    lastSize_ = text.size();
                }
            } catch (...) {
                // Nothing may escape here: writing_ would stay true and the other callers would
                // wait forever.
                writeError = std::current_exception();
            }
            lock.lock();
            if (!writeError) {
                // Only after the file is written, so that a failed write leaves the tree as it was
                // and readers do not see values that never reached the disk.
                ApplyDelta(committed_, std::move(delta));
            }
            for (Pending* p : batch) {
                if (!p->error) {
                    // The whole batch shares the failure. Even a change that counted as no change
                    // gets it, since it may have been judged against an earlier one in the batch
                    // that was not saved.
                    p->error = writeError;
                }
                // Once the lock is released the owner may return and its Pending is gone, so
                // nothing touches the batch's entries after this loop.
                p->done = true;
            }
            writing_ = false;
            // All must wake: those that are done have to return, and one of the rest has to become
            // the next writer. Waking a single caller that is already done would leave the others
            // asleep.
            written_.notify_all();
        }
        if (pending.error) {
            std::rethrow_exception(pending.error);
        }
        return pending.changed;
    }

private:
    struct Pending {
        const Change& change;
        bool changed;
        bool done;
        std::exception_ptr error;
    };

    // Gathers the batch's changes against the base into delta; false when none changes anything.
    static bool Collect(const SettingsNode& base, const std::deque<Pending*>& batch, SettingsDelta& delta) {
        // Changes are judged in queue order, each against the base plus those before it. With x =
        // 1 in the base, the batch Set 2, Set 2, Remove reports true, false, true and leaves one
        // delta entry that removes x.
        bool any = false;
        for (Pending* p : batch) {
            const Change& change = p->change;
            const SettingsNode* node = Find(base, change.path);
            SettingsDelta* changes = FindDelta(delta, change.path, false);
            switch (change.kind) {
                case Kind::Set:
                case Kind::Remove: {
                    // The value as the changes so far leave it.
                    const SettingValue* current = nullptr;
                    // The end iterator of delta.values only gives the variable a type when there
                    // is no delta container; the test of changes below keeps it from being used.
                    auto changed = changes != nullptr ? changes->values.find(change.key) : delta.values.end();
                    if (changes != nullptr && changed != changes->values.end()) {
                        // An entry without content means an earlier change removed the value, so
                        // it counts as absent even if the base still has it.
                        current = changed->second ? &changed->second->value : nullptr;
                    } else if (node != nullptr) {
                        auto it = node->values.find(change.key);
                        current = it != node->values.end() ? &it->second.value : nullptr;
                    }
                    if (change.kind == Kind::Set) {
                        // The comparison includes the type: int32 1 and double 1.0 differ, so
                        // replacing one by the other is a change.
                        p->changed = current == nullptr || !(*current == *change.value);
                    } else {
                        p->changed = current != nullptr;
                    }
                    if (p->changed) {
                        // Creates the delta containers along the path, so setting a value below a
                        // container that does not exist yet creates that container too.
                        FindDelta(delta, change.path, true)
                            ->values.insert_or_assign(std::string(change.key),
                                                      change.kind == Kind::Set
                                                          ? std::optional(Store(change.key, *change.value))
                                                          : std::nullopt);
                    }
                    break;
                }
                case Kind::CreateContainer: {
                    // A container counts as existing if an earlier change in the batch made it,
                    // either directly or by setting a value inside it.
                    bool exists = (node != nullptr && node->containers.find(change.key) != node->containers.end()) ||
                                  (changes != nullptr && changes->containers.find(change.key) != changes->containers.end());
                    p->changed = !exists;
                    if (p->changed) {
                        FindDelta(delta, change.path, true)
                            ->containers.emplace(std::string(change.key), std::make_unique<SettingsDelta>());
                    }
                    break;
                }
            }
            any = any || p->changed;
        }
        return any;
    }

    // Called under the lock.
    void EnsureLoaded() {
        if (!loaded_) {
            // Runs once per store: a missing or corrupt file also counts as loaded, and from then
            // on the tree answers all reads. If Load throws, the flag stays false and the next
            // call tries again.
            Load();
            loaded_ = true;
        }
    }

    void Load() {
        std::string text;
        try {
            text = ReadWholeFile(file_);
        } catch (const FileNotFoundError&) {
            // No file yet simply means no settings; the first write that changes something creates
            // it.
            return;
        } catch (const StorageError& error) {
            // Unreadable (not moved aside: it may be readable later); writes will report their own failure.
            storageLog.Write("cannot read {}: {}", file_.string(), error.what());
            return;
        }
        try {
            nlohmann::json json;
            try {
                json = nlohmann::json::parse(text);
            } catch (const nlohmann::json::exception& error) {
                // Turns a syntax error into the same type as a wrong structure, so both take the
                // path below.
                throw CorruptFile{error.what()};
            }
            // Assigned only when the whole file has parsed, so a file that is bad halfway leaves
            // the tree empty, not partly filled.
            committed_ = std::move(*ParseNode(json, 0));
        } catch (const CorruptFile& corrupt) {
            std::filesystem::path aside = file_;
            // Appends to the file name, giving settings.json.corrupt. Moving the file away keeps
            // its content from being overwritten by the next write.
            aside += ".corrupt";
            std::error_code error;
            // With an error code instead of an exception: if the move fails, the log line says so
            // and loading goes on with empty settings.
            std::filesystem::rename(file_, aside, error);
            storageLog.Write("{} is corrupt ({}); moved to {}{}", file_.string(), corrupt.reason, aside.string(),
                             error ? " failed: " + error.message() : std::string());
        }
    }

    const std::filesystem::path file_;
    std::mutex mutex_;
    std::condition_variable written_;
    // The content as of the last load or successful write, without the changes still queued.
    SettingsNode committed_;
    bool loaded_ = false;
    std::deque<Pending*> queue_;  // changes waiting for the next write
    bool writing_ = false;
    size_t lastSize_ = 0;  // of the last file written, to size the next one
};

}  // namespace Detail

namespace {

std::shared_ptr<Detail::SettingsStore> StoreFor(const std::filesystem::path& file) {
    // One store per file for the whole process. Two stores on the same file would each hold a tree
    // of their own, and each write would drop the other's changes.
    struct Registry {
        std::mutex mutex;
        std::unordered_map<std::string, std::shared_ptr<Detail::SettingsStore>> stores;
    };
    // Never destroyed: settings may be used by threads that outlive static destruction.
    static Registry* registry = new Registry();
    // Works on the text alone, so the file need not exist: /a/./s.json and /a/b/../s.json both
    // become /a/s.json and share a store.
    std::filesystem::path normal = file.lexically_normal();
    std::lock_guard lock(registry->mutex);
    auto& store = registry->stores[normal.string()];
    // The lookup above has inserted a null pointer for a new file. The registry keeps its
    // reference, so a store lives on after the last container using it is gone.
    if (!store) {
        store = std::make_shared<Detail::SettingsStore>(normal);
    }
    return store;
}

}  // namespace

SettingsContainer::SettingsContainer(std::shared_ptr<Detail::SettingsStore> store, std::vector<std::string> path)
    : store_(std::move(store)), path_(std::move(path)) {}

SettingsContainer SettingsContainer::Local() {
    return FromFile(AppFolderPath(AppFolder::Local) / settingsFileName);
}

SettingsContainer SettingsContainer::Roaming() {
    return FromFile(AppFolderPath(AppFolder::Roaming) / settingsFileName);
}

SettingsContainer SettingsContainer::FromFile(const std::filesystem::path& file) {
    // Made absolute before the lookup, so a relative path is fixed to the current folder at this
    // call and finds the same store as its full form.
    return SettingsContainer(StoreFor(std::filesystem::absolute(file)), {});
}

std::string_view SettingsContainer::Name() const noexcept {
    // The view points into path_ and lasts as long as this container; the root has an empty name.
    return path_.empty() ? std::string_view() : std::string_view(path_.back());
}

const std::filesystem::path& SettingsContainer::FilePath() const noexcept { return store_->File(); }

std::optional<SettingValue> SettingsContainer::TryGetValue(std::string_view key) const {
    return store_->Read([&](const Detail::SettingsNode& root) -> std::optional<SettingValue> {
        const Detail::SettingsNode* node = Detail::Find(root, path_);
        // A container missing from the tree is treated like a missing value, not as an error. The
        // other reads do the same.
        if (node == nullptr) {
            return std::nullopt;
        }
        auto it = node->values.find(key);
        if (it == node->values.end()) {
            return std::nullopt;
        }
        return it->second.value;
    });
}

bool SettingsContainer::HasValue(std::string_view key) const {
    return store_->Read([&](const Detail::SettingsNode& root) {
        const Detail::SettingsNode* node = Detail::Find(root, path_);
        return node != nullptr && node->values.find(key) != node->values.end();
    });
}

std::vector<std::string> SettingsContainer::Keys() const {
    return store_->Read([&](const Detail::SettingsNode& root) {
        std::vector<std::string> keys;
        if (const Detail::SettingsNode* node = Detail::Find(root, path_)) {
            keys.reserve(node->values.size());
            for (const auto& entry : node->values) {
                // Copies in the map's order, which is by bytes: "Z" comes before "a".
                keys.push_back(entry.first);
            }
        }
        return keys;
    });
}

void SettingsContainer::SetValue(std::string_view key, SettingValue value) {
    RequireUtf8(key, "key");
    if (const auto* text = std::get_if<std::string>(&value)) {
        RequireUtf8(*text, "text");
    }
    // The address of the local value may be read by another thread that writes the batch; it stays
    // good because Apply blocks until then.
    store_->Apply({Detail::SettingsStore::Kind::Set, path_, key, &value});
}

bool SettingsContainer::RemoveValue(std::string_view key) {
    // The key needs no UTF-8 check: stored keys are valid, so an invalid one matches nothing and
    // the result is false without a write.
    return store_->Apply({Detail::SettingsStore::Kind::Remove, path_, key, nullptr});
}

SettingsContainer SettingsContainer::CreateContainer(std::string_view name) const {
    RequireUtf8(name, "container name");
    // Checked before anything is queued. A container at path length MaxDepth can still hold
    // values, but no further containers.
    if (path_.size() >= MaxDepth) {
        throw StorageError(EINVAL, "Settings containers nest at most " + std::to_string(MaxDepth) + " deep");
    }
    std::vector<std::string> childPath = path_;
    childPath.emplace_back(name);
    // Opening an existing container writes nothing.
    if (!HasContainer(name)) {
        // Another thread may create the container after the check above; Collect looks again and
        // then treats this as no change.
        store_->Apply({Detail::SettingsStore::Kind::CreateContainer, path_, name, nullptr});
    }
    return SettingsContainer(store_, std::move(childPath));
}

bool SettingsContainer::HasContainer(std::string_view name) const {
    return store_->Read([&](const Detail::SettingsNode& root) {
        const Detail::SettingsNode* node = Detail::Find(root, path_);
        // Looks at the saved tree, so a container whose creation is still being written does not
        // show yet.
        return node != nullptr && node->containers.find(name) != node->containers.end();
    });
}

std::vector<std::string> SettingsContainer::ContainerNames() const {
    return store_->Read([&](const Detail::SettingsNode& root) {
        std::vector<std::string> names;
        if (const Detail::SettingsNode* node = Detail::Find(root, path_)) {
            for (const auto& entry : node->containers) {
                names.push_back(entry.first);
            }
        }
        return names;
    });
}

}  // namespace Rivulo::Platform
