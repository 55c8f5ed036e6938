/*
 * Checks the services-file parser. ParseLine turns one "name port/proto" line into an entry keyed
 * by port and protocol, and Load runs a whole file through it. GetServiceName answers only after
 * EnableLookup(1), and a later line for the same key replaces an earlier one. The tests also fix
 * which lines are accepted, how far a line is read, and where the file sits beside the executable.
 */
#include "capture/services.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A parser with an empty table and look-ups on.
struct EmptyParser {
    // dir is declared before parser, so the directory exists when the parser is built; the file
    // "none" is never created, so the table starts empty.
    kvtest::TempDir dir;
    CServicesParser parser{dir.file("none").c_str()};
    EmptyParser() { parser.EnableLookup(1); }
};

TEST(ServicesParseLine, AcceptsAndRejects) {
    const struct {
        const char* line;
        // proto is 6 for tcp, 17 for udp and 1 for icmp, matched without regard to case, as the
        // "TCP" and "Udp" rows show.
        kv::WORD port; // 0: the line must add nothing
        kv::BYTE proto;
        const char* name;
    } cases[] = {
        {"smtp 25/tcp mail # mail server", 25, 6, "smtp"},
        {"ftp 21/TCP", 21, 6, "ftp"},
        {"   echo    7/udp\n", 7, 17, "echo"},
        {"ping 1/icmp", 1, 1, "ping"},
        {"dom 53/Udp\r\n", 53, 17, "dom"},
        {"max 65535/udp", 65535, 17, "max"},
        {"plus +9/tcp", 9, 6, "plus"},
        {"far 80 junk/tcp", 80, 6, "far"}, // "/" is looked for anywhere after the number
        {"foo 7/sctp", 0, 0, nullptr},
        {"bar 0/tcp", 0, 0, nullptr},
        {"big 65536/tcp", 0, 0, nullptr},
        {"huge 99999999999999999999/tcp", 0, 0, nullptr},
        {"neg -5/tcp", 0, 0, nullptr},
        {"#smtp 25/tcp", 0, 0, nullptr},
        {"", 0, 0, nullptr},
        {"\n", 0, 0, nullptr},
        {"\r\n", 0, 0, nullptr},
        {"lonely", 0, 0, nullptr},
        {"tabbed\t25/tcp", 25, 6, "tabbed"}, // a tab separates as a space does
        {"noslash 25 tcp", 0, 0, nullptr},
        {"word port/tcp", 0, 0, nullptr},
        {"tcpx 25/tcpx", 0, 0, nullptr},
        {"tab 25/tcp\tmail", 25, 6, "tab"}, // a tab ends the protocol
        {"empty 25/", 0, 0, nullptr},
    };
    // A fresh parser per row, so a count of 0 or 1 tells exactly what that one line added.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EmptyParser p;
        p.parser.ParseLine(c.line);
        if (!c.name) {
            EXPECT_EQ(p.parser.GetCount(), 0u);
            continue;
        }
        ASSERT_EQ(p.parser.GetCount(), 1u);
        const char* got = p.parser.GetServiceName(c.port, c.proto);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, c.name);
    }
}

TEST(ServicesParseLine, ReadsNoFurtherThanGivenOrAPastNul) {
    EmptyParser p;
    const char line[] = {'s', 'v', ' ', '2', '2', '/', 't', 'c', 'p', 'x', 'y'};
    // Reading all 11 bytes would make the protocol "tcpxy", which is rejected like "tcpx"; only
    // the length keeps it "tcp".
    p.parser.ParseLine(line, 9); // not terminated: only 9 bytes may be read
    EXPECT_STREQ(p.parser.GetServiceName(22, 6), "sv");
    // Nine bytes are "a 23/tcp" plus its NUL, then "junk" follows; a length of 13 must still stop
    // at that NUL.
    p.parser.ParseLine(std::string("a 23/tcp", 9).append("junk").c_str(), 13);
    EXPECT_STREQ(p.parser.GetServiceName(23, 6), "a");
    // Here the NUL sits right after the slash, so nothing of "tcp" is read and the line has no
    // protocol.
    p.parser.ParseLine(std::string("b 24/\0tcp", 9).c_str(), 9);
    EXPECT_EQ(p.parser.GetServiceName(24, 6), nullptr);
}

