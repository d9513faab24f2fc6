#pragma once

// Session state: a process-wide dictionary of values (text, 32-bit integer, bool, double and nested
// dictionaries), saved with the navigation state of registered frames to "_sessionState.xml" in
// the app's local folder and restored from it. The app carries it but no start-up path uses it.
//
// The file is XML of our own:
//   <SessionState><Item Key="k" Type="String|Int32|Boolean|Double|Dictionary">...</Item>...</SessionState>
// where a Dictionary item holds Items of its own. It is written whole through the transacted write;
// a restore fails on a DOCTYPE, an unknown value type or anything malformed, and then leaves the
// session state empty.
//
// Threads: the UI thread (frames are UI objects); the file's read and write run on the pool and
// the tasks resume on the caller's executor. The state is guarded by a lock all the same.

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>

#include "platform/core/Task.h"

namespace Rivulo::Common {

struct SessionValue;
using SessionDictionary = std::map<std::string, SessionValue>;
// A nested dictionary is shared, as a frame's state is both cached on the frame and kept in the
// session state.
using SessionDictionaryPtr = std::shared_ptr<SessionDictionary>;

struct SessionValue : std::variant<std::string, int32_t, bool, double, SessionDictionaryPtr> {
    using variant::variant;
    SessionValue(const char* text) : variant(std::string(text)) {}
};

// A frame whose navigation can be saved and brought back.
class ISessionFrame {
public:
    virtual ~ISessionFrame() = default;
    virtual std::string GetNavigationState() const = 0;
    virtual void SetNavigationState(const std::string& state) = 0;
};

// The session file could not be read back.
class SessionStateFormatException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SuspensionManager {
public:
    static constexpr const char* sessionStateFilename = "_sessionState.xml";

    // The session state itself (not a copy).
    static SessionDictionary& SessionState();

    static Platform::Task<void> SaveAsync();
    static Platform::Task<void> RestoreAsync();

    // InvalidOperationException when the frame already has a key or already has state.
    static void RegisterFrame(const std::shared_ptr<ISessionFrame>& frame,
                              const std::string& sessionStateKey);
    // ArgumentException when the frame has no key.
    static void UnregisterFrame(const std::shared_ptr<ISessionFrame>& frame);
    static SessionDictionaryPtr SessionStateForFrame(const std::shared_ptr<ISessionFrame>& frame);

    // The XML form of a dictionary, and back (SessionStateFormatException).
    static std::string Serialize(const SessionDictionary& state);
    static SessionDictionary Deserialize(const std::string& xml);

    // Forgets every frame and value (tests).
    static void ResetForTesting();

private:
    static void SaveFrameNavigationState(const std::shared_ptr<ISessionFrame>& frame);
    static void RestoreFrameNavigationState(const std::shared_ptr<ISessionFrame>& frame);
};

}  // namespace Rivulo::Common
