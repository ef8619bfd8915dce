#include "web/listener.h"

#include <winsock2.h>

namespace web {

// Windows binds a port past closed connections anyway; SO_EXCLUSIVEADDRUSE
// keeps another program from binding it beside this one. The socket is not
// inherited by the programs the station starts.
bool setListenerOptions(std::uintptr_t handle)
{
    const auto socket = static_cast<SOCKET>(handle);
    const BOOL on = TRUE;
    if (setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                   sizeof on) != 0) {
        return false;
    }
    return SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0) != 0;
}

}  // namespace web
