/*
 * Entry point: hands the arguments to cli_main and returns its exit status.
 */
#include "pellux/cli/cli.h"

int main(int argc, char** argv) {
    return lumora::cli_main(argc, argv);
}
