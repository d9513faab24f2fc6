/*
 * Turns a bad argument into an exception before the caller goes on to use it. The one-argument
 * checks stamped out by the macro all go through DoCheck, which tests presence alone. The text
 * checks test presence first and then pass a view to one shared emptiness test. Nothing is stored,
 * so the checks can be called in any order.
 */
#pragma once

// The engine's argument checks: each fails with ArgumentNullException naming the parameter when the
// argument is absent (a null pointer, an empty handle or optional). The parameter name is the
// check's name with its first letter in lower case.

#include <optional>
#include <string>
#include <string_view>

#include "engine/metainfo/Exceptions.h"

namespace Zelvano {

class Check {
public:
    // Works for whatever converts to bool in a condition. An optional holding false or an empty
    // string passes, because only its presence is tested.
    template <typename T>
    static void DoCheck(const T& value, const char* name) {
        if (!value) {
            throw ArgumentNullException(name);
        }
    }

    // Absent: ArgumentNullException; empty: ArgumentException "Cannot be empty".
    static void IsNullOrEmpty(const char* text, const char* name) {
        // Must come before the view is built, since a string_view made from a null pointer is
        // undefined behaviour.
        if (text == nullptr) {
            throw ArgumentNullException(name);
        }
        // The explicit string_view selects the overload below; passing text itself would call this
        // same function again without end.
        IsNullOrEmpty(std::string_view(text), name);
    }
    static void IsNullOrEmpty(const std::optional<std::string>& text, const char* name) {
        if (!text) {
            throw ArgumentNullException(name);
        }
        IsNullOrEmpty(std::string_view(*text), name);
    }
    // A view has no absent state here: a default-constructed one counts as empty and gives
    // ArgumentException, not ArgumentNullException.
    static void IsNullOrEmpty(std::string_view text, const char* name) {
        if (text.empty()) {
            // The message comes first here, whereas ArgumentNullException takes only the parameter
            // name.
            throw ArgumentException("Cannot be empty", name);
        }
    }
    // The type of path picks the overload, so a null const char* and "" fail with different
    // exceptions, both naming "path".
    template <typename Text>
    static void PathNotEmpty(const Text& path) {
        IsNullOrEmpty(path, "path");
    }

// The name is passed as a separate literal because the preprocessor cannot change case: Address(p)
// with a null p throws with ParamName() "address".
#define ZELVANO_CHECK(Name, param)           \
    template <typename T>                    \
    static void Name(const T& value) {       \
        DoCheck(value, param);               \
    }
    ZELVANO_CHECK(Address, "address")
    ZELVANO_CHECK(AddressRange, "addressRange")
    ZELVANO_CHECK(AddressRanges, "addressRanges")
    ZELVANO_CHECK(Announces, "announces")
    ZELVANO_CHECK(BaseDirectory, "baseDirectory")
    ZELVANO_CHECK(BaseType, "baseType")
    ZELVANO_CHECK(Buffer, "buffer")
    ZELVANO_CHECK(Cache, "cache")
    ZELVANO_CHECK(Data, "data")
    ZELVANO_CHECK(Destination, "destination")
    ZELVANO_CHECK(Endpoint, "endpoint")
    ZELVANO_CHECK(File, "file")
    ZELVANO_CHECK(Files, "files")
    ZELVANO_CHECK(FileSource, "fileSource")
    ZELVANO_CHECK(InfoHash, "infoHash")
    ZELVANO_CHECK(Key, "key")
    ZELVANO_CHECK(Limiter, "limiter")
    ZELVANO_CHECK(Listener, "listener")
    ZELVANO_CHECK(Location, "location")
    ZELVANO_CHECK(MagnetLink, "magnetLink")
    ZELVANO_CHECK(Manager, "manager")
    ZELVANO_CHECK(Mappings, "mappings")
    ZELVANO_CHECK(Metadata, "metadata")
    ZELVANO_CHECK(Name, "name")
    ZELVANO_CHECK(Path, "path")
    ZELVANO_CHECK(Paths, "paths")
    ZELVANO_CHECK(Peer, "peer")
    ZELVANO_CHECK(Peers, "peers")
    ZELVANO_CHECK(Picker, "picker")
    ZELVANO_CHECK(Result, "result")
    ZELVANO_CHECK(SaveFolder, "saveFolder")
    ZELVANO_CHECK(Settings, "settings")
    ZELVANO_CHECK(SpecificType, "specificType")
    ZELVANO_CHECK(Stream, "stream")
    ZELVANO_CHECK(Torrent, "torrent")
    ZELVANO_CHECK(TorrentInformation, "torrentInformation")
    ZELVANO_CHECK(TorrentFolder, "torrentFolder")
    ZELVANO_CHECK(Tracker, "tracker")
    ZELVANO_CHECK(Url, "url")
    ZELVANO_CHECK(Uri, "uri")
    ZELVANO_CHECK(Value, "value")
    ZELVANO_CHECK(Writer, "writer")
#undef ZELVANO_CHECK
};

}  // namespace Zelvano
