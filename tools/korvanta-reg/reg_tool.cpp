/*
 * Implements a command-line tool that queries, adds, deletes, exports and imports keys and values
 * of the registry store. Run picks a command by its first word, and each command parses its
 * switches with ParseSwitches, refuses switches it does not take, and resolves KEY through
 * ParseKey into a hive and a normalized path. Reads go through a reg::Hive view loaded by
 * regstore::LoadView. Add and delete change the store through the Reg*A calls on a root handle.
 * Import applies parsed operations to each hive with regstore::UpdateHive and sends Run-key values
 * to autostart. Failures print to stderr and return kExitFailure, and mistakes in usage return
 * kExitUsage.
 */
#include "tools/korvanta-reg/reg_tool.h"

#include "platform/files/atomic_file.h"
#include "platform/registry/reg_hive.h"
#include "platform/registry/reg_text_parser.h"
#include "platform/registry/reg_text_writer.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_store.h"
#include "platform/shell/autostart.h"
#include "res/version.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kvreg {

using namespace kv;

namespace {

constexpr char kVersion[] = KORVANTA_VERSION;

// Printed on stdout for --help, -h or /?; the exit codes it lists are those that kExitOk, Failure
// and Usage give.
constexpr char kUsage[] =
    "Usage: korvanta-reg COMMAND ...\n"
    "Query and change Korvanta's registry store ($XDG_CONFIG_HOME/korvanta/*.reg).\n"
    "\n"
    "  query  KEY [/v NAME | /ve] [/s]\n"
    "  add    KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n"
    "  delete KEY [/v NAME | /ve | /va] [/f]\n"
    "  export KEY FILE [/y]\n"
    "  import FILE\n"
    "\n"
    "KEY is ROOT\\SUBKEY, ROOT one of HKCU, HKEY_CURRENT_USER, HKLM, HKEY_LOCAL_MACHINE.\n"
    "TYPE is REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD,\n"
    "REG_BINARY or REG_NONE. REG_DWORD and REG_QWORD data is decimal or 0x-hex;\n"
    "REG_BINARY data is hex digits; REG_MULTI_SZ items are separated by \\0\n"
    "(or by the /s SEPARATOR).\n"
    "/f and /y answer yes to the question before overwriting or deleting;\n"
    "without a terminal to ask on, the command fails instead.\n"
    "Options may also be written with '-' (-v, -ve, ...).\n"
    "  --help     show this help\n"
    "  --version  show the version\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 bad usage.\n";

// Pairs a type code with the name query prints for it.
struct TypeName {
    DWORD type;
    const char* name;
};
// TypeToName searches this table for output and NameToType for input, so a code missing here
// prints as REG_0x followed by hex.
constexpr TypeName kTypes[] = {
    {REG_NONE, "REG_NONE"},           {REG_SZ, "REG_SZ"},
    {REG_EXPAND_SZ, "REG_EXPAND_SZ"}, {REG_BINARY, "REG_BINARY"},
    {REG_DWORD, "REG_DWORD"},         {REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN"},
    {REG_LINK, "REG_LINK"},           {REG_MULTI_SZ, "REG_MULTI_SZ"},
    {REG_QWORD, "REG_QWORD"},
};

// Reports a command-line mistake on stderr with a pointer to the help, and gives kExitUsage.
int Usage(const std::string& why) {
    std::cerr << "korvanta-reg: " << why << "\nTry 'korvanta-reg --help'.\n";
    return kExitUsage;
}

int Failure(const std::string& why) {
    std::cerr << "ERROR: " << why << "\n";
    return kExitFailure;
}

// Turns the store's result codes into the messages the commands print; an unlisted code such as
// 1234 prints as 'The operation failed (code 1234).'.
std::string ErrorText(LONG rc) {
    switch (rc) {
    case ERROR_FILE_NOT_FOUND:
        return "The system was unable to find the specified registry key or value.";
    case ERROR_ACCESS_DENIED:
        return "Access is denied.";
    case ERROR_BADDB:
        return "The registry file is unreadable and could not be kept safe; nothing was changed.";
    case ERROR_INVALID_PARAMETER:
        return "The parameter is incorrect.";
    case ERROR_LOCK_FAILED:
        return "The registry file could not be locked.";
    case ERROR_KEY_DELETED:
        return "The key was deleted.";
    default:
        return "The operation failed (code " + std::to_string(rc) + ").";
    }
}

// A failed call of the store: its code's text, then the file and the cause
// that the store found, when it found one.
int StoreFailure(LONG rc) {
    const int code = Failure(ErrorText(rc));
    // The cause prints after the message so it follows it on stderr; an empty cause adds nothing.
    if (const std::string& cause = regstore::LastFailure(); !cause.empty())
        std::cerr << "korvanta-reg: " << cause << "\n";
    return code;
}

std::string TypeToName(DWORD type) {
    for (const TypeName& t : kTypes)
        if (t.type == type)
            return t.name;
    // Codes missing from kTypes print as lowercase hex without padding, e.g. type 32 gives
    // REG_0x20.
    return "REG_0x" + [&] {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(type));
        return std::string(buf);
    }();
}

// Only the seven types add may write are accepted, compared by reg::NamesEqual; REG_LINK and
// REG_DWORD_BIG_ENDIAN are in kTypes but give nullopt here. The code of an accepted name is then
// looked up in kTypes by that same name.
std::optional<DWORD> NameToType(const std::string& name) {
    static constexpr const char* kAccepted[] = {"REG_SZ",    "REG_EXPAND_SZ", "REG_MULTI_SZ",
                                                "REG_DWORD", "REG_QWORD",     "REG_BINARY",
                                                "REG_NONE"};
    for (const char* accepted : kAccepted)
        if (reg::NamesEqual(name, accepted))
            for (const TypeName& t : kTypes)
                if (reg::NamesEqual(name, t.name))
                    return t.type;
    return std::nullopt;
}

// A KEY argument once parsed: the hive it lives in and the path inside it.
struct KeyName {
    regstore::HiveId hive;
    std::string path; // normalized
    std::string full; // ROOT\path with the long root name
};

// Splits at the first backslash: the part before it must be a root name that
// regstore::ParseRootName accepts, and the rest is normalized by reg::NormalizeKeyPath. With no
// backslash the path is empty, meaning the root itself, and full is just the long root name.
std::optional<KeyName> ParseKey(const std::string& text) {
    auto slash = text.find('\\');
    KeyName k{};
    if (!regstore::ParseRootName(text.substr(0, slash), &k.hive))
        return std::nullopt;
    k.path = slash == std::string::npos ? "" : reg::NormalizeKeyPath(text.substr(slash + 1));
    // A path that reg::IsStorableName refuses makes the key invalid, which every command reports
    // as a usage error.
    if (!reg::IsStorableName(k.path))
        return std::nullopt;
    k.full = regstore::RootName(k.hive);
    if (!k.path.empty())
        k.full += "\\" + k.path;
    return k;
}

// The roots of the original platform that this store does not keep, with the
// short names reg.exe takes for them.
constexpr std::pair<const char*, const char*> kUnkeptRoots[] = {
    {"HKEY_CLASSES_ROOT", "HKCR"},      {"HKEY_USERS", "HKU"},      {"HKEY_CURRENT_CONFIG", "HKCC"},
    {"HKEY_PERFORMANCE_DATA", nullptr}, {"HKEY_DYN_DATA", nullptr},
};

// Matches the long name or, where there is one, the short name, using reg::NamesEqual.
bool IsUnkeptRoot(std::string_view root) {
    for (const auto& [name, shortName] : kUnkeptRoots)
        if (reg::NamesEqual(root, name) || (shortName && reg::NamesEqual(root, shortName)))
            return true;
    return false;
}

// Gives the long name for either spelling, so that the import warning lists a root once whether
// the file wrote HKU or HKEY_USERS; unmatched text comes back unchanged.
std::string UnkeptRootName(std::string_view root) {
    for (const auto& [name, shortName] : kUnkeptRoots)
        if (reg::NamesEqual(root, name) || (shortName && reg::NamesEqual(root, shortName)))
            return name;
    return std::string(root);
}

// There are only two hives, so every id other than CurrentUser maps to HKEY_LOCAL_MACHINE.
HKEY RootHandle(regstore::HiveId hive) {
    return hive == regstore::HiveId::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// Parsed switches of one command.
struct Switches {
    // Arguments that are not switches, in their order: KEY, plus FILE for export.
    std::vector<std::string> positional;
    std::optional<std::string> valueName; // /v NAME, or "" for /ve
    bool allValues = false;               // /va
    // /t TYPE as written; Add checks it later with NameToType.
    std::optional<std::string> type;
    // /d DATA as written; EncodeData treats a missing /d differently from an empty one for number
    // types.
    std::optional<std::string> data;
    // /s SEPARATOR for add; ParseSwitches only stores it when it is exactly one character.
    std::optional<std::string> separator;
    bool force = false;   // /f
    bool yes = false;     // /y
    bool recurse = false; // /s without an argument (query)
};

// Accepts a leading '/' or '-' and compares the rest with reg::NamesEqual, so '/ve' does not match
// "v" and a lone '/' matches nothing.
bool IsSwitch(const std::string& arg, const char* name) {
    return arg.size() >= 2 && (arg[0] == '/' || arg[0] == '-') &&
           reg::NamesEqual(std::string_view(arg).substr(1), name);
}

// Returns an error text, or empty on success.
std::string ParseSwitches(const std::vector<std::string>& args, std::size_t from,
                          bool separatorTakesArgument, Switches& s) {
    // A later /t, /d or /s replaces an earlier one, while a second /v or /ve is an error; /va, /f
    // and /y may repeat.
    for (std::size_t i = from; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The argument of a switch, when one follows.
        auto next = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size())
                return std::nullopt;
            // Moves i past the argument so that the loop does not read it again as a switch or a
            // positional.
            return args[++i];
        };
        if (IsSwitch(a, "v")) {
            if (s.valueName)
                return "/v or /ve given twice";
            auto n = next();
            if (!n)
                return "/v needs a value name";
            s.valueName = *n;
        } else if (IsSwitch(a, "ve")) {
            if (s.valueName)
                return "/v or /ve given twice";
            s.valueName = "";
        } else if (IsSwitch(a, "va")) {
            s.allValues = true;
        } else if (IsSwitch(a, "t")) {
            auto n = next();
            if (!n)
                return "/t needs a type";
            s.type = *n;
        } else if (IsSwitch(a, "d")) {
            auto n = next();
            if (!n)
                return "/d needs data";
            s.data = *n;
        } else if (IsSwitch(a, "s")) {
            // Add reads /s as a separator. The other commands read it as a bare flag: query uses
            // it for recursion, and delete, export and import refuse it.
            if (separatorTakesArgument) {
                auto n = next();
                if (!n || n->size() != 1)
                    return "/s needs a one-character separator";
                s.separator = *n;
            } else {
                s.recurse = true;
            }
        } else if (IsSwitch(a, "f")) {
            s.force = true;
        } else if (IsSwitch(a, "y")) {
            s.yes = true;
        } else if (a.size() >= 2 && (a[0] == '/' || a[0] == '-') &&
                   a.find('\\') == std::string::npos && a.find('/', 1) == std::string::npos) {
            return "unknown option " + a;
        } else {
            s.positional.push_back(a);
        }
    }
    return {};
}

