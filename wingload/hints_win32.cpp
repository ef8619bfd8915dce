// The permission hint on Windows.
#include "wingload/hints.h"

namespace wingload {

// Windows gives every user access to the port; nothing to explain.
void warnInaccessiblePorts(const std::vector<std::string>&, std::set<std::string>&)
{
}

}  // namespace wingload
