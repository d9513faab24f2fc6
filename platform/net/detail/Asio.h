#pragma once

// The one way into Asio. Boost 1.74's awaitable.hpp uses std::exchange without <utility>.
// Only platform/net sources include this; public headers stay free of Asio.

#include <utility>

#include <boost/asio.hpp>