// Asks on the terminal; without one the answer is no.
bool Confirm(const std::string& question) {
    // With stdin not a terminal the question cannot be answered, so the error names the switches
    // that skip it.
    if (!::isatty(STDIN_FILENO)) {
        std::cerr << "ERROR: " << question << " needs confirmation; use /f (or /y).\n";
        return false;
    }
    std::cerr << question << " (Yes/No)? " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer))
        return false;
    // Any answer beginning with y or Y counts as yes, e.g. "yes"; an empty line or end of input is
    // no.
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// Renders data the way a query line shows it. Strings end at their first NUL, and REG_MULTI_SZ
// items are joined by a literal \0. DWORD and QWORD data print as little-endian numbers in 0x hex.
// Everything else, including numbers of the wrong size, prints as uppercase hex bytes.
std::string DisplayData(const reg::Value& v) {
    auto text = [&](std::string_view sep) {
        std::string out;
        std::string_view bytes(reinterpret_cast<const char*>(v.data.data()), v.data.size());
        if (v.type == REG_MULTI_SZ) {
            // Trailing NULs end the list, so they are dropped before the inner NULs become
            // separators; e.g. the bytes a NUL b NUL NUL show as a\0b.
            while (!bytes.empty() && bytes.back() == '\0')
                bytes.remove_suffix(1);
            for (char c : bytes)
                out += c == '\0' ? std::string(sep) : std::string(1, c);
            return out;
        }
        return std::string(bytes.substr(0, bytes.find('\0')));
    };
    char buf[32];
    switch (v.type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        return text("");
    case REG_MULTI_SZ:
        return text("\\0");
    case REG_DWORD:
        if (v.data.size() == 4) {
            // Little-endian: the bytes 01 00 00 00 give 0x1.
            unsigned n = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) |
                         (static_cast<unsigned>(v.data[3]) << 24);
            std::snprintf(buf, sizeof buf, "0x%x", n);
            return buf;
        }
        break;
    case REG_QWORD:
        if (v.data.size() == 8) {
            unsigned long long n = 0;
            // Builds the value from the highest byte down, so data[7] ends up in the top byte.
            for (int i = 7; i >= 0; --i)
                n = (n << 8) | v.data[static_cast<std::size_t>(i)];
            std::snprintf(buf, sizeof buf, "0x%llx", n);
            return buf;
        }
        break;
    default:
        break;
    }
    // Covers REG_BINARY, REG_NONE, other codes and numbers of the wrong size; e.g. the bytes 0a ff
    // print as 0AFF, and empty data prints nothing.
    std::string hex;
    for (BYTE b : v.data) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        hex += buf;
    }
    return hex;
}

