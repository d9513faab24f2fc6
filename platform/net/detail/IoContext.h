#pragma once

// For platform/net sources only: the Asio context behind an IoThreadPool.

#include "platform/net/IoThreadPool.h"
#include "platform/net/detail/Asio.h"

namespace Rivulo::Platform::Net::Detail {

boost::asio::io_context& Context(IoThreadPool& pool);

}  // namespace Rivulo::Platform::Net::Detail
