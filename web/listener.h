// The listening socket's options that differ between systems.
#pragma once

#include <cstdint>

namespace web {

// Lets a station listen at once at the port of one that has just ended (its
// closed connections still linger), and no other program listen there beside
// it. handle: the socket, open and not yet bound. False when the system refuses.
bool setListenerOptions(std::uintptr_t handle);

}  // namespace web
