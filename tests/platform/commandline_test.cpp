/*
 * Pins down how a program's argument words, or one typed line, become a CommandLine: the tail, the
 * configuration path, the switches, the double-dash options and the sysop's commands.
 * parseCommandLine gets words that are already apart, while commandLineOf gets a single string and
 * splits it itself. The table tests parse each row afresh and compare the resulting fields, so no
 * row depends on another. The result can also depend on which files exist, so one test first sets
 * up files of its own.
 */
#include "platform/commandline.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/workdir.h"

namespace vellumet::test {
namespace {

// Switches match in any case, but only upperTail is folded; tail keeps what was typed. The first
// word is the path even when it is also a switch: "Local" alone sets local and configPath. An
// empty first word still holds its place, so {"", "LOCAL"} gives the tail " LOCAL" with its
// leading blank and an empty path, and LOCAL does not move up to become the path.
TEST(CommandLineTest, TheTailItsSwitchesAndTheConfigurationPath) {
    struct Case {
        std::vector<std::string> words;
        std::string tail, upperTail, configPath;
        bool local, fossil, stdio, raw;
    } cases[] = {
        {{}, "", "", "", false, false, false, false},
        {{"/bbs/Doors/vellumet.cfg", "/FD"}, "/bbs/Doors/vellumet.cfg /FD", "/BBS/DOORS/VELLUMET.CFG /FD",
         "/bbs/Doors/vellumet.cfg", false, true, false, false},
        {{"door.cfg", "local"}, "door.cfg local", "DOOR.CFG LOCAL", "door.cfg", true, false, false, false},
        // LOCAL and /FD are words of their own, never text inside the configuration path.
        {{"/doors/localbiz/door.cfg"}, "/doors/localbiz/door.cfg", "/DOORS/LOCALBIZ/DOOR.CFG",
         "/doors/localbiz/door.cfg", false, false, false, false},
        {{"/srv/fdoor/x.cfg"}, "/srv/fdoor/x.cfg", "/SRV/FDOOR/X.CFG", "/srv/fdoor/x.cfg", false, false, false, false},
        {{"/opt/bbs/local/fd/"}, "/opt/bbs/local/fd/", "/OPT/BBS/LOCAL/FD/", "/opt/bbs/local/fd/", false, false,
         false, false},
        {{"/opt/bbs/local/fd/x.cfg", "/fd"}, "/opt/bbs/local/fd/x.cfg /fd", "/OPT/BBS/LOCAL/FD/X.CFG /FD",
         "/opt/bbs/local/fd/x.cfg", false, true, false, false},
        {{"Local"}, "Local", "LOCAL", "Local", true, false, false, false},
        // /STDIO and /RAW count only as whole words.
        {{"x.cfg", "/stdio", "/Raw"}, "x.cfg /stdio /Raw", "X.CFG /STDIO /RAW", "x.cfg", false, false, true, true},
        {{"/raw/stdio/x.cfg"}, "/raw/stdio/x.cfg", "/RAW/STDIO/X.CFG", "/raw/stdio/x.cfg", false, false, false, false},
        {{"", "LOCAL"}, " LOCAL", " LOCAL", "", true, false, false, false},
    };
    for (const Case& c : cases) {
        CommandLine line = parseCommandLine(c.words);
        EXPECT_EQ(line.tail, c.tail);
        EXPECT_EQ(line.upperTail, c.upperTail) << c.tail;
        EXPECT_EQ(line.configPath, c.configPath) << c.tail;
        EXPECT_EQ(line.local, c.local) << c.tail;
        EXPECT_EQ(line.fossil, c.fossil) << c.tail;
        EXPECT_EQ(line.stdio, c.stdio) << c.tail;
        EXPECT_EQ(line.raw, c.raw) << c.tail;
        // A single slash starts a switch or a path, so none of these words may be reported as a
        // bad option.
        EXPECT_TRUE(line.badOption.empty()) << c.tail;
    }
}

// Options are taken out before the path is chosen, so {"--helpme", "door.cfg"} still yields
// door.cfg. They match as whole words: --helpme is unknown, not a form of --help.
TEST(CommandLineTest, OptionWordsAreNeverPartOfTheTail) {
    struct Case {
        std::vector<std::string> words;
        bool help, version;
        std::string badOption, configPath;
    } cases[] = {
        {{"--help"}, true, false, "", ""},
        {{"-h"}, true, false, "", ""},
        {{"--version"}, false, true, "", ""},
        {{"--helpme", "door.cfg"}, false, false, "--helpme", "door.cfg"},
        {{"door.cfg", "--", "--x"}, false, false, "--", "door.cfg"},
        {{"--verbose", "--help"}, true, false, "--verbose", ""},
    };
    for (const Case& c : cases) {
        CommandLine line = parseCommandLine(c.words);
        // The label reads words[0], so a row here needs at least one word.
        EXPECT_EQ(line.help, c.help) << c.words[0];
        EXPECT_EQ(line.version, c.version) << c.words[0];
        // The first unknown option is the one kept: "--" wins over the later "--x". It does not
        // end the parse, as --help after --verbose still counts.
        EXPECT_EQ(line.badOption, c.badOption) << c.words[0];
        EXPECT_EQ(line.configPath, c.configPath) << c.words[0];
        // This holds only while no row has a dash in its path or switches, since those do belong
        // to the tail.
        EXPECT_EQ(line.tail.find("-"), std::string::npos) << c.words[0];
    }
}

TEST(CommandLineTest, TheSysopsAttachAndListCommands) {
    // Node 0 is a valid number, so -1 stands for no node to attach to.
    struct Case {
        std::vector<std::string> words;
        int attachNode;
        bool list;
        std::string badOption;
    } cases[] = {
        {{"--attach", "3"}, 3, false, ""},
        {{"--attach", "0"}, 0, false, ""},
        {{"--list"}, -1, true, ""},
        {{"--attach"}, -1, false, "--attach"},
        {{"--attach", "x"}, -1, false, "--attach"},
        {{"--attach", "-2"}, -1, false, "--attach"},
        {{"--attach", "123456"}, -1, false, "--attach"},
    };
    for (const Case& c : cases) {
        CommandLine line = parseCommandLine(c.words);
        EXPECT_EQ(line.attachNode, c.attachNode) << c.words.size();
        EXPECT_EQ(line.list, c.list);
        EXPECT_EQ(line.badOption, c.badOption);
        // Only an accepted number is used up by --attach. With "3" the path stays empty; with "x",
        // "-2" or "123456" the option is reported as bad and the refused word becomes the path.
        // One-word rows have nothing left to be a path.
        EXPECT_EQ(line.configPath, c.words.size() == 2 && c.attachNode < 0 ? c.words[1] : "")
            << "a number taken by --attach is no configuration path";
    }
}

// Without --cards in front, --file and --yes would be unknown options and /bbs/CARDS.DAT the
// configuration path. After it they pass through unread, in order and in their own case, so
// badOption and configPath stay empty.
TEST(CommandLineTest, TheCardCommandsTakeEveryWordAfterThem) {
    CommandLine line = parseCommandLine({"--cards", "--file", "/bbs/CARDS.DAT", "remove", "3", "--yes"});
    EXPECT_TRUE(line.cards);
    EXPECT_EQ(line.cardWords, (std::vector<std::string>{"--file", "/bbs/CARDS.DAT", "remove", "3", "--yes"}));
    EXPECT_EQ(line.badOption, "");
    EXPECT_EQ(line.configPath, "");
}

// A BBS or script may pass the whole tail as one argument. A first word that names no file
// and holds a blank is that tail, split at its blanks; a path that exists stays whole,
// blank and all, and so does one found as the configuration path is (case aside).
TEST(CommandLineTest, AWholeTailInOneWordIsSplitUnlessItNamesAFile) {
    // Must come before the files below, which are made under relative names. No node1.cfg is
    // created, so "node1.cfg /FD" names no file and is split.
    WorkDir work("vellumet-commandline");
    std::filesystem::create_directory("my doors");
    std::ofstream("my doors/x.cfg") << "";
    std::ofstream("Node Two.cfg") << "";
    struct Case {
        std::vector<std::string> words;
        std::string configPath;
        std::vector<std::string> switches;
        bool fossil, local;
    } cases[] = {
        {{"node1.cfg /FD"}, "node1.cfg", {"/FD"}, true, false},
        {{"node1.cfg  /fd /STDIO "}, "node1.cfg", {"/FD", "/STDIO"}, true, false},
        {{" node1.cfg"}, "node1.cfg", {}, false, false},
        {{"node1.cfg local", "/FD"}, "node1.cfg", {"LOCAL", "/FD"}, true, true},
        {{"my doors/x.cfg", "/4"}, "my doors/x.cfg", {"/4"}, false, false},
        // A path with a blank and a switch in one word cannot be told from three words.
        {{"my doors/x.cfg /FD"}, "my", {"DOORS/X.CFG", "/FD"}, true, false},
        {{"node two.cfg"}, "node two.cfg", {}, false, false},
        {{"node1.cfg", "a b"}, "node1.cfg", {"A B"}, false, false},
    };
    for (const Case& c : cases) {
        CommandLine line = parseCommandLine(c.words);
        // The path comes back as typed: "node two.cfg" is found as "Node Two.cfg" but keeps its
        // small letters.
        EXPECT_EQ(line.configPath, c.configPath) << c.words[0];
        // Switches are upper-cased and keep their order, and a run of blanks leaves no empty
        // entry. Only the first word is ever split, so a later "a b" stays one switch, "A B".
        EXPECT_EQ(line.switches, c.switches) << c.words[0];
        EXPECT_EQ(line.fossil, c.fossil) << c.words[0];
        EXPECT_EQ(line.local, c.local) << c.words[0];
    }
}

// The switches of a BBS whose layer is not 8-bit clean, and that has the door connect to it.
TEST(CommandLineTest, TheEscapeAndConnectSwitches) {
    // connectPort has three kinds of value: -1 when no /CONNECT= was given, 0 when its value is no
    // port, and otherwise a port from 1 to 65535.
    struct Case {
        std::string typed;
        bool escape;
        int connectPort;
    } cases[] = {
        {"x.cfg", false, -1},
        {"x.cfg /escape /Connect=2300", true, 2300},
        {"x.cfg /CONNECT=1 /CONNECT=65535", false, 65535},
        {"x.cfg /CONNECT=65536", false, 0},
        {"x.cfg /CONNECT=", false, 0},
        {"x.cfg /CONNECT=23a", false, 0},
        {"x.cfg /CONNECT=-5", false, 0},
        {"x.cfg /CONNECT", false, -1},
        {"/escape/connect=23/x.cfg", false, -1},  // inside the path: nothing
        {"x.cfg /ESCAPES", false, -1},
    };
    for (const Case& c : cases) {
        CommandLine line = commandLineOf(c.typed);
        EXPECT_EQ(line.escape, c.escape) << c.typed;
        // The later of two valid ports wins, so =1 followed by =65535 gives 65535. A bare /CONNECT
        // without the equals sign leaves -1, whereas an empty value after it gives 0.
        EXPECT_EQ(line.connectPort, c.connectPort) << c.typed;
    }
}

// Blanks at either end and repeated blanks vanish here, unlike an empty argument word, which keeps
// its blank in the tail. Backslashes are plain characters, so a DOS path comes through unchanged.
TEST(CommandLineTest, ATypedLineIsSplitAtBlanks) {
    CommandLine line = commandLineOf("  C:\\DOOR\\VELLUMET.CFG   local ");
    EXPECT_EQ(line.tail, "C:\\DOOR\\VELLUMET.CFG local");
    EXPECT_EQ(line.configPath, "C:\\DOOR\\VELLUMET.CFG");
    EXPECT_TRUE(line.local);
}

}  // namespace
}  // namespace vellumet::test
