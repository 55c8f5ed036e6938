#include "platform/registry/reg_hive.h"
#include "platform/base/ascii_text.h"
#include "platform/base/text_encoding.h"
#include "platform/registry/registry.h"

#include <algorithm>

namespace kv::reg {

bool NamesEqual(std::string_view a, std::string_view b) {
    return text::EqualNoCase(a, b);
}

std::string NormalizeKeyPath(std::string_view path) {
    std::string out;
    std::size_t i = 0;
    while (i < path.size()) {
        auto next = path.find('\\', i);
        if (next == std::string_view::npos)
            next = path.size();
        if (next > i) {
            if (!out.empty())
                out += '\\';
            out.append(path.substr(i, next - i));
        }
        i = next + 1;
    }
    return out;
}

bool IsStorableName(std::string_view name) {
    return name.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
}

// Lookups go through the index so that a key with very many values (a large
// or hostile file) still loads in linear time.
const Value* FindValue(const Key& key, std::string_view name) {
    auto it = key.index.find(text::Lowered(name));
    return it == key.index.end() ? nullptr : &key.values[it->second];
}

void SetValue(Key& key, Value value) {
    std::string lowered = text::Lowered(value.name);
    auto it = key.index.find(lowered);
    if (it != key.index.end()) {
        Value& v = key.values[it->second];
        v.type = value.type; // the stored spelling of the name stays
        v.data = std::move(value.data);
        return;
    }
    key.index.emplace(std::move(lowered), key.values.size());
    key.values.push_back(std::move(value));
}

bool DeleteValue(Key& key, std::string_view name) {
    auto it = key.index.find(text::Lowered(name));
    if (it == key.index.end())
        return false;
    std::size_t pos = it->second;
    key.index.erase(it);
    key.values.erase(key.values.begin() + static_cast<std::ptrdiff_t>(pos));
    for (auto& entry : key.index)
        if (entry.second > pos)
            --entry.second;
    return true;
}

void ClearValues(Key& key) {
    key.values.clear();
    key.index.clear();
}

std::string Hive::SortKey(std::string_view normalizedPath) {
    // '\1' sorts below every printable character, so a key's children follow it directly.
    std::string key = text::Lowered(normalizedPath);
    std::replace(key.begin(), key.end(), '\\', '\1');
    return key;
}

const Key* Hive::FindKey(std::string_view path) const {
    auto it = m_keys.find(SortKey(NormalizeKeyPath(path)));
    return it == m_keys.end() ? nullptr : &it->second;
}

Key* Hive::FindKey(std::string_view path) {
    auto it = m_keys.find(SortKey(NormalizeKeyPath(path)));
    return it == m_keys.end() ? nullptr : &it->second;
}

bool Hive::KeyExists(std::string_view path) const {
    std::string norm = NormalizeKeyPath(path);
    if (norm.empty())
        return true; // the root always exists
    std::string sort = SortKey(norm);
    auto it = m_keys.lower_bound(sort);
    if (it == m_keys.end())
        return false;
    return it->first == sort || it->first.compare(0, sort.size() + 1, sort + '\1') == 0;
}

Key& Hive::CreateKey(std::string_view path, bool* created) {
    std::string norm = NormalizeKeyPath(path);
    if (created)
        *created = !KeyExists(norm);
    // Every parent gets its own section, as an export of the original lists them.
    std::size_t pos = 0;
    while (true) {
        auto next = norm.find('\\', pos);
        std::string prefix = norm.substr(0, next);
        std::string sort = SortKey(prefix);
        if (m_keys.find(sort) == m_keys.end())
            m_keys.emplace(sort, Key{prefix, {}, {}});
        if (next == std::string::npos)
            return m_keys.find(sort)->second;
        pos = next + 1;
    }
}

bool Hive::DeleteTree(std::string_view path) {
    std::string sort = SortKey(NormalizeKeyPath(path));
    if (sort.empty()) {
        bool any = !m_keys.empty();
        m_keys.clear();
        return any;
    }
    bool any = false;
    auto it = m_keys.lower_bound(sort);
    while (it != m_keys.end() &&
           (it->first == sort || it->first.compare(0, sort.size() + 1, sort + '\1') == 0)) {
        it = m_keys.erase(it);
        any = true;
    }
    return any;
}

bool Hive::ClearTree(std::string_view path) {
    std::string norm = NormalizeKeyPath(path);
    if (!KeyExists(norm))
        return false;
    std::string sort = SortKey(norm);
    std::string childPrefix = sort.empty() ? "" : sort + '\1';
    for (auto it = m_keys.begin(); it != m_keys.end();) {
        if (it->first == sort) {
            ClearValues(it->second);
            ++it;
        } else if (it->first.compare(0, childPrefix.size(), childPrefix) == 0) {
            it = m_keys.erase(it);
        } else {
            ++it;
        }
    }
    return true;
}

std::vector<std::string> Hive::SubKeyNames(std::string_view path) const {
    std::string norm = NormalizeKeyPath(path);
    std::string prefix = norm.empty() ? "" : SortKey(norm) + '\1';
    std::vector<std::string> names;
    for (auto it = m_keys.lower_bound(prefix); it != m_keys.end(); ++it) {
        if (it->first.compare(0, prefix.size(), prefix) != 0)
            break;
        // The child's name is the next segment; parents are listed before children,
        // but a child may exist only through its own descendants.
        std::string_view rest =
            std::string_view(it->second.path).substr(norm.empty() ? 0 : norm.size() + 1);
        std::string name(rest.substr(0, rest.find('\\')));
        if (names.empty() || !NamesEqual(names.back(), name))
            names.push_back(name);
    }
    return names;
}

std::vector<const Key*> Hive::Subtree(std::string_view path) const {
    std::string sort = SortKey(NormalizeKeyPath(path));
    std::vector<const Key*> out;
    for (auto it = m_keys.lower_bound(sort); it != m_keys.end(); ++it) {
        if (!sort.empty() && it->first != sort &&
            it->first.compare(0, sort.size() + 1, sort + '\1') != 0)
            break;
        out.push_back(&it->second);
    }
    return out;
}

} // namespace kv::reg
