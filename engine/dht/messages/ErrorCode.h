#pragma once

#include <cstdint>

namespace Zelvano::Dht::Messages {

// The KRPC error codes. This node sends GenericError, ProtocolError and MethodUnknown.
enum class ErrorCode : int32_t {
    GenericError = 201,
    ServerError = 202,
    ProtocolError = 203,
    MethodUnknown = 204,
};

}  // namespace Zelvano::Dht::Messages
