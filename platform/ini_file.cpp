/*
 * Keeps an INI file in memory as a vector of lines, each flagged as ending in CR LF, LF or
 * nothing, and edits it by blank-trimmed, case-insensitive section and key names while other lines
 * are kept byte for byte. Load opens the file with POSIX calls, refuses anything but a regular
 * file within kIniMaxFileSize, and hands the bytes to Parse, which splits only at LF. The edit
 * methods find the first matching header and scan to the next one. Serialize rebuilds the bytes,
 * and WriteFileAtomically puts them in place through a temporary file renamed over the target.
 * Each profile call builds its own IniDocument and does its load, edit and save within that single
 * call.
 */
#include "platform/ini_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Lowering touches only ASCII A–Z, so non-ASCII bytes in names must match exactly.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    }
    return true;
}

// The result views the same characters as s and does not own them.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The value as the read calls hand it out: blanks trimmed, one pair of
// enclosing quotes dropped.
std::string_view CookValue(std::string_view raw) {
    // A stray NUL byte in the file ends the value, as it ends a C string.
    raw = raw.substr(0, raw.find('\0'));
    std::string_view v = Trim(raw);
    // Example: ` 'on' ` cooks to `on`, while `'on"` keeps its quotes because the two ends differ.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

// A "[name]" line: true with the trimmed name.
bool SectionName(std::string_view line, std::string_view* name) {
    std::string_view t = Trim(line);
    if (t.empty() || t.front() != '[')
        return false;
    // Only the text before the first ']' is the name, so "[a] trailing" is section a.
    const auto close = t.find(']');
    if (close == std::string_view::npos)
        return false;
    *name = Trim(t.substr(1, close - 1));
    return true;
}

// A "key=value" line: true with the trimmed key and the raw value.
bool KeyValue(std::string_view line, std::string_view* key, std::string_view* value) {
    std::string_view t = Trim(line);
    if (t.empty() || t.front() == '[' || t.front() == ';' || t.front() == '#')
        return false;
    // Key and value are cut from the untrimmed line around its first '=', so the value keeps its
    // leading blanks until CookValue trims them.
    const auto eq = line.find('=');
    if (eq == std::string_view::npos)
        return false;
    *key = Trim(line.substr(0, eq));
    if (key->empty())
        return false;
    *value = line.substr(eq + 1);
    return true;
}

// NUL is refused too, since a value that is read stops at its first NUL.
bool HasLineBreak(std::string_view s) {
    return s.find('\n') != std::string_view::npos || s.find('\r') != std::string_view::npos ||
           s.find('\0') != std::string_view::npos;
}

bool ValidSection(std::string_view s) {
    return !HasLineBreak(s) && s.find(']') == std::string_view::npos;
}

// Refuses keys that would not parse back as the same key after a rewrite.
bool ValidKey(std::string_view k) {
    return !k.empty() && !HasLineBreak(k) && k.find('=') == std::string_view::npos &&
           k.front() != '[' && k.front() != ';' && k.front() != '#';
}

// One write may take fewer bytes than asked, so the loop advances by n; EINTR retries, and any
// other error returns false after part of the data may already be written.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Replaces path with data: a temporary file in the same folder, flushed to
// disk, then renamed over the old file, so a reader sees the old or the new
// file and never a torn one. An existing file keeps its permission bits; a
// symbolic link keeps pointing at the file it names.
bool WriteFileAtomically(const std::string& path, const std::string& data) {
    std::string target = path;
    // fchmod is not affected by the umask, so a new file gets exactly 0644.
    mode_t mode = 0644;
    struct stat st {};
    // stat follows symbolic links, so st describes the file a link names; a directory or device
    // there fails the save.
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return false;
        // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
        // bits.
        mode = st.st_mode & 07777;
        // Renaming onto the resolved path keeps a link pointing at the new file; if realpath
        // fails, the given path is used as is.
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    // Example: "/etc/app.ini" gives dir "/etc" and tmp "/etc/.app.ini.XXXXXX", "app.ini" gives dir
    // ".", and "/app.ini" gives dir "/". The temporary shares the target's folder because rename
    // cannot cross file systems.
    const auto slash = target.rfind('/');
    const std::string dir =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string tmp = dir + "/." + base + ".XXXXXX";

    // mkostemp fills in the X's inside tmp and creates the file exclusively, so tmp then holds the
    // real name used by rename and unlink.
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // fsync runs before rename, so the new name never points at data still only in memory; &&
    // skips the later steps after a failure.
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, data.data(), data.size()) && ::fsync(fd) == 0;
    // close always runs, and its failure also fails the save.
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(tmp.c_str(), target.c_str()) == 0;
    // On any failure the temporary is removed and the old file is left as it was.
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    // Syncing the folder makes the rename itself durable; a failure here is ignored because the
    // new file is already in place.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

} // namespace

