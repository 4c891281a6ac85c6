// quarn-inspect: the command line forwards to the tool's library.
#include <iostream>

#include "cli.hpp"

int main(int argc, char** argv) { return quarn_inspect::run(argc, argv, std::cout, std::cerr); }