void PrintValue(const reg::Value& v) {
    // The empty name is the default value and shows as (Default); the fields are separated by four
    // spaces.
    std::cout << "    " << (v.name.empty() ? "(Default)" : v.name) << "    " << TypeToName(v.type)
              << "    " << DisplayData(v) << "\n";
}

// Parses decimal text, or hex text after 0x or 0X, into out when it is no more than max; out is
// left unchanged on failure. Signs and spaces are refused first because strtoull would otherwise
// skip leading space and accept a sign.
bool ParseNumber(const std::string& text, unsigned long long max, unsigned long long& out) {
    if (text.empty())
        return false;
    const char* p = text.c_str();
    int base = 10;
    // The size check keeps "0x" on its own as decimal, which then fails on the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        p += 2;
    }
    if (*p == '-' || *p == '+' || *p == ' ')
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long n = std::strtoull(p, &end, base);
    // errno catches overflow beyond unsigned long long, the end checks refuse trailing text or no
    // digits, and max bounds DWORDs: "4294967296" fails for REG_DWORD.
    if (errno != 0 || *end != '\0' || end == p || n > max)
        return false;
    out = n;
    return true;
}

// Bytes of the data for a type; an error text when the data does not fit it.
std::string EncodeData(DWORD type, const std::optional<std::string>& data, char separator,
                       std::vector<BYTE>& out) {
    // Without /d every type encodes empty text: zero for numbers, a lone NUL for strings and
    // lists, and no bytes for REG_BINARY.
    std::string d = data.value_or("");
    out.clear();
    switch (type) {
    case REG_DWORD:
    case REG_QWORD: {
        unsigned long long n = 0;
        // The bytes are little-endian, so "0x1234" as REG_DWORD gives 34 12 00 00.
        if (data && !ParseNumber(d, type == REG_DWORD ? 0xFFFFFFFFull : ~0ull, n))
            return "'" + d + "' is not a valid " + TypeToName(type) + " number";
        for (int i = 0; i < (type == REG_DWORD ? 4 : 8); ++i)
            out.push_back(static_cast<BYTE>(n >> (8 * i)));
        return {};
    }
    case REG_BINARY: {
        // Two digits make one byte, e.g. "A0ff" gives A0 FF, and a single "a" is refused as odd.
        if (d.size() % 2 != 0)
            return "binary data needs an even number of hex digits";
        for (std::size_t i = 0; i < d.size(); i += 2) {
            auto hex = [](char c) {
                return c >= '0' && c <= '9'   ? c - '0'
                       : c >= 'a' && c <= 'f' ? c - 'a' + 10
                       : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                              : -1;
            };
            int hi = hex(d[i]), lo = hex(d[i + 1]);
            if (hi < 0 || lo < 0)
                return "binary data holds a character that is not a hex digit";
            out.push_back(static_cast<BYTE>(hi * 16 + lo));
        }
        return {};
    }
    case REG_MULTI_SZ: {
        std::vector<std::string> items;
        std::string current;
        for (std::size_t i = 0; i < d.size(); ++i) {
            // With /s the separator is that one character; otherwise the two characters backslash
            // and 0 separate items, and the ++i below skips the 0.
            bool sep = separator ? d[i] == separator
                                 : (d[i] == '\\' && i + 1 < d.size() && d[i + 1] == '0');
            if (sep) {
                items.push_back(current);
                current.clear();
                if (!separator)
                    ++i;
                continue;
            }
            current += d[i];
        }
        // Empty data gives no items, so only the final NUL is written; a trailing separator leaves
        // an empty last item, which is refused below. E.g. "a\0b" gives a NUL b NUL NUL.
        if (!current.empty() || !items.empty())
            items.push_back(current);
        for (const std::string& item : items) {
            if (item.empty())
                return "REG_MULTI_SZ items cannot be empty";
            out.insert(out.end(), item.begin(), item.end());
            out.push_back(0);
        }
        // This extra NUL ends the list.
        out.push_back(0);
        return {};
    }
    default: // REG_SZ, REG_EXPAND_SZ, REG_NONE: the text and its NUL
        out.assign(d.begin(), d.end());
        out.push_back(0);
        return {};
    }
}

