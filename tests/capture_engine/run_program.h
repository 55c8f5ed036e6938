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

// A program started in the background; Wait collects its result.
class RunningProgram {
public:
    explicit RunningProgram(const std::vector<std::string>& argv);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    int pid() const { return m_pid; }
    ProgramResult Wait();

private:
    int m_pid = -1;
    std::string m_dir, m_out, m_err;
};
