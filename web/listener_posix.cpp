#include "web/listener.h"

#include <sys/socket.h>

namespace web {

// Linux lets no other program bind a port in use, even with SO_REUSEADDR;
// the option only lets a new socket bind past the old one's closed connections.
bool setListenerOptions(std::uintptr_t handle)
{
    const int on = 1;
    return setsockopt(static_cast<int>(handle), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

}  // namespace web