// Shows one named value, a key's values and direct subkeys, or with /s a whole subtree, all taken
// from a single view loaded at the start.
int Query(const std::vector<std::string>& args) {
    Switches s;
    if (auto err = ParseSwitches(args, 1, false, s); !err.empty())
        return Usage(err);
    // Query reads /s as recursion and refuses /va, /t, /d, /f and /y.
    if (s.positional.size() != 1 || s.allValues || s.type || s.data || s.force || s.yes)
        return Usage("query takes KEY [/v NAME | /ve] [/s]");
    auto key = ParseKey(s.positional[0]);
    if (!key)
        return Usage("invalid key name '" + s.positional[0] + "'");
    reg::Hive view;
    regstore::LoadView(key->hive, view);
    // A missing key fails before anything is printed.
    if (!view.KeyExists(key->path))
        return Failure(ErrorText(ERROR_FILE_NOT_FOUND));

    // Copies the key's values, or gives none when the path has no key.
    auto keyValues = [&](const std::string& path) {
        const reg::Key* k = view.FindKey(path);
        return k ? k->values : std::vector<reg::Value>{};
    };
    // With /v or /ve only values of that name print, each under its key's full name; /ve matches
    // the empty default name.
    if (s.valueName) {
        bool found = false;
        auto show = [&](const std::string& path) {
            for (const reg::Value& v : keyValues(path)) {
                if (reg::NamesEqual(v.name, *s.valueName)) {
                    std::string full = regstore::RootName(key->hive);
                    if (!path.empty())
                        full += "\\" + path;
                    std::cout << "\n" << full << "\n";
                    PrintValue(v);
                    found = true;
                }
            }
        };
        // With /s every key in view.Subtree of the key is searched.
        if (s.recurse) {
            for (const reg::Key* k : view.Subtree(key->path))
                show(k->path);
        } else {
            show(key->path);
        }
        // Fails only when no key that was searched holds the name.
        if (!found)
            return Failure(ErrorText(ERROR_FILE_NOT_FOUND));
        std::cout << "\n";
        return kExitOk;
    }

    // Prints the key's full name and its values, then, when asked, one line for each direct
    // subkey.
    auto printKey = [&](const std::string& path, bool listSubKeys) {
        std::string full = regstore::RootName(key->hive);
        if (!path.empty())
            full += "\\" + path;
        std::cout << "\n" << full << "\n";
        for (const reg::Value& v : keyValues(path))
            PrintValue(v);
        if (listSubKeys) {
            std::cout << "\n";
            for (const std::string& sub : view.SubKeyNames(path))
                std::cout << full << "\\" << sub << "\n";
        }
    };
    // The starting key prints first, then the other keys of its subtree, without subkey lists
    // because each subkey gets its own block.
    if (s.recurse) {
        printKey(key->path, false);
        for (const reg::Key* k : view.Subtree(key->path))
            if (!reg::NamesEqual(k->path, key->path))
                printKey(k->path, false);
    } else {
        printKey(key->path, true);
    }
    std::cout << "\n";
    return kExitOk;
}

