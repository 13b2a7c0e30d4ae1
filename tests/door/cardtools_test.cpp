/*
 * Runs the card commands in process through runCardTool and checks the exit status, both output
 * streams and the bytes left on disk. A test lays down a card file made of stored() copies of
 * sample cards, often with damage between them, passes the words of a command to run() and
 * compares the Outcome and the files read back. Expected offsets and sizes are worked out from
 * those same copies. Files stay between the runs of one test, so a later run starts from what the
 * earlier one left. The tests about ownership need root and are skipped without it.
 */
#include "door/cardtools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "door/cardfile.h"
#include "platform/openfiles.h"
#include "support/fakes.h"
#include "support/workdir.h"

using namespace vellumet;

namespace {

// The bytes of one card in a card file: each line of its box, the last one too, ends in CR LF.
// Concatenating several results therefore gives a file of adjoining whole cards.
Text stored(const BusinessCard& card) {
    Text out;
    for (const Text& line : formatCardLines(card)) out += line + "\r\n";
    return out;
}

// The fields go in by position, in the order that the JSON export test lists by name. The second
// description stays empty, so a test that needs one sets it on a copy.
BusinessCard card(const Text& centre, const Text& contact, const Text& phone) {
    return {"Left", "Right", centre, "1 Main St", "Springfield", contact, phone, "About " + centre, ""};
}

// Binary mode keeps CR LF and 0x1A bytes as they are. A file that can't be opened reads as empty
// text, so a comparison with "" would not tell a missing file from an empty one.
Text readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Text(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held. The stream is a temporary and closes at the end of the
// statement, so the bytes are on disk before the next command runs.
void writeFile(const std::string& path, const Text& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// One run of a card command: its status and what it wrote to each stream.
struct Outcome {
    int status;
    std::string out, err;
};

class CardToolsTest : public testing::Test {
protected:
    void TearDown() override { closeAllFiles(); }
    // Reads a stream back from its start and closes it, so it can be called once for a stream. The
    // int holds fgetc's result so that a 0xFF byte is not taken for EOF.
    static std::string drained(FILE* f) {
        std::rewind(f);
        std::string s;
        for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
        std::fclose(f);
        return s;
    }
    // Runs one command with temporary files as its three streams. The answer stands for what the
    // user types; with the default "" a command that asks a question meets end of file at once.
    static Outcome run(const std::vector<std::string>& words, const std::string& answer = "", bool utf8 = true) {
        FILE* in = std::tmpfile();
        std::fputs(answer.c_str(), in);
        // Without this the command would start reading behind the answer and find nothing.
        std::rewind(in);
        FILE* out = std::tmpfile();
        FILE* err = std::tmpfile();
        int status = runCardTool(words, CardToolStreams{.in = in, .out = out, .err = err, .utf8 = utf8});
        std::fclose(in);
        return {status, drained(out), drained(err)};
    }

    // Byte 0x82 is é in code page 437, the character set of the stored cards, so acme shows
    // whether output is converted.
    const BusinessCard acme = card("Acme Caf\x82", "Ann Lee", "555-0100"), bolt = card("Bolt & Nut", "Bo", "555-0199"),
                       cog = card("Cog", "Cy", "555-0142");
    FakePlatform fake;
    test::WorkDir workDir_{"cardtools"};
};

}  // namespace

TEST_F(CardToolsTest, UsageErrorsExitTwoWithTheForms) {
    // Covers a missing or unknown command, bad or missing card numbers, an option without its
    // value and an option that belongs to another command. Card numbers start at 1, which makes
    // "show 0" a usage error, while a number beyond the last card is a failure with status 1.
    const std::vector<std::vector<std::string>> wrong = {
        {}, {"lst"}, {"show"}, {"show", "x"}, {"show", "0"}, {"show", "1", "2"}, {"remove"}, {"list", "3"},
        {"export"}, {"check", "--frobnicate"}, {"list", "--file"}, {"list", "--repair"},
    };
    for (const auto& words : wrong) {
        Outcome r = run(words);
        EXPECT_EQ(r.status, 2) << testing::PrintToString(words);
        EXPECT_NE(r.err.find("\n  vellumet --cards [--file PATH] list "), std::string::npos) << r.err;
        // Usage goes to the error stream alone, so a script reading the output gets nothing.
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(CardToolsTest, ListShowsEachCardInTheTerminalsCharacterSetAndTheDamage) {
    BusinessCard hostile = cog;
    // An escape sequence that would set a terminal's window title. In the listing its ESC and BEL
    // each become one space: the row shows " ]0;x " and the phone column stays aligned.
    hostile.contact = "\x1b]0;x\x07";
    writeFile(cardFileName, stored(acme) + "junk\r\n" + stored(bolt) + stored(hostile));
    const std::string utf8Rows = "   1  Acme Café                   Ann Lee                     555-0100\n"
                                 "   2  Bolt & Nut                  Bo                          555-0199\n"
                                 "   3  Cog                          ]0;x                       555-0142\n";
    // The damage begins right behind the first card, so its offset is that card's size, counted
    // from 0; "junk" and CR LF make 6 bytes. The cards around it are still numbered 1 to 3 without
    // a gap.
    const std::string damage = "3 cards; damaged: 6 bytes at " + std::to_string(stored(acme).size()) + " (stray bytes)\n";
    Outcome r = run({"list"});
    // Damage doesn't make list fail; check returns 1 for it.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, utf8Rows + damage);
    Outcome ascii = run({"list"}, "", false);
    ASSERT_GT(ascii.out.size(), 15u);
    // Without UTF-8 the é falls back to a plain e. The compared part is 15 characters: 4 for the
    // number, 2 spaces and 9 for the name.
    EXPECT_EQ(ascii.out.substr(0, 15), "   1  Acme Cafe");
    EXPECT_EQ(ascii.out.find('\x82'), std::string::npos);
    EXPECT_EQ(ascii.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(run({"--file", "NONE.DAT", "list"}).status, 1);
}

TEST_F(CardToolsTest, ShowGivesTheCardAsStoredLineByLine) {
    writeFile("OTHER.DAT", stored(acme) + stored(bolt));
    Outcome r = run({"--file", "OTHER.DAT", "show", "2"});
    EXPECT_EQ(r.status, 0);
    std::string expected;
    for (const Text& line : formatCardLines(bolt)) {
        // Maps the box-drawing bytes of code page 437 to their UTF-8 forms. The remaining
        // characters of this card are ASCII and the same in both sets. Each line ends in a bare
        // newline here, not in the CR LF of the file.
        for (char ch : line) {
            if (ch == '\xC9') expected += "╔";
            else if (ch == '\xBB') expected += "╗";
            else if (ch == '\xC8') expected += "╚";
            else if (ch == '\xBC') expected += "╝";
            else if (ch == '\xCD') expected += "═";
            else if (ch == '\xBA') expected += "║";
            else expected += ch;
        }
        expected += "\n";
    }
    EXPECT_EQ(r.out, expected);
    Outcome missing = run({"--file", "OTHER.DAT", "show", "3"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "vellumet --cards: there is no card 3; the file holds 2 cards\n");
}

TEST_F(CardToolsTest, RemoveAsksThenRewritesAndKeepsTheOldFile) {
    const Text before = stored(acme) + "junk\r\n" + stored(bolt) + stored(cog);
    writeFile(cardFileName, before);
    // A refusal, end of input and an answer that merely begins with "yes" all count as no: status
    // 1 and the file unchanged byte for byte.
    for (const char* answer : {"n\n", "", "yes please\n"}) {
        Outcome no = run({"remove", "2"}, answer);
        EXPECT_EQ(no.status, 1) << answer;
        EXPECT_NE(no.out.find("Remove this card? [y/N] "), std::string::npos);
        EXPECT_EQ(no.err, "vellumet --cards: nothing was removed\n");
        EXPECT_EQ(readFile(cardFileName), before);
    }
    // Numbers refer to the file as it was before the run, in any order, and a repeated one counts
    // once. Here 3, 1, 3 removes Acme and Cog, two cards, and leaves Bolt.
    Outcome yes = run({"remove", "3", "1", "3"}, "Y\n");
    EXPECT_EQ(yes.status, 0) << yes.err;
    EXPECT_NE(yes.out.find("Card 1:\n"), std::string::npos);
    // The question and the result adjoin because the typed answer, with its newline, comes from
    // the input stream and is not echoed to the output.
    EXPECT_NE(yes.out.find("Remove these 2 cards? [y/N] Removed 2 cards; the old file is kept as VELLUMET.BAK.\n"),
              std::string::npos);
    EXPECT_EQ(readFile(cardFileName), "junk\r\n" + stored(bolt));  // damage is check --repair's to drop
    EXPECT_EQ(readFile("VELLUMET.BAK"), before);
    // With --yes nothing is asked; otherwise the empty input would count as a no. --no-backup
    // leaves the earlier backup alone, so it still holds the three cards.
    EXPECT_EQ(run({"remove", "1", "--yes", "--no-backup"}).status, 0);
    EXPECT_EQ(readFile(cardFileName), "junk\r\n");
    EXPECT_EQ(readFile("VELLUMET.BAK"), before);
    // The file now holds just the stray line, which is no card, so even number 1 is out of range.
    Outcome gone = run({"remove", "1", "--yes"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.err, "vellumet --cards: there is no card 1; the file holds 0 cards\n");
}

TEST_F(CardToolsTest, CheckReportsDamageAndRepairKeepsTheWholeCards) {
    const Text a = stored(acme), b = stored(bolt);
    // A card as long as a whole one whose bytes from 300 on are zeros, up to the final CR LF: 300
    // + (size - 302) + 2 = size. It relies on a stored card being at least 302 bytes long.
    Text torn = b.substr(0, 300) + Text(b.size() - 302, '\0') + "\r\n";
    // The last card lacks its CR LF and is followed by two 0x1A end-of-file marks. It still counts
    // as whole and those final marks are not reported, while the single mark between two cards is.
    const Text before = a + torn + "junk\r\n" + b + "\x1a" + stored(cog).substr(0, stored(cog).size() - 2) + "\x1a\x1a";
    writeFile(cardFileName, before);
    Outcome check = run({"check"});
    EXPECT_EQ(check.status, 1);
    // The torn card and the junk behind it are neighbours and are reported as one range, named
    // after the torn card. The lone mark comes after the first card, that range and the second
    // card.
    const std::string at = std::to_string(a.size()), atMark = std::to_string(a.size() + torn.size() + 6 + b.size());
    EXPECT_EQ(check.out, "offset " + at + ": " + std::to_string(torn.size() + 6) + " bytes, torn card\n" +
                             "offset " + atMark + ": 1 bytes, end-of-file marks\n" +
                             "3 cards; damaged: " + std::to_string(torn.size() + 6) + " bytes at " + at +
                             " (torn card), 1 bytes at " + atMark + " (end-of-file marks)\n");
    Outcome repair = run({"check", "--repair"});
    EXPECT_EQ(repair.status, 0) << repair.err;
    // Dropped bytes are the sum of both ranges: the torn card's size plus 6 for the junk and 1 for
    // the mark.
    EXPECT_NE(repair.out.find("Repaired: kept 3 cards, dropped " + std::to_string(torn.size() + 7) + " damaged bytes"),
              std::string::npos)
        << repair.out;
    // The repair also gives the last card back its missing CR LF.
    EXPECT_EQ(readFile(cardFileName), a + b + stored(cog));
    EXPECT_EQ(readFile("VELLUMET.BAK"), before);
    // With nothing to repair the command succeeds and prints the same line as a plain check.
    Outcome clean = run({"check", "--repair"});
    EXPECT_EQ(clean.status, 0);
    EXPECT_EQ(clean.out, "3 cards; no damage\n");
}

// A card whose descriptions look like the box's own lines is whole: check finds no damage
// and a repair of damage elsewhere keeps it.
TEST_F(CardToolsTest, CheckAndRepairKeepACardWhoseDescriptionsLookLikeBoxLines) {
    // A corner, 76 bars and a corner: 78 characters, as wide as the box itself.
    const Text top = "\xC9" + Text(76, '\xCD') + "\xBB", bottom = "\xC8" + Text(76, '\xCD') + "\xBC";
    // Both orders matter. A bottom line followed by a top line reads like the end of one card and
    // the start of the next, so a reader that went by such lines alone would split this card.
    for (const auto& [first, second] : {std::pair{top, bottom}, std::pair{bottom, top}}) {
        BusinessCard typed = bolt;
        typed.description1 = first;
        typed.description2 = second;
        const Text whole = stored(acme) + stored(typed) + stored(cog);
        writeFile(cardFileName, whole);
        Outcome check = run({"check"});
        EXPECT_EQ(check.status, 0) << check.out;
        EXPECT_EQ(check.out, "3 cards; no damage\n");
        // The damage sits before the odd card, so the repair has to find the start of a card again
        // right at the one whose contents mislead.
        writeFile(cardFileName, stored(acme) + "junk\r\n" + stored(typed) + stored(cog));
        Outcome repair = run({"check", "--repair", "--no-backup"});
        EXPECT_EQ(repair.status, 0) << repair.err;
        EXPECT_NE(repair.out.find("Repaired: kept 3 cards, dropped 6 damaged bytes"), std::string::npos) << repair.out;
        EXPECT_EQ(readFile(cardFileName), whole);
    }
}

TEST_F(CardToolsTest, ExportGivesEveryCardsFieldsAsJson) {
    BusinessCard quoted = bolt;
    // Quotes and the backslash must come out escaped, and the ESC as a space, which is why the
    // expected text has two spaces before "[2J".
    quoted.description2 = "say \"hi\" \\ \x1b[2J";
    writeFile(cardFileName, stored(acme) + stored(quoted));
    Outcome r = run({"export", "--json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "[\n"
              " {\"number\": 1, \"upperLeft\": \"Left\", \"upperRight\": \"Right\", \"centerText\": \"Acme Café\", "
              "\"address\": \"1 Main St\", \"cityStateZip\": \"Springfield\", \"contact\": \"Ann Lee\", "
              "\"phone\": \"555-0100\", \"description1\": \"About Acme Café\", \"description2\": \"\"},\n"
              " {\"number\": 2, \"upperLeft\": \"Left\", \"upperRight\": \"Right\", \"centerText\": \"Bolt & Nut\", "
              "\"address\": \"1 Main St\", \"cityStateZip\": \"Springfield\", \"contact\": \"Bo\", "
              "\"phone\": \"555-0199\", \"description1\": \"About Bolt & Nut\", "
              "\"description2\": \"say \\\"hi\\\" \\\\  [2J\"}\n"
              "]\n");
    // An empty file is a valid list without cards, not an error.
    writeFile(cardFileName, "");
    EXPECT_EQ(run({"export", "--json"}).out, "[]\n");
}

namespace {

// Uses lstat, so for a link it describes the link and not its target. If the call fails the test
// is marked failed and gets a zeroed structure.
struct stat statOf(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

}  // namespace

// The door's directory belongs to the BBS's user, who plants links there; the sysop runs
// the card commands as root. No file of root's is written, read into the card files or
// given away: the commands act as the directory's owner, replace a link at the backup's
// name instead of writing through it, and refuse a card file that is a link.
TEST_F(CardToolsTest, AsRootInAnotherUsersDirectoryNoLinkIsFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the commands act as the directory's owner only as root";
    namespace fs = std::filesystem;
    const uid_t bbs = 65534;
    // The path is absolute because a relative target of a symbolic link is resolved from the
    // link's own directory, here node, and would miss the file.
    const std::string secret = fs::absolute("SECRET").string(), dir = "node", dat = "node/VELLUMET.DAT",
                      bak = "node/VELLUMET.BAK";
    const Text rootsOwn = "root's own\n";
    const Text cards = stored(acme) + "junk\r\n" + stored(bolt) + stored(cog);
    // The commands give up root's rights while they work in node, so the directory above must let
    // other users pass through. Execute permission alone allows that.
    fs::permissions(".", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    struct Case {
        const char* name;
        std::vector<std::string> words;
        bool datIsLink, datIsHardLink;
        std::optional<Text> datAfter;  // none: refused, the card file as it was
        // The exact error text, or empty where the test asks just for some message.
        const char* refusal;
    };
    const Case cases[] = {
        {"remove, the backup a link", {"remove", "1", "--yes"}, false, false, "junk\r\n" + stored(bolt) + stored(cog), ""},
        {"repair, the backup a link", {"check", "--repair"}, false, false, stored(acme) + stored(bolt) + stored(cog), ""},
        {"repair without backup, the card file a link", {"check", "--repair", "--no-backup"}, true, false, std::nullopt,
         "vellumet --cards: node/VELLUMET.DAT is a symbolic link; the card commands change only the card file "
         "itself: give its own path with --file\n"},
        {"remove, the card file a hard link", {"remove", "1", "--yes", "--no-backup"}, false, true, std::nullopt, ""},
    };
    for (const Case& k : cases) {
        fs::remove_all(dir);
        fs::create_directory(dir);
        writeFile(secret, rootsOwn);
        ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
        if (k.datIsLink) fs::create_symlink(secret, dat);
        else if (k.datIsHardLink) fs::create_hard_link(secret, dat);
        else writeFile(dat, cards);
        // Must be skipped for links: chown follows a symbolic link, and a hard link is the same
        // file, so either way the secret itself would change owner and the checks below would
        // fail.
        if (!k.datIsLink && !k.datIsHardLink) {
            ASSERT_EQ(chown(dat.c_str(), bbs, bbs), 0);
        }
        // A link waits at the backup's name in every case, also in those run with --no-backup.
        fs::create_symlink(secret, bak);
        // lchown changes the owner of the link; chown would give the secret away.
        ASSERT_EQ(lchown(bak.c_str(), bbs, bbs), 0);
        ASSERT_EQ(chown(dir.c_str(), bbs, bbs), 0);
        std::vector<std::string> words = {"--file", dat};
        words.insert(words.end(), k.words.begin(), k.words.end());
        Outcome r = run(words);
        // The commands must take root's identity back before returning, or the next case could not
        // set up its owners.
        EXPECT_EQ(geteuid(), 0u) << k.name;
        EXPECT_EQ(getegid(), 0u) << k.name;
        // In the refused cases the card file is a link to the secret, so this also shows that the
        // card file kept its contents.
        EXPECT_EQ(readFile(secret), rootsOwn) << k.name;
        struct stat st = statOf(secret);
        EXPECT_EQ(st.st_uid, 0u) << k.name;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << k.name;
        if (k.datAfter) {
            EXPECT_EQ(r.status, 0) << k.name << ": " << r.err;
            EXPECT_EQ(readFile(dat), *k.datAfter) << k.name;
            EXPECT_EQ(statOf(dat).st_uid, bbs) << k.name;
            // The link was replaced by a plain file of the directory's owner, holding the cards as
            // they were before the change.
            EXPECT_TRUE(S_ISREG(statOf(bak).st_mode)) << k.name;
            EXPECT_EQ(statOf(bak).st_uid, bbs) << k.name;
            EXPECT_EQ(readFile(bak), cards) << k.name;
        } else {
            EXPECT_EQ(r.status, 1) << k.name;
            if (*k.refusal) {
                EXPECT_EQ(r.err, k.refusal) << k.name;
            }
            EXPECT_NE(r.err, "") << k.name;
            // The link at the backup's name is untouched, so the refusal came before any backup
            // was put there.
            EXPECT_TRUE(S_ISLNK(statOf(bak).st_mode)) << k.name;
        }
    }
}

// A directory of root's that other users can write gives no one to act as: the commands
// that change the card file refuse and say what to do; those that only read still work.
TEST_F(CardToolsTest, AsRootInASharedDirectoryOfRootsTheChangesAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    namespace fs = std::filesystem;
    fs::create_directory("shared");
    const Text cards = stored(acme) + "junk\r\n" + stored(bolt);
    writeFile("shared/VELLUMET.DAT", cards);
    // The sticky bit in 01777 keeps users from removing each other's files but not from creating
    // new ones, so it doesn't make the directory root's alone. Mode 0775 is open to the group.
    for (mode_t mode : {01777, 0777, 0775}) {
        ASSERT_EQ(chmod("shared", mode), 0);
        // For 0775 the group must be another than root's, or the group's write permission would
        // let in no other users. The owner stays root throughout.
        ASSERT_EQ(chown("shared", 0, mode == 0775 ? 65534 : 0), 0);
        for (const auto& words : {std::vector<std::string>{"remove", "1", "--yes"}, {"check", "--repair"}}) {
            std::vector<std::string> all = {"--file", "shared/VELLUMET.DAT"};
            all.insert(all.end(), words.begin(), words.end());
            Outcome r = run(all);
            EXPECT_EQ(r.status, 1) << mode;
            EXPECT_EQ(r.err, "vellumet --cards: " + fs::absolute("shared").string() + ": users other than root can write to this directory, so root "
                             "changes no file in it; run the command as the user the doors run as (sudo -u USER), "
                             "or let root alone write to the directory\n")
                << mode;
            EXPECT_EQ(readFile("shared/VELLUMET.DAT"), cards) << mode;
            EXPECT_FALSE(fs::exists("shared/VELLUMET.BAK")) << mode;
        }
        EXPECT_EQ(run({"--file", "shared/VELLUMET.DAT", "list"}).status, 0) << mode;
    }
}

// Runs killed before their rename leave their copies beside the card file; the next run
// takes away those whose process is gone, and nothing else, nothing a link leads to.
TEST_F(CardToolsTest, ARunRemovesWhatKilledRunsLeft) {
    namespace fs = std::filesystem;
    pid_t gone = fork();
    // _exit ends the child without running the test's teardown or flushing buffers copied from the
    // parent.
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    // Until it is waited for, an ended child still occupies its process number and would pass for
    // a running one.
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string dead = std::to_string(gone), alive = std::to_string(getpid());
    fs::create_directory("other");
    writeFile("other/KEPT", "kept");
    writeFile("other/.KEPT." + dead + ".0", "another program's");
    writeFile(cardFileName, stored(acme));
    // Makes the backup's name lead into another directory. A run that followed it would look for
    // copies of KEPT there and take away the file with the dead number, which belongs to another
    // program.
    fs::create_symlink(fs::absolute("other/KEPT"), "VELLUMET.BAK");
    // A copy is named with a dot, the file's name, the process number and a counter.
    const std::vector<std::string> leftovers = {".VELLUMET.BAK." + dead + ".0", ".VELLUMET.DAT." + dead + ".1"};
    // Each differs from a leftover in one respect: a live process, no process number, another card
    // file, no leading dot, or another directory.
    const std::vector<std::string> kept = {".VELLUMET.DAT." + alive + ".0", ".VELLUMET.DAT.x.0", ".OTHER.DAT." + dead + ".0",
                                           "VELLUMET.DAT." + dead + ".0", "other/.KEPT." + dead + ".0"};
    for (const std::string& name : leftovers) writeFile(name, "a copy");
    fs::create_symlink(fs::absolute("other/KEPT"), ".VELLUMET.DAT." + dead + ".2");
    for (const std::string& name : kept) {
        // The file in the other directory exists already and keeps its contents.
        if (!fs::exists(name)) writeFile(name, "kept");
    }
    // A command that only reads clears the leftovers too.
    EXPECT_EQ(run({"list"}).status, 0);
    for (const std::string& name : leftovers) EXPECT_FALSE(fs::exists(name)) << name;
    // exists() would follow the link and report on its target; this asks about the link itself.
    EXPECT_FALSE(fs::is_symlink(".VELLUMET.DAT." + dead + ".2"));
    EXPECT_EQ(readFile("other/KEPT"), "kept");
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(name)) << name;
}
