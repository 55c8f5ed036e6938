// Runs a program from an argument vector and collects what it printed.
#pragma once

#include <string>
#include <vector>

struct ProgramResult {
    int exitCode = -1; // -1 when it could not be started or did not exit normally
    std::string out;
    std::string err;
};

ProgramResult RunProgram(const std::vector<std::string>& argv);
