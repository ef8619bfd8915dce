#include "updater/update_run.h"

#include <cstdlib>

namespace updater {

void endRun(UpdateRun& run)
{
    run.port.flushAndClose();
    if (run.flashFile) {
        std::fclose(run.flashFile);
    }
    std::exit(1);
}

}  // namespace updater
