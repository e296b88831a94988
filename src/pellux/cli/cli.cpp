#include "pellux/cli/cli.h"

#include "core/logging/logging.h"

namespace lumora {

int cli_main(int /*argc*/, char** /*argv*/) {
    log_info("Pellux");
    return 0;
}

}  // namespace lumora
