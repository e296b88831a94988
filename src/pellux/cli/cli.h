#pragma once

namespace lumora {

// The run driver: parses the command line, loads, renders and stores the scene.
int cli_main(int argc, char** argv);

}  // namespace lumora
