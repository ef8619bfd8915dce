#include "updater/update_run.h"

#include <cstdlib>

namespace updater {

void endRun(UpdateRun& run)
{
    if (run.flashFile)
        std::fclose(run.flashFile);
    std::exit(1);
}

}  // namespace updater