// Creates the key, and when /v or /ve is given also sets that value; without them it only makes
// sure the key exists.
int Add(const std::vector<std::string>& args) {
    Switches s;
    if (auto err = ParseSwitches(args, 1, true, s); !err.empty())
        return Usage(err);
    if (s.positional.size() != 1 || s.allValues || s.yes || s.recurse)
        return Usage("add takes KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]");
    auto key = ParseKey(s.positional[0]);
    if (!key)
        return Usage("invalid key name '" + s.positional[0] + "'");
    // Values are REG_SZ unless /t says otherwise.
    DWORD type = REG_SZ;
    if (s.type) {
        auto t = NameToType(*s.type);
        if (!t)
            return Usage("unknown type '" + *s.type + "'");
        type = *t;
    }
    if (!s.valueName && (s.type || s.data || s.separator))
        return Usage("/t, /s and /d need /v NAME or /ve");
    std::vector<BYTE> bytes;
    if (s.valueName) {
        // The data is encoded and the name checked before the key is created, so bad input leaves
        // the store as it was.
        if (auto err = EncodeData(type, s.data, s.separator ? (*s.separator)[0] : '\0', bytes);
            !err.empty())
            return Failure(err);
        if (!reg::IsStorableName(*s.valueName))
            return Failure("a value name cannot hold a line break");
    }

    HKEY handle = nullptr;
    LONG rc = RegCreateKeyExA(RootHandle(key->hive), key->path.c_str(), 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &handle, nullptr);
    if (rc != ERROR_SUCCESS)
        return StoreFailure(rc);
    if (s.valueName) {
        // Only whether the value exists matters here, so every buffer is null.
        bool exists = RegQueryValueExA(handle, s.valueName->c_str(), nullptr, nullptr, nullptr,
                                       nullptr) == ERROR_SUCCESS;
        // /f skips the question; a refusal closes the key and fails without writing the value,
        // although the key created above stays.
        if (exists && !s.force &&
            !Confirm("Value " + (s.valueName->empty() ? std::string("(Default)") : *s.valueName) +
                     " exists, overwrite")) {
            RegCloseKey(handle);
            return kExitFailure;
        }
        rc = RegSetValueExA(handle, s.valueName->c_str(), 0, type, bytes.data(),
                            static_cast<DWORD>(bytes.size()));
    }
    // When no value was set, rc still holds the result of the create, so adding a bare key reports
    // success.
    RegCloseKey(handle);
    if (rc != ERROR_SUCCESS)
        return StoreFailure(rc);
    std::cout << "The operation completed successfully.\n";
    return kExitOk;
}