// Example: "4294967297" wraps to 1, and "-1" returns 4294967295, which a signed caller reads as
// -1.
UINT ParseProfileInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (IsBlank(text[i]) || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\v' || text[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // 32-bit unsigned arithmetic: a number too long for 32 bits wraps.
    UINT value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10u + static_cast<UINT>(text[i] - '0');
    return negative ? 0u - value : value;
}

IniDocument IniDocument::Parse(std::string_view text) {
    IniDocument doc;
    bool first = true;
    // Example: "a\r\nb\nc" gives "a" with crlf, "b" with LF and "c" with lastWithoutEnd; a CR not
    // followed by LF stays inside the line text.
    while (!text.empty()) {
        const auto nl = text.find('\n');
        Line line;
        std::string_view body = text.substr(0, nl);
        if (nl == std::string_view::npos) {
            line.lastWithoutEnd = true;
            text = {};
        } else {
            text.remove_prefix(nl + 1);
        }
        // Only a line ended by LF can lose a trailing CR; a last line without LF keeps that CR in
        // its text.
        if (!line.lastWithoutEnd && !body.empty() && body.back() == '\r') {
            body.remove_suffix(1);
            line.crlf = true;
        }
        line.text.assign(body);
        // Only the very first line decides m_crlf; when that line is also the last and has no end,
        // m_crlf stays false and added lines use LF.
        if (first && !line.lastWithoutEnd)
            doc.m_crlf = line.crlf;
        first = false;
        doc.m_lines.push_back(std::move(line));
    }
    return doc;
}

bool IniDocument::Load(const std::string& fileName, bool* missing) {
    if (missing)
        *missing = false;
    // State is cleared before opening, so every failure below leaves an empty document.
    m_lines.clear();
    m_crlf = false;
    // Non-blocking open so that a FIFO in the file's place cannot stall us.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // A missing file is an empty document and a success, so a later write creates it.
        if (errno == ENOENT) {
            if (missing)
                *missing = true;
            return true;
        }
        return false;
    }
    struct stat st {};
    // The check runs on the opened descriptor, so the file tested is the one read; FIFOs,
    // directories and files over kIniMaxFileSize fail.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<unsigned long long>(st.st_size) > kIniMaxFileSize) {
        ::close(fd);
        return false;
    }
    std::string data;
    // The extra byte lets an unchanged file be read in full with room left over, so the read that
    // returns 0 comes without growing the buffer.
    data.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t used = 0;
    for (;;) {
        if (used == data.size()) {
            // The file grew while we read it; take it up to the limit.
            if (data.size() > kIniMaxFileSize) {
                ::close(fd);
                return false;
            }
            data.resize(std::min(data.size() * 2, kIniMaxFileSize + 1));
        }
        const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // used may be below st_size if the file shrank while it was read.
    data.resize(used);
    *this = Parse(data);
    return true;
}

bool IniDocument::Save(const std::string& fileName) const {
    return WriteFileAtomically(fileName, Serialize());
}

// A line flagged lastWithoutEnd is written bare, so a file lacking a final break keeps lacking it.
std::string IniDocument::Serialize() const {
    std::string out;
    for (const Line& line : m_lines) {
        out += line.text;
        if (!line.lastWithoutEnd)
            out += line.crlf ? "\r\n" : "\n";
    }
    return out;
}

// Returns the first matching header's index or -1; later sections with the same name are never
// reached.
int IniDocument::FindSection(std::string_view section) const {
    // Names are stored and compared without surrounding blanks.
    section = Trim(section);
    std::string_view name;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (SectionName(m_lines[i].text, &name) && EqualNoCase(name, section))
            return static_cast<int>(i);
    }
    return -1;
}

// *value points into the stored line text and is invalid after any edit; the search ends at the
// next header.
bool IniDocument::Find(std::string_view section, std::string_view key,
                       std::string_view* value) const {
    key = Trim(key);
    const int s = FindSection(section);
    if (s < 0)
        return false;
    std::string_view name, k, v;
    for (std::size_t i = static_cast<std::size_t>(s) + 1; i < m_lines.size(); ++i) {
        const std::string& text = m_lines[i].text;
        if (SectionName(text, &name))
            break;
        if (KeyValue(text, &k, &v) && EqualNoCase(k, key)) {
            *value = v;
            return true;
        }
    }
    return false;
}

// Example: "[A]", "", "x=1", "", "[B]" with sectionLine 0 gives 3, so a new key follows x=1 and
// the trailing blank line stays before [B].
std::size_t IniDocument::SectionInsertPoint(std::size_t sectionLine) const {
    std::size_t end = sectionLine + 1;
    std::size_t lastFilled = sectionLine + 1;
    std::string_view name;
    for (; end < m_lines.size(); ++end) {
        if (SectionName(m_lines[end].text, &name))
            break;
        if (!Trim(m_lines[end].text).empty())
            lastFilled = end + 1;
    }
    return lastFilled;
}

