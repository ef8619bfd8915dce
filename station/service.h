// What the station tells the service manager that runs it: systemd's
// notifications over $NOTIFY_SOCKET (service_posix.cpp; none on Windows,
// service_win32.cpp).
#pragma once

#include <string>

namespace station {

// Sends state, lines of NAME=VALUE ("READY=1", "STOPPING=1",
// "EXTEND_TIMEOUT_USEC=N", "STATUS=..."), in one datagram to the socket that
// $NOTIFY_SOCKET names: a path, or an abstract name after "@". False when there
// is no such socket (the station was not started by a service manager) or the
// send failed; nothing else changes either way.
bool notifyServiceManager(const std::string& state);

}  // namespace station
