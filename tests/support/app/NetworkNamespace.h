#pragma once

// Puts the calling process into a network namespace of its own, with only its loopback up: what
// it and its children send (local discovery multicast included) stays inside. Network namespaces
// are per thread, so this runs before the process starts any thread: every thread and child made
// later inherits it.

#include <string>

namespace Rivulo::Testing {

// False with the reason when the process already runs other threads, or the namespace or the
// loopback cannot be had. With `online`, a veth pair with an address (both ends inside) is up as
// well: a namespace of nothing but loopback counts as offline, and an offline engine dials and
// announces nothing.
bool EnterOwnNetworkNamespace(std::string* why, bool online = true);

}  // namespace Rivulo::Testing