TEST(ServicesLoad, FileRulesLookupSwitchAndLaterLineWins) {
    kvtest::TempDir dir;
    const std::string f = dir.file("services");
    std::string text = "# services\r\n"
                       "a 5/tcp\r\n"
                       "domain 53/udp\n"
                       "\n"
                       "domain-tcp 53/tcp\n"
                       "b 5/tcp\n";
    // A comment longer than a line piece, whose tail would read as an entry.
    text += "#" + std::string(297, '-') + " ghost 99/tcp\n";
    // An accepted line longer than a piece: its start still counts.
    text += "long 100/udp " + std::string(400, 'x') + " tail 101/udp\n";
    text += "last 7/icmp"; // no line end
    ASSERT_TRUE(kvtest::WriteWholeFile(f, text));

    CServicesParser p(f.c_str());
    EXPECT_EQ(p.m_bEnabled, 0);
    EXPECT_EQ(p.GetServiceName(5, 6), nullptr); // look-ups start switched off
    // EnableLookup returns the previous setting: 0 here, 1 at the switch-off further down.
    EXPECT_EQ(p.EnableLookup(1), 0);
    EXPECT_STREQ(p.GetServiceName(5, 6), "b");
    EXPECT_STREQ(p.GetServiceName(53, 17), "domain");
    EXPECT_STREQ(p.GetServiceName(53, 6), "domain-tcp");
    EXPECT_STREQ(p.GetServiceName(100, 17), "long");
    EXPECT_STREQ(p.GetServiceName(7, 1), "last");
    // Port 99 appears only in the tail of the long comment, and 101 only in the tail of the long
    // accepted line, so neither may be found.
    EXPECT_EQ(p.GetServiceName(99, 6), nullptr);
    EXPECT_EQ(p.GetServiceName(101, 17), nullptr);
    EXPECT_EQ(p.GetServiceName(5, 17), nullptr);
    // Five keys: 5/tcp (where "b" replaced "a"), 53/udp, 53/tcp, 100/udp and 7/icmp.
    EXPECT_EQ(p.GetCount(), 5u);
    EXPECT_EQ(p.EnableLookup(0), 1);
    EXPECT_EQ(p.GetServiceName(53, 17), nullptr);

    // A reload switches look-ups off again; missing files leave the table empty.
    EXPECT_EQ(p.Load(), 1);
    EXPECT_EQ(p.m_bEnabled, 0);
    CServicesParser missing(dir.file("nothing").c_str());
    EXPECT_EQ(missing.Load(), 0);
    EXPECT_EQ(missing.GetCount(), 0u);
    CServicesParser folder(dir.path().c_str());
    EXPECT_EQ(folder.Load(), 0);

    // A parser built without a file reads nothing until Load names one.
    CServicesParser later;
    EXPECT_STREQ(later.m_szFileName, "");
    EXPECT_EQ(later.GetCount(), 0u);
    EXPECT_EQ(later.Load(f.c_str()), 1);
    EXPECT_EQ(later.GetCount(), p.GetCount());
}

TEST(ServicesLoad, HandedOutNamesOutliveLaterEntries) {
    EmptyParser p;
    p.parser.ParseLine("first 80/tcp");
    // The pointer is kept across a thousand replacements of the same key, so a replaced name must
    // stay readable.
    const char* first = p.parser.GetServiceName(80, 6);
    for (int i = 0; i < 1000; ++i)
        p.parser.ParseLine(("n" + std::to_string(i) + " 80/tcp").c_str());
    EXPECT_STREQ(first, "first");
    EXPECT_STREQ(p.parser.GetServiceName(80, 6), "n999");
}

TEST(ServicesPath, BesideTheExecutable) {
    const struct {
        const char* exe;
        const char* want;
    } cases[] = {
        {"/usr/lib/korvanta/korvanta", "/usr/lib/korvanta/services"},
        {"/a.b/c.exe", "/a.b/services"},
        {"korvanta", "services"},
        {"/korvanta", "/services"},
    };
    for (const auto& c : cases) {
        char out[260];
        // The result is the executable's directory plus "services"; a name without a slash gives
        // the bare "services".
        CServicesParser::MakeServicesPath(c.exe, out, sizeof out);
        EXPECT_STREQ(out, c.want) << c.exe;
    }
}

} // namespace