// Deletes one value, every value of the key with /va, or the key with its subtree; each asks first
// unless /f is given.
int Delete(const std::vector<std::string>& args) {
    Switches s;
    if (auto err = ParseSwitches(args, 1, false, s); !err.empty())
        return Usage(err);
    if (s.positional.size() != 1 || s.type || s.data || s.yes || s.recurse ||
        (s.valueName && s.allValues))
        return Usage("delete takes KEY [/v NAME | /ve | /va] [/f]");
    auto key = ParseKey(s.positional[0]);
    if (!key)
        return Usage("invalid key name '" + s.positional[0] + "'");

    HKEY handle = nullptr;
    // The key is opened first so that a missing key fails before any question is asked.
    LONG rc = RegOpenKeyExA(RootHandle(key->hive), key->path.c_str(), 0, KEY_ALL_ACCESS, &handle);
    if (rc != ERROR_SUCCESS)
        return StoreFailure(rc);
    if (s.valueName) {
        // A missing value also fails before any question is asked.
        if (RegQueryValueExA(handle, s.valueName->c_str(), nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            RegCloseKey(handle);
            return Failure(ErrorText(ERROR_FILE_NOT_FOUND));
        }
        if (!s.force &&
            !Confirm("Delete the registry value " +
                     (s.valueName->empty() ? std::string("(Default)") : *s.valueName))) {
            RegCloseKey(handle);
            return kExitFailure;
        }
        rc = RegDeleteValueA(handle, s.valueName->c_str());
    } else if (s.allValues) {
        if (!s.force && !Confirm("Delete all values under " + key->full)) {
            RegCloseKey(handle);
            return kExitFailure;
        }
        // The value names come from a freshly loaded view. Each value is deleted through the
        // handle, and the last failing code is kept, so one failure does not stop the rest.
        reg::Hive view;
        regstore::LoadView(key->hive, view);
        rc = ERROR_SUCCESS;
        if (const reg::Key* k = view.FindKey(key->path))
            for (const reg::Value& v : k->values)
                if (LONG r = RegDeleteValueA(handle, v.name.c_str()); r != ERROR_SUCCESS)
                    rc = r;
    } else {
        // An empty path means the root itself.
        if (key->path.empty()) {
            RegCloseKey(handle);
            return Failure("a root key cannot be deleted");
        }
        if (!s.force && !Confirm("Permanently delete the registry key " + key->full)) {
            RegCloseKey(handle);
            return kExitFailure;
        }
        // The tree is deleted by root and path rather than through the open handle, which is
        // closed afterwards.
        rc = RegDeleteTreeA(RootHandle(key->hive), key->path.c_str());
    }
    RegCloseKey(handle);
    if (rc != ERROR_SUCCESS)
        return StoreFailure(rc);
    std::cout << "The operation completed successfully.\n";
    return kExitOk;
}

// Writes the key and its subtree as registry text to FILE.
int Export(const std::vector<std::string>& args) {
    Switches s;
    if (auto err = ParseSwitches(args, 1, false, s); !err.empty())
        return Usage(err);
    if (s.positional.size() != 2 || s.valueName || s.allValues || s.type || s.data || s.force ||
        s.recurse)
        return Usage("export takes KEY FILE [/y]");
    auto key = ParseKey(s.positional[0]);
    if (!key)
        return Usage("invalid key name '" + s.positional[0] + "'");
    const std::string& file = s.positional[1];
    reg::Hive view;
    regstore::LoadView(key->hive, view);
    if (!view.KeyExists(key->path))
        return Failure(ErrorText(ERROR_FILE_NOT_FOUND));
    struct stat st {};
    // Only whether the file exists is tested; /y skips the question, and a question that cannot be
    // answered fails the command.
    if (::stat(file.c_str(), &st) == 0 && !s.yes && !Confirm("File " + file + " exists, overwrite"))
        return kExitFailure;
    std::string text = reg::SerializeKeys(regstore::RootName(key->hive), view.Subtree(key->path));
    // WriteFileAtomically returns an errno-style code, zero on success, which is shown through
    // strerror.
    if (int err = WriteFileAtomically(file, text, 0644))
        return Failure("cannot write " + file + ": " + std::strerror(err));
    std::cout << "The operation completed successfully.\n";
    return kExitOk;
}

// Reads FILE up to regstore::kMaxHiveBytes, parses all of it, and checks every operation's root
// and names before anything is changed.
int Import(const std::vector<std::string>& args) {
    Switches s;
    if (auto err = ParseSwitches(args, 1, false, s); !err.empty())
        return Usage(err);
    if (s.positional.size() != 1 || s.valueName || s.allValues || s.type || s.data || s.force ||
        s.yes || s.recurse)
        return Usage("import takes FILE");
    const std::string& file = s.positional[0];
    std::string bytes;
    if (int err = ReadFileBounded(file, regstore::kMaxHiveBytes, bytes))
        return Failure("cannot read " + file + ": " + std::strerror(err));
    reg::ParseResult parsed = reg::ParseRegText(bytes);
    // A parse error stops before any change and names the line it was found on.
    if (!parsed.clean)
        return Failure(file + " line " + std::to_string(parsed.errorLine) + ": " + parsed.error +
                       "; nothing was imported");
    // Every root must be known before anything is changed. Keys under the
    // roots of the original platform that this store does not keep are
    // skipped with one warning; any other root refuses the file.
    std::vector<reg::Op> hiveOps[2];
    std::vector<reg::Op> runOps;
    std::vector<std::string> skippedRoots;
    std::size_t applied = 0;
    for (reg::Op& op : parsed.ops) {
        regstore::HiveId hive;
        if (!regstore::ParseRootName(op.root, &hive)) {
            if (!IsUnkeptRoot(op.root))
                return Failure(file + ": unsupported root " + op.root + "; nothing was imported");
            std::string name = UnkeptRootName(op.root);
            if (std::find(skippedRoots.begin(), skippedRoots.end(), name) == skippedRoots.end())
                skippedRoots.push_back(std::move(name));
            continue;
        }
        if (!reg::IsStorableName(op.path) || !reg::IsStorableName(op.value.name))
            return Failure(file + ": a name holds a line break; nothing was imported");
        // Replaces the root as spelled in the file with the store's long name, which ApplyOps
        // receives.
        op.root = regstore::RootName(hive);
        // applied counts operations under kept roots, including those sent to autostart.
        ++applied;
        const bool currentUser = hive == regstore::HiveId::CurrentUser;
        // Value changes under the current user's Run key go to autostart instead of the hive.
        if (currentUser && autostart::IsRunKey(op.path) &&
            (op.kind == reg::Op::SetValue || op.kind == reg::Op::DeleteValue)) {
            runOps.push_back(std::move(op));
            continue;
        }
        // Deleting the Run key, or a key above it, deletes the autostart
        // entries that its values stand for (a root is never deleted).
        if (currentUser && op.kind == reg::Op::DeleteKey && !op.path.empty() &&
            autostart::IsRunKeyOrParent(op.path))
            runOps.push_back(op);
        // Index 0 holds current-user operations and index 1 local-machine ones, as the loop below
        // expects.
        hiveOps[currentUser ? 0 : 1].push_back(std::move(op));
    }
    if (!skippedRoots.empty()) {
        std::string names;
        for (const std::string& name : skippedRoots)
            names += (names.empty() ? "" : ", ") + name;
        std::cerr << "korvanta-reg: warning: " << file << ": skipped the keys under " << names
                  << " (this store keeps only HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE)\n";
    }
    // A file with only skipped roots, or with no operations at all, changes nothing and fails.
    if (applied == 0)
        return Failure(file + ": no key under HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE; nothing "
                              "was imported");
    for (int i = 0; i < 2; ++i) {
        if (hiveOps[i].empty())
            continue;
        auto hive = i == 0 ? regstore::HiveId::CurrentUser : regstore::HiveId::LocalMachine;
        // Each hive gets one UpdateHive call that applies all of its operations and marks it
        // changed without comparing. The current-user hive goes first, and a failure there stops
        // before the local-machine hive.
        LONG rc = regstore::UpdateHive(hive, [&](reg::Hive& h, bool& changed) {
            reg::ApplyOps(h, hiveOps[i], regstore::RootName(hive));
            changed = true;
            return ERROR_SUCCESS;
        });
        if (rc != ERROR_SUCCESS)
            return StoreFailure(rc);
    }
    // Autostart operations run after both hives, in file order; a value that is already missing
    // counts as deleted.
    for (const reg::Op& op : runOps) {
        LONG rc = ERROR_SUCCESS;
        if (op.kind == reg::Op::SetValue) {
            rc = autostart::SetValue(op.value);
        } else if (op.kind == reg::Op::DeleteValue) {
            rc = autostart::DeleteValue(op.value.name);
            if (rc == ERROR_FILE_NOT_FOUND)
                rc = ERROR_SUCCESS;
        } else {
            // The remaining kind is a DeleteKey copied above: every listed autostart value is
            // deleted, and the last failure other than not-found is kept.
            for (const reg::Value& v : autostart::ListValues()) {
                LONG r = autostart::DeleteValue(v.name);
                if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND)
                    rc = r;
            }
        }
        if (rc != ERROR_SUCCESS)
            return StoreFailure(rc);
    }
    std::cout << "The operation completed successfully.\n";
    return kExitOk;
}

} // namespace

// The help and version words must match exactly, while command names are compared with
// reg::NamesEqual. The command word stays at args[0], so each command parses its switches from
// index 1.
int Run(const std::vector<std::string>& args) {
    if (args.empty())
        return Usage("no command given");
    const std::string& command = args[0];
    if (command == "--help" || command == "-h" || command == "/?") {
        std::cout << kUsage;
        return kExitOk;
    }
    if (command == "--version") {
        std::cout << "korvanta-reg " << kVersion << "\n";
        return kExitOk;
    }
    if (reg::NamesEqual(command, "query"))
        return Query(args);
    if (reg::NamesEqual(command, "add"))
        return Add(args);
    if (reg::NamesEqual(command, "delete"))
        return Delete(args);
    if (reg::NamesEqual(command, "export"))
        return Export(args);
    if (reg::NamesEqual(command, "import"))
        return Import(args);
    return Usage("unknown command '" + command + "'");
}

} // namespace kvreg