void IniDocument::InsertLine(std::size_t at, std::string text) {
    Line line;
    line.text = std::move(text);
    line.crlf = m_crlf;
    // Appending after a last line without an end would glue the two lines together, so that line
    // first gets an end in the file's style.
    if (at == m_lines.size() && !m_lines.empty() && m_lines.back().lastWithoutEnd) {
        // The old last line gets the line end it lacked.
        m_lines.back().lastWithoutEnd = false;
        m_lines.back().crlf = m_crlf;
    }
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

bool IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
    section = Trim(section);
    key = Trim(key);
    // Checks run on the trimmed names; a value only needs to be free of CR, LF and NUL.
    if (!ValidSection(section) || !ValidKey(key) || HasLineBreak(value))
        return false;
    const int s = FindSection(section);
    // A new section is added with its header and key at the end of the file.
    if (s < 0) {
        InsertLine(m_lines.size(), "[" + std::string(section) + "]");
        InsertLine(m_lines.size(), std::string(key) + "=" + std::string(value));
        return true;
    }
    std::string_view name, k, v;
    for (std::size_t i = static_cast<std::size_t>(s) + 1; i < m_lines.size(); ++i) {
        std::string& text = m_lines[i].text;
        if (SectionName(text, &name))
            break;
        if (KeyValue(text, &k, &v) && EqualNoCase(k, key)) {
            // Keep the key as spelt in the file; only the value changes.
            const std::size_t eq = text.find('=');
            text.resize(eq + 1);
            text.append(value);
            return true;
        }
    }
    // When the key is absent, it is inserted after the section's last non-blank line.
    InsertLine(SectionInsertPoint(static_cast<std::size_t>(s)),
               std::string(key) + "=" + std::string(value));
    return true;
}

// Always true: an absent section or key is not an error, and only the first matching key line is
// removed.
bool IniDocument::DeleteKey(std::string_view section, std::string_view key) {
    key = Trim(key);
    const int s = FindSection(section);
    if (s < 0)
        return true;
    std::string_view name, k, v;
    for (std::size_t i = static_cast<std::size_t>(s) + 1; i < m_lines.size(); ++i) {
        if (SectionName(m_lines[i].text, &name))
            break;
        if (KeyValue(m_lines[i].text, &k, &v) && EqualNoCase(k, key)) {
            m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return true;
}

bool IniDocument::DeleteSection(std::string_view section) {
    const int s = FindSection(section);
    if (s < 0)
        return true;
    std::size_t end = static_cast<std::size_t>(s) + 1;
    std::string_view name;
    // Removes the header and every following line up to the next header or the end, including
    // comments and blank lines.
    while (end < m_lines.size() && !SectionName(m_lines[end].text, &name))
        ++end;
    m_lines.erase(m_lines.begin() + s, m_lines.begin() + static_cast<std::ptrdiff_t>(end));
    return true;
}

DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* def, char* buffer,
                               DWORD size, const char* fileName) {
    if (!buffer || size == 0)
        return 0;
    // The buffer is cleared first, so every early return below leaves an empty string.
    buffer[0] = '\0';
    if (!section || !key || !fileName)
        return 0;
    IniDocument doc;
    std::string_view value;
    // An unreadable file and a missing key both fall back to def, stripped of its trailing blanks.
    if (!doc.Load(fileName) || !doc.Find(section, key, &value)) {
        // The default loses its trailing blanks, as the original call does.
        value = def ? std::string_view(def) : std::string_view();
        while (!value.empty() && IsBlank(value.back()))
            value.remove_suffix(1);
    } else {
        value = CookValue(value);
    }
    // One byte stays free for the NUL, so "abcdef" with size 4 gives "abc" and returns 3.
    const std::size_t n = std::min<std::size_t>(value.size(), size - 1);
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
    return static_cast<DWORD>(n);
}

UINT GetPrivateProfileIntA(const char* section, const char* key, int def, const char* fileName) {
    if (!section || !key || !fileName)
        return static_cast<UINT>(def);
    IniDocument doc;
    std::string_view value;
    // def is returned as its bit pattern, so -5 gives 4294967291; a key with an empty value gives
    // 0, not def.
    if (!doc.Load(fileName) || !doc.Find(section, key, &value))
        return static_cast<UINT>(def);
    return ParseProfileInt(CookValue(value));
}

BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* fileName) {
    if (!section || !fileName)
        return FALSE;
    IniDocument doc;
    // A file we cannot read (or one too large) is never replaced.
    if (!doc.Load(fileName))
        return FALSE;
    bool ok;
    // A null key removes the whole section and a null value only the key; Set refuses names and
    // values that would break the line format.
    if (!key)
        ok = doc.DeleteSection(section);
    else if (!value)
        ok = doc.DeleteKey(section, key);
    else
        ok = doc.Set(section, key, value);
    // Save runs only when the edit succeeded, so a refused Set leaves the file untouched; a
    // missing file that loaded as empty is created here.
    return ok && doc.Save(fileName) ? TRUE : FALSE;
}

} // namespace kv
