#pragma once

// One line of text for a caught failure, with the failures it wraps, for diagnostics.

#include <exception>
#include <string>

namespace Zelvano::Client {

std::string DescribeException(const std::exception_ptr& failure);

}  // namespace Zelvano::Client

namespace Zelvano::Common {
using Zelvano::Client::DescribeException;
}  // namespace Zelvano::Common
