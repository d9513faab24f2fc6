/*
 * Keeps a process-wide registry of session values and frames, and turns the values into XML and
 * back. A registered frame's dictionary is one shared object, reachable from the frame's cached
 * entry and from the session state under its key, so a change made through either is saved. Saving
 * collects the navigation text of the live registered frames, serialises under the lock and writes
 * the file on the pool. Restoring empties the state, reads and parses the file, then hands the
 * navigation text back to the frames. A frame must be given its key before its state is first
 * asked for.
 */
#include "app/shell/common/SuspensionManager.h"

#include <charconv>
#include <mutex>
#include <sstream>
#include <vector>

#include <pugixml.hpp>

#include "lib/utils/Exceptions.h"
#include "platform/core/Executor.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/TransactedFile.h"

namespace Rivulo::Common {

namespace {

constexpr const char* kNavigationKey = "Navigation";
// Deeper nesting than this is refused: a hostile file must not exhaust the stack.
constexpr int kMaxDepth = 64;

// What the attached properties "_FrameSessionStateKey" and "_FrameSessionState" hold per frame.
struct FrameData {
    // The map's key is a bare address, which a later frame may reuse; an expired pointer here
    // marks the entry as a dead frame's.
    std::weak_ptr<ISessionFrame> Frame;
    std::optional<std::string> Key;
    SessionDictionaryPtr State;
};

struct Registry {
    // Recursive because the public methods call each other under it: RegisterFrame holds it while
    // RestoreFrameNavigationState reaches SessionStateForFrame, which locks again.
    std::recursive_mutex mutex;
    SessionDictionary sessionState;
    std::map<const ISessionFrame*, FrameData> frames;  // attached values, by frame
    std::vector<std::weak_ptr<ISessionFrame>> registeredFrames;
};

Registry& State() {
    // Allocated once and never deleted, so the registry can still be used while other static
    // objects are being destroyed.
    static auto* registry = new Registry();
    return *registry;
}

// Call with the mutex held. Entries of dead frames go before the lookup, so a new frame at a
// reused address starts without the old key or state. The reference stays valid across later calls
// while the frame lives, since a std::map does not move its entries.
FrameData& DataOf(const std::shared_ptr<ISessionFrame>& frame) {
    auto& frames = State().frames;
    std::erase_if(frames, [](const auto& entry) { return entry.second.Frame.expired(); });
    FrameData& data = frames[frame.get()];
    data.Frame = frame;
    return data;
}

// Returns strong references in a separate vector, so the frames stay alive through the caller's
// loop and a frame that registers or unregisters during it does not disturb the iteration.
std::vector<std::shared_ptr<ISessionFrame>> LiveFrames() {
    std::vector<std::shared_ptr<ISessionFrame>> live;
    for (const auto& weak : State().registeredFrames) {
        if (auto frame = weak.lock()) {
            live.push_back(std::move(frame));
        }
    }
    return live;
}

std::filesystem::path SessionFile() {
    return Platform::LocalFolder() / SuspensionManager::sessionStateFilename;
}

void Write(pugi::xml_node parent, const SessionDictionary& dictionary, int depth) {
    // The root dictionary has depth 0, so depth 64 is still written and 65 throws. This also ends
    // the recursion for a dictionary that contains itself through its shared pointer.
    if (depth > kMaxDepth) {
        throw SessionStateFormatException("The session state is nested too deeply.");
    }
    for (const auto& [key, value] : dictionary) {
        pugi::xml_node item = parent.append_child("Item");
        item.append_attribute("Key") = key.c_str();
        if (const auto* text = std::get_if<std::string>(&value)) {
            item.append_attribute("Type") = "String";
            item.text().set(text->c_str());
        } else if (const auto* number = std::get_if<int32_t>(&value)) {
            item.append_attribute("Type") = "Int32";
            item.text().set(std::to_string(*number).c_str());
        } else if (const auto* flag = std::get_if<bool>(&value)) {
            item.append_attribute("Type") = "Boolean";
            item.text().set(*flag ? "true" : "false");
        } else if (const auto* real = std::get_if<double>(&value)) {
            item.append_attribute("Type") = "Double";
            char buffer[64];
            // Without a precision to_chars gives the shortest text that reads back as the same
            // double, whatever the locale: 0.1 becomes "0.1". It adds no terminating null, hence
            // the string built from the range.
            auto end = std::to_chars(buffer, buffer + sizeof(buffer), *real).ptr;
            item.text().set(std::string(buffer, end).c_str());
        } else {
            item.append_attribute("Type") = "Dictionary";
            const auto& nested = std::get<SessionDictionaryPtr>(value);
            // A null nested dictionary leaves an empty item, which reads back as an empty
            // dictionary rather than null.
            if (nested) {
                Write(item, *nested, depth + 1);
            }
        }
    }
}

SessionValue ReadValue(pugi::xml_node item, int depth);

SessionDictionary ReadDictionary(pugi::xml_node parent, int depth) {
    if (depth > kMaxDepth) {
        throw SessionStateFormatException("The session state is nested too deeply.");
    }
    SessionDictionary dictionary;
    for (pugi::xml_node child : parent.children()) {
        if (child.type() == pugi::node_comment || child.type() == pugi::node_declaration) {
            continue;
        }
        // Only Item elements carry values. Blank text between them is skipped; other elements and
        // text fail the whole read.
        if (child.type() != pugi::node_element || std::string_view(child.name()) != "Item") {
            if (child.type() == pugi::node_pcdata &&
                std::string_view(child.value()).find_first_not_of(" \t\r\n") == std::string_view::npos) {
                continue;
            }
            throw SessionStateFormatException("Unexpected content in the session state.");
        }
        pugi::xml_attribute key = child.attribute("Key");
        if (!key) {
            throw SessionStateFormatException("A session state item has no key.");
        }
        // emplace leaves an existing entry alone and reports false, so a repeated key is refused
        // instead of the first value silently winning.
        if (!dictionary.emplace(key.value(), ReadValue(child, depth)).second) {
            throw SessionStateFormatException(std::string("The session state holds the key '") + key.value() +
                                              "' twice.");
        }
    }
    return dictionary;
}

SessionValue ReadValue(pugi::xml_node item, int depth) {
    // A missing Type attribute reads as empty text, which matches no branch below and ends in the
    // unknown type exception.
    const std::string type = item.attribute("Type").value();
    const std::string text = item.child_value();
    if (type == "String") {
        return text;
    }
    if (type == "Int32") {
        int32_t number = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        // The number must use up the whole text: "12abc" stops at the "a" and is refused, and
        // "2147483648" fails as out of range for int32_t.
        if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
            throw SessionStateFormatException("'" + text + "' is not a 32-bit integer.");
        }
        return number;
    }
    if (type == "Boolean") {
        if (text == "true" || text == "false") {
            return text == "true";
        }
        throw SessionStateFormatException("'" + text + "' is not a boolean.");
    }
    if (type == "Double") {
        double real = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), real);
        if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
            throw SessionStateFormatException("'" + text + "' is not a number.");
        }
        return real;
    }
    if (type == "Dictionary") {
        return std::make_shared<SessionDictionary>(ReadDictionary(item, depth + 1));
    }
    throw SessionStateFormatException("The session state holds a value of the unknown type '" + type + "'.");
}

