// The commands of korvanta-reg, separated from main() so that the argument
// handling reads as one table: query, add, delete, export, import.
#pragma once

#include <string>
#include <vector>

namespace kvreg {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Runs one command line (without the program name); returns the exit code.
int Run(const std::vector<std::string>& args);

} // namespace kvreg
