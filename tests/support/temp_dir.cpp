/*
 * Creates a uniquely named folder under the system temporary directory and removes it with its
 * contents on destruction, ignoring errors. ScopedConfigHome points XDG_CONFIG_HOME at such a
 * folder and restores or unsets the variable before the folder is removed.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kvtest {

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "korvanta-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern must be a writable buffer.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

ScopedConfigHome::ScopedConfigHome() {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
        m_old = old;
        m_hadOld = true;
    }
    setenv("XDG_CONFIG_HOME", m_dir.path().c_str(), 1);
}

ScopedConfigHome::~ScopedConfigHome() {
    if (m_hadOld)
        setenv("XDG_CONFIG_HOME", m_old.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A file that cannot be opened yields an empty string.
    out << in.rdbuf();
    return out.str();
}

bool WriteWholeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    return static_cast<bool>(out);
}

} // namespace kvtest
