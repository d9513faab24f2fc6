#pragma once

// A KRPC failure with its error code: what a received error message reports, and what decoding
// reports through MessageFactory::DecodeMessage.

#include <string>

#include "engine/dht/messages/ErrorCode.h"
#include "engine/metainfo/TorrentException.h"

namespace Zelvano::Dht {

class MessageException : public TorrentException {
public:
    MessageException(Messages::ErrorCode errorCode, const std::string& message)
        : TorrentException(message), errorCode_(errorCode) {}

    Messages::ErrorCode ErrorCode() const noexcept { return errorCode_; }

private:
    Messages::ErrorCode errorCode_;
};

}  // namespace Zelvano::Dht
