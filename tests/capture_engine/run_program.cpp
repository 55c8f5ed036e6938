/*
 * Starts a program with posix_spawnp, with stdin read from /dev/null and stdout and stderr sent to
 * files in a new temporary folder. Wait reaps the child once and reads both files into a
 * ProgramResult. The destructor kills a child that was not waited for and removes the folder.
 * RunProgram starts a program and waits for it in one call.
 */
#include "tests/capture_engine/run_program.h"

#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

RunningProgram::RunningProgram(const std::vector<std::string>& argv) {
    char pattern[] = "/tmp/kv-run-XXXXXX";
    // If mkdtemp fails, m_pid stays -1, so Wait returns exitCode -1 and empty output, and the
    // destructor has no folder to remove.
    if (!mkdtemp(pattern))
        return;
    m_dir = pattern;
    m_out = m_dir + "/out";
    m_err = m_dir + "/err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The argument pointers borrow argv's buffers, and argv outlives the spawn call.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0)
        m_pid = pid;
    posix_spawn_file_actions_destroy(&actions);
}

RunningProgram::~RunningProgram() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        Wait();
    }
    if (!m_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
}

ProgramResult RunningProgram::Wait() {
    ProgramResult result;
    if (m_pid <= 0)
        return result;
    int status = 0;
    // waitpid is called again until it reports the child, so only a reaped status is read.
    while (waitpid(m_pid, &status, 0) < 0) {
    }
    // Clearing the pid makes a later Wait, or the destructor, do nothing to the child.
    m_pid = -1;
    // A child ended by a signal keeps exitCode -1.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    result.out = kvtest::ReadWholeFile(m_out);
    result.err = kvtest::ReadWholeFile(m_err);
    return result;
}

ProgramResult RunProgram(const std::vector<std::string>& argv) {
    RunningProgram program(argv);
    return program.Wait();
}