// The path and text are taken by value so that the coroutine owns them after it moves to the pool;
// references could outlive the caller's objects.
Platform::Task<void> WriteOnPool(std::filesystem::path file, std::string xml) {
    co_await Platform::ResumeOn(Platform::PoolExecutor());
    Platform::WriteFileTransacted(file, xml);
}

Platform::Task<std::string> ReadOnPool(std::filesystem::path file) {
    co_await Platform::ResumeOn(Platform::PoolExecutor());
    co_return Platform::ReadWholeFile(file);
}

}  // namespace

// Takes no lock, and the reference is to the live map. RestoreAsync replaces the map's contents,
// so iterators and references to its entries do not survive a restore.
SessionDictionary& SuspensionManager::SessionState() {
    return State().sessionState;
}

std::string SuspensionManager::Serialize(const SessionDictionary& state) {
    pugi::xml_document document;
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "utf-8";
    Write(document.append_child("SessionState"), state, 0);
    std::ostringstream out;
    document.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

SessionDictionary SuspensionManager::Deserialize(const std::string& xml) {
    pugi::xml_document document;
    // DOCTYPE nodes are kept so that they can be refused; pugixml never expands entities.
    pugi::xml_parse_result parsed = document.load_buffer(
        xml.data(), xml.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
    if (!parsed) {
        throw SessionStateFormatException(std::string("The session state cannot be read: ") +
                                          parsed.description());
    }
    pugi::xml_node root;
    // Exactly one top-level element is accepted, and it must be SessionState. Other top-level
    // nodes, such as the declaration and comments, are passed over.
    for (pugi::xml_node node : document.children()) {
        if (node.type() == pugi::node_doctype) {
            throw SessionStateFormatException("The session state may not have a DOCTYPE.");
        }
        if (node.type() == pugi::node_element) {
            if (root) {
                throw SessionStateFormatException("The session state has more than one root.");
            }
            root = node;
        }
    }
    if (!root || std::string_view(root.name()) != "SessionState") {
        throw SessionStateFormatException("The file holds no session state.");
    }
    return ReadDictionary(root, 0);
}

Platform::Task<void> SuspensionManager::SaveAsync() {
    std::string xml;
    {
        // The block ends before co_await, because the task may resume on another thread and a
        // mutex must be unlocked by the thread that locked it.
        std::lock_guard lock(State().mutex);
        for (const auto& frame : LiveFrames()) {
            SaveFrameNavigationState(frame);
        }
        // Serialised before any wait, so nothing changes it meanwhile.
        xml = Serialize(State().sessionState);
    }
    co_await WriteOnPool(SessionFile(), std::move(xml));
}

Platform::Task<void> SuspensionManager::RestoreAsync() {
    {
        std::lock_guard lock(State().mutex);
        // Emptied before the read, so a missing or malformed file leaves no earlier values behind.
        // The exception then passes to the caller before the frames are touched.
        State().sessionState = SessionDictionary();
    }
    std::string xml = co_await ReadOnPool(SessionFile());
    SessionDictionary restored = Deserialize(xml);
    std::lock_guard lock(State().mutex);
    State().sessionState = std::move(restored);
    for (const auto& frame : LiveFrames()) {
        // The cached dictionary belongs to the state from before the restore. Unless it is
        // dropped, SessionStateForFrame would return it again and the frame would neither see the
        // restored values nor have its later ones saved.
        DataOf(frame).State.reset();
        RestoreFrameNavigationState(frame);
    }
}

void SuspensionManager::RegisterFrame(const std::shared_ptr<ISessionFrame>& frame,
                                      const std::string& sessionStateKey) {
    std::lock_guard lock(State().mutex);
    FrameData& data = DataOf(frame);
    if (data.Key) {
        throw Orvel::Utils::InvalidOperationException(
            "Frames can only be registered to one session state key");
    }
    // State asked for before registration is a transient dictionary outside the session state, so
    // it cannot be joined to a key afterwards.
    if (data.State) {
        throw Orvel::Utils::InvalidOperationException(
            "Frames must be either be registered before accessing frame session state, or not registered at "
            "all");
    }
    data.Key = sessionStateKey;
    State().registeredFrames.push_back(frame);
    // Applies navigation text already present under the key, so a frame created after RestoreAsync
    // is brought back too.
    RestoreFrameNavigationState(frame);
}

void SuspensionManager::UnregisterFrame(const std::shared_ptr<ISessionFrame>& frame) {
    std::lock_guard lock(State().mutex);
    FrameData& data = DataOf(frame);
    if (!data.Key) {
        throw Orvel::Utils::ArgumentNullException("key");
    }
    // Removes the frame's values along with its registration, so the next save does not write
    // them. Entries of dead frames are dropped in the same pass.
    State().sessionState.erase(*data.Key);
    std::erase_if(State().registeredFrames, [&](const std::weak_ptr<ISessionFrame>& weak) {
        auto alive = weak.lock();
        return !alive || alive == frame;
    });
}

SessionDictionaryPtr SuspensionManager::SessionStateForFrame(const std::shared_ptr<ISessionFrame>& frame) {
    std::lock_guard lock(State().mutex);
    FrameData& data = DataOf(frame);
    if (data.State) {
        return data.State;
    }
    SessionDictionaryPtr state;
    if (data.Key) {
        // operator[] creates a missing entry as an empty string, the variant's first alternative.
        // Such an entry, or a value of another type under this key, is replaced by a new
        // dictionary; the pointer is then fetched again because the variant's active alternative
        // has changed.
        auto& entry = State().sessionState[*data.Key];
        auto* existing = std::get_if<SessionDictionaryPtr>(&entry);
        if (existing == nullptr || !*existing) {
            entry = std::make_shared<SessionDictionary>();
            existing = std::get_if<SessionDictionaryPtr>(&entry);
        }
        state = *existing;
    } else {
        state = std::make_shared<SessionDictionary>();  // transient: never saved
    }
    data.State = state;
    return state;
}

void SuspensionManager::SaveFrameNavigationState(const std::shared_ptr<ISessionFrame>& frame) {
    (*SessionStateForFrame(frame))[kNavigationKey] = frame->GetNavigationState();
}

void SuspensionManager::RestoreFrameNavigationState(const std::shared_ptr<ISessionFrame>& frame) {
    SessionDictionaryPtr state = SessionStateForFrame(frame);
    auto it = state->find(kNavigationKey);
    // A frame with no saved text under the key, or a value of another type there, keeps its
    // present navigation.
    if (it != state->end()) {
        if (const auto* text = std::get_if<std::string>(&it->second)) {
            frame->SetNavigationState(*text);
        }
    }
}

void SuspensionManager::ResetForTesting() {
    std::lock_guard lock(State().mutex);
    State().sessionState.clear();
    State().frames.clear();
    State().registeredFrames.clear();
}

}  // namespace Rivulo::Common
