// The five link entries of the Settings menu: the menu shows their texts and
// the main window opens their pages. Commands ID_LINK_FIRST to ID_LINK_LAST.
#pragma once

#include "res/resource.h"

#include <array>

namespace res {

struct LinkEntry {
    unsigned command;
    const char* menuText;
    const char* address;
};

inline constexpr std::array<LinkEntry, 5> kLinks{{
    {ID_LINK_FIRST, "P2P Security Tips and Tricks",
     "https://consumer.ftc.gov/articles/p2p-file-sharing-risks"},
    {ID_LINK_FIRST + 1, "All About File Sharing", "https://en.wikipedia.org/wiki/File_sharing"},
    {ID_LINK_FIRST + 2, "eMusic: 25 Free MP3 Downloads!", "https://archive.org/details/audio"},
    {ID_LINK_FIRST + 3, "Download Torrents Anonymously!",
     "https://en.wikipedia.org/wiki/Anonymous_P2P"},
    {ID_LINK_FIRST + 4, "Music, Games, Photos", "https://commons.wikimedia.org/wiki/Main_Page"},
}};
static_assert(kLinks.back().command == ID_LINK_LAST, "one entry per link command");

} // namespace res
