#pragma once

#include <exception>

namespace Rivulo::Model {

// The user cancelled the addition of a torrent that is already in the list.
class TorrentAlreadyExistsException : public std::exception {
public:
    TorrentAlreadyExistsException() = default;
};

}  // namespace Rivulo::Model
