/*
 * Keeps the skin state in file-level globals. SkinInitialize marks the layer ready, and
 * SkinLoadFile finds, reads and parses a skin file into g_skin. SkinSetDialogElement then applies
 * one named section of that skin as the application's style sheet. The order matters: a load
 * before initialising fails, and so does an element call before a successful load. Each call is
 * first reported to the observer, if one is set.
 */
#include "platform/qt/skin.h"

#include "platform/base/module_path.h"
#include "platform/desktop/skin_file.h"

#include <QApplication>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

#ifndef KORVANTA_DATADIR
#define KORVANTA_DATADIR "/usr/local/share/korvanta"
#endif

namespace kv::skin {
namespace {

bool g_initialised = false;
std::optional<SkinFile> g_skin;
std::string g_applied;
CallObserver g_observer;

// A null argument is reported as an empty string.
void Notify(int ordinal, const char* argument) {
    if (g_observer)
        g_observer(ordinal, argument ? argument : "");
}

} // namespace

void SetCallObserver(CallObserver observer) {
    g_observer = std::move(observer);
}

kv::BOOL SkinInitialize(void* /*hInstance*/, const char* key) {
    Notify(1, key);
    g_initialised = true;
    // Initialising again drops any skin loaded before.
    g_skin.reset();
    return kv::TRUE;
}

kv::BOOL SkinLoadFile(const char* fileName) {
    Notify(3, fileName);
    // Cleared first so that a failed load leaves the ordinary look and later element calls fail.
    g_skin.reset();
    if (!g_initialised || !fileName)
        return kv::FALSE;
    // The data folder next to the executable's prefix first, so that a package
    // installed under another prefix than the build's still finds its skin.
    const std::string exeDir = ExecutableDir();
    const std::string path =
        FindSkinFile(fileName, exeDir, {exeDir + "/../share/korvanta", KORVANTA_DATADIR});
    if (path.empty())
        return kv::FALSE; // no skin file: the ordinary look, silently
    std::ifstream in(path, std::ios::binary);
    std::string text;
    text.reserve(4096);
    char buf[4096];
    // Reading stops once the text exceeds kMaxSkinFileBytes, so it can pass that limit by at most
    // one 4096-byte read.
    while (in && text.size() <= kMaxSkinFileBytes) {
        in.read(buf, sizeof buf);
        text.append(buf, static_cast<std::size_t>(in.gcount()));
    }
    SkinParseResult parsed = ParseSkinFile(text);
    if (!parsed.ok) {
        std::fprintf(stderr, "korvanta: skin file %s ignored: %s\n", path.c_str(),
                     parsed.error.c_str());
        return kv::FALSE;
    }
    g_skin = std::move(parsed.skin);
    return kv::TRUE;
}

kv::BOOL SkinSetDialogElement(const char* elementName) {
    Notify(8, elementName);
    if (!g_skin || !elementName)
        return kv::FALSE;
    const auto it = g_skin->sections.find(elementName);
    if (it == g_skin->sections.end())
        return kv::FALSE;
    g_applied = it->second;
    // Under a bare QCoreApplication the sheet is only remembered in g_applied, and the call still
    // succeeds.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setStyleSheet(QString::fromStdString(g_applied));
    return kv::TRUE;
}

std::string AppliedStyleSheet() {
    return g_applied;
}

} // namespace kv::skin
