/*
 * Hands the command line to suite_main, whose result becomes the exit status.
 */
#include "build_paths.hpp"
#include "suite_entry.hpp"
int main(int argc, char** argv) { return golden_live::suite_main(argc, argv, golden_live::default_tool()); }
