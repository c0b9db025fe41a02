/*
 * Passes the process arguments to the console entry and returns its status.
 */
#include "cli/run.hpp"

int main(int argc, char** argv) { return kzq::cli::main_cli(argc, argv); }
