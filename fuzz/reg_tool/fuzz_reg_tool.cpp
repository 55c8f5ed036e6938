// korvanta-reg's command line and import: any argument list, with any file to
// import, ends with one of the documented exit codes, and the store it leaves
// behind loads cleanly. Each input starts from an empty store in a private
// temporary folder, which is also the working folder.
//
// Input: pieces separated by NUL bytes. The first piece is written to the
// file "in.reg" in the working folder; the others are the arguments. So that
// no input can write outside the temporary folder, export and import inputs
// may name files only by relative names without '/'.
#include "platform/registry/reg_hive.h"
#include "tools/korvanta-reg/reg_tool.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path g_root;

void Check(bool ok) {
    if (!ok)
        std::abort();
}

void RemoveRoot() {
    std::error_code ec;
    fs::remove_all(g_root, ec);
}

bool IsSwitchLike(std::string_view arg) {
    return arg.size() >= 2 && arg.size() <= 3 && (arg[0] == '/' || arg[0] == '-') &&
           arg.find('/', 1) == std::string_view::npos;
}

// Every store file left behind reads back without an error.
void CheckStore(const fs::path& dir) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (entry.path().extension() != ".reg")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        Check(kv::reg::ParseRegText(text).clean);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/korvanta-fuzz-reg.XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    if (!made)
        std::abort();
    g_root = made;
    std::atexit(RemoveRoot);
    ::setenv("XDG_CONFIG_HOME", (g_root / "config").c_str(), 1);
    // No terminal to ask on, and no output to wait for.
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0 || ::dup2(null, STDIN_FILENO) < 0)
        std::abort();
    ::close(null);
    std::cout.rdbuf(nullptr);
    std::cerr.rdbuf(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\0')
            pieces.emplace_back();
        else
            pieces.back() += static_cast<char>(data[i]);
    }
    std::vector<std::string> args(pieces.begin() + 1, pieces.end());
    if (args.size() > 16)
        return 0;
    if (!args.empty() &&
        (kv::reg::NamesEqual(args[0], "export") || kv::reg::NamesEqual(args[0], "import")))
        for (const std::string& arg : args)
            if (arg.find('/') != std::string::npos && !IsSwitchLike(arg))
                return 0;

    std::error_code ec;
    const fs::path work = g_root / "work";
    fs::remove_all(g_root / "config", ec);
    fs::remove_all(work, ec);
    fs::create_directories(work, ec);
    if (ec || ::chdir(work.c_str()) != 0)
        std::abort();
    {
        std::ofstream file(work / "in.reg", std::ios::binary);
        file << pieces[0];
    }

    const int code = kvreg::Run(args);
    Check(code == kvreg::kExitOk || code == kvreg::kExitFailure || code == kvreg::kExitUsage);
    CheckStore(g_root / "config" / "korvanta");
    return 0;
}
