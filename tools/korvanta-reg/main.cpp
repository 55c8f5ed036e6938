/*
 * Passes the arguments after the program name to kvreg::Run and returns its status.
 */
#include "tools/korvanta-reg/reg_tool.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return kvreg::Run(args);
}
