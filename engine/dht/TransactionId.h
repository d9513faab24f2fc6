#pragma once

// Transaction identifiers of the queries this node sends: one process-wide two-byte counter,
// 00 00, 01 00, ..., FF 00, 00 01, ..., wrapping after 65 536. Safe from any thread.

#include "engine/metainfo/BEncodedString.h"

namespace Zelvano::Dht {

class TransactionId {
public:
    static constexpr size_t Length = 2;
    // How many distinct identifiers the counter gives before it wraps.
    static constexpr size_t Count = 65536;

    static BEncoding::BEncodedString NextId();
};

}  // namespace Zelvano::Dht
