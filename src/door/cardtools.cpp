/*
 * Carries out the sysop's list, show, remove, check and export commands on the card file. The
 * words are parsed into a command, the rights for the card file's directory are settled, and only
 * then does the command run. Every command works from a map of the file's cards and damage, read
 * under a shared lock that is dropped before anything is printed. A change maps the file again
 * under the exclusive lock and builds the new file from that second map. Failures travel as
 * exceptions to the outer function, which prints one line and returns status 1.
 */
#include "door/cardtools.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>

#include "console/terminalkeyboard.h"
#include "door/cardfile.h"
#include "frame/hgrove.h"
#include "frame/usage.h"
#include "platform/blockappend.h"
#include "platform/commandline.h"
#include "platform/cp437.h"
#include "platform/directoryowner.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/openfiles.h"
#include "platform/platform.h"
#include "platform/textfile.h"

namespace vellumet {

namespace {

// A failure the command reports in one line and ends on with status 1.
struct ToolFailure {
    std::string message;
};

// What the command line asked for.
struct CardCommand {
    std::string path = cardFileName;
    // The first word that is not an option; later ones must be card numbers.
    std::string name;
    // Positions counted from 1 in the file's order of whole cards, kept as typed, so repeats and
    // any order are possible until removal sorts them.
    std::vector<int> numbers;
    // Options are accepted in any place among the words. Only remove looks at yes, and only a
    // rewrite looks at noBackup.
    bool yes = false, noBackup = false, repair = false, json = false;
};

// The command's words, or a usage error (an empty name).
bool parseCardCommand(const std::vector<std::string>& words, CardCommand& c, std::string& problem) {
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--file") {
            // The comma expression stores the message and then returns false.
            if (i + 1 == words.size()) return problem = "--file needs a path", false;
            c.path = words[++i];
        } else if (w == "--yes" || w == "-y") {
            c.yes = true;
        } else if (w == "--no-backup") {
            c.noBackup = true;
        } else if (w == "--repair") {
            c.repair = true;
        } else if (w == "--json") {
            c.json = true;
        } else if (w.starts_with("--")) {
            return problem = "unknown option " + w, false;
        } else if (c.name.empty()) {
            c.name = w;
        } else {
            // The order of these tests matters: std::stoi runs only on one to nine digits, so it
            // neither throws nor overflows (999999999 still fits an int). A value of zero is
            // refused because cards count from 1, while 007 is taken as 7.
            if (w.empty() || w.size() > 9 || w.find_first_not_of("0123456789") != std::string::npos || std::stoi(w) == 0)
                return problem = "not a card number: " + w, false;
            c.numbers.push_back(std::stoi(w));
        }
    }
    const std::string& n = c.name;
    // For remove the wanted count is whatever was given, so the comparison below accepts any
    // number of cards and zero has its own test. For show it must be exactly one: "show 2 5" has
    // two numbers against one wanted and is refused.
    size_t wanted = n == "show" ? 1 : n == "remove" ? c.numbers.size() : 0;
    if (n != "list" && n != "show" && n != "remove" && n != "check" && n != "export")
        return problem = n.empty() ? "no command given" : "unknown command " + n, false;
    if (c.numbers.size() != wanted || (n == "remove" && wanted == 0))
        return problem = n + (wanted ? " takes card numbers" : " takes no card number"), false;
    if (n == "export" && !c.json) return problem = "export needs --json", false;
    if (c.repair && n != "check") return problem = "--repair goes with check", false;
    return true;
}

// Stored card text as the sysop's terminal shows it: each PC character in the terminal's
// character set, and control bytes as blanks, as a caller's screen shows them.
std::string shown(std::string_view text, bool utf8) {
    std::string out;
    for (char ch : text) {
        // Where char is signed, bytes from 128 up would be negative and pass for control codes, so
        // the comparisons use the unsigned value. Byte 27, escape, becomes a blank, which keeps
        // stored text from steering the terminal.
        auto code = static_cast<uint8_t>(ch);
        if (code < 32 || code == 127) out += ' ';
        else if (utf8) cp437::appendUtf8(out, cp437::toUnicode(code));
        else out += code < 128 ? ch : cp437::fallback(code).ascii;
    }
    return out;
}

// A text padded with blanks to `width` characters, or left as it is when longer.
std::string padded(const Text& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// Escapes only quotes and backslashes, so the text must already be free of control characters,
// which JSON forbids inside strings; shown() sees to that for card texts. Going byte by byte is
// harmless in UTF-8, where the bytes of a longer character are all 128 or above.
std::string jsonString(std::string_view utf8) {
    std::string out = "\"";
    for (char ch : utf8) {
        if (ch == '"' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + "\"";
}

std::string fileFailure(const std::string& path, int code) {
    return path + ": " + errorText(code) + " (error " + std::to_string(code) + ")";
}

// The card file open for reading, closed on the way out.
struct OpenCards {
    CardFile file;
    explicit OpenCards(const std::string& path) : file(openCardFileForRead(path)) {}
    ~OpenCards() { closeCardFile(file); }
};

// The file's cards and damage, read under the shared lock appends wait for.
CardFileMap readMap(const std::string& path) {
    // The lock is declared after the open file and so is destroyed before it, while the descriptor
    // is still open. The map holds its own copies of the card lines, but once this returns the
    // file may change, and offsets in the map may no longer fit it.
    OpenCards cards(path);
    FileLock lock(cards.file.fd, F_RDLCK);
    return mapCardFile(cards.file);
}

std::string readAllBytes(int fd, long long size) {
    std::string bytes(static_cast<size_t>(size), '\0');
    size_t got = 0;
    // pread may deliver less than asked, so reading goes on from what has arrived. A zero means
    // the file ended before the expected size, and the result is then cut to the bytes really
    // read.
    while (got < bytes.size()) {
        ssize_t n = platform().files->pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0) throw DoorError{errorCodeOfErrno(errno)};
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

// VELLUMET.BAK beside VELLUMET.DAT: the card file's name with its extension made .BAK.
std::string backupPathOf(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory: "cards.d/VELLUMET" becomes
    // "cards.d/VELLUMET.BAK", while "cards.d/VELLUMET.DAT" has its extension replaced.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".BAK";
    return path.substr(0, dot) + ".BAK";
}

void printCard(const CardBlock& lines, const CardToolStreams& io) {
    for (const Text& line : lines) std::fprintf(io.out, "%s\n", shown(line, io.utf8).c_str());
}

std::string damageSummary(const CardFileMap& map) {
    if (map.damage.empty()) return "no damage";
    std::string out = "damaged:";
    for (size_t i = 0; i < map.damage.size(); ++i) {
        const DamagedStretch& d = map.damage[i];
        // A stretch from 100 to 140 reads as "40 bytes at 100", followed by the name of its kind.
        out += (i ? ", " : " ") + std::to_string(d.end - d.start) + " bytes at " + std::to_string(d.start) + " (" +
               damageName(d.kind) + ")";
    }
    return out;
}

std::string cardCount(size_t n) { return std::to_string(n) + (n == 1 ? " card" : " cards"); }

int listCards(const CardCommand& c, const CardToolStreams& io) {
    CardFileMap map = readMap(c.path);
    for (size_t i = 0; i < map.cards.size(); ++i) {
        BusinessCard card = cardOfLines(map.cards[i].lines);
        // Padding comes before the conversion because a stored character is one byte, while in
        // UTF-8 it may take several and would spoil the column width. The number printed is the
        // one show and remove accept.
        std::fprintf(io.out, "%4zu  %s  %s  %s\n", i + 1, shown(padded(card.centerText, 26), io.utf8).c_str(),
                     shown(padded(card.contact, 26), io.utf8).c_str(), shown(card.phone, io.utf8).c_str());
    }
    std::fprintf(io.out, "%s; %s\n", cardCount(map.cards.size()).c_str(), damageSummary(map).c_str());
    return 0;
}

// The result points into the map, so the map must outlive its use.
const StoredCard& cardNumbered(const CardFileMap& map, int n) {
    if (n < 1 || static_cast<size_t>(n) > map.cards.size())
        throw ToolFailure{"there is no card " + std::to_string(n) + "; the file holds " + cardCount(map.cards.size())};
    return map.cards[static_cast<size_t>(n) - 1];
}

int showCard(const CardCommand& c, const CardToolStreams& io) {
    // The temporary map lives until the end of this whole statement, which keeps the card valid
    // while it is printed. Storing the reference in a variable first would leave it dangling.
    printCard(cardNumbered(readMap(c.path), c.numbers[0]).lines, io);
    return 0;
}

int exportCards(const CardCommand& c, const CardToolStreams& io) {
    // The table ties each JSON name to its member and fixes the order of the fields in the output.
    static const std::pair<const char*, Text BusinessCard::*> fields[] = {
        {"upperLeft", &BusinessCard::upperLeft},       {"upperRight", &BusinessCard::upperRight},
        {"centerText", &BusinessCard::centerText},     {"address", &BusinessCard::address},
        {"cityStateZip", &BusinessCard::cityStateZip}, {"contact", &BusinessCard::contact},
        {"phone", &BusinessCard::phone},               {"description1", &BusinessCard::description1},
        {"description2", &BusinessCard::description2},
    };
    CardFileMap map = readMap(c.path);
    std::string out = "[";
    for (size_t i = 0; i < map.cards.size(); ++i) {
        BusinessCard card = cardOfLines(map.cards[i].lines);
        out += i ? ",\n {" : "\n {";
        out += "\"number\": " + std::to_string(i + 1);
        // The texts are converted to UTF-8 whatever the terminal uses, so the export does not vary
        // with io.utf8.
        for (const auto& [name, field] : fields) out += ", " + jsonString(name) + ": " + jsonString(shown(card.*field, true));
        out += "}";
    }
    // The line break before the bracket is left out for a file without cards, which gives "[]".
    out += map.cards.empty() ? "]\n" : "\n]\n";
    std::fputs(out.c_str(), io.out);
    return 0;
}

// Asks the sysop; only y or yes goes ahead.
bool confirmed(const std::string& question, const CardToolStreams& io) {
    std::fprintf(io.out, "%s [y/N] ", question.c_str());
    // The question has no line end, so it might stay in the buffer while the program waits for the
    // answer.
    std::fflush(io.out);
    char answer[64] = "";
    // End of input or a read error counts as no.
    if (!std::fgets(answer, sizeof answer, io.in)) return false;
    std::string a = upperAscii(answer);
    while (!a.empty() && (a.back() == '\n' || a.back() == '\r' || a.back() == ' ')) a.pop_back();
    return a == "Y" || a == "YES";
}

// Writes the new file beside the card file and renames it over it, under the exclusive
// lock a door's save takes, so that no save is lost: one that waits meanwhile moves to the
// new file. `expected` are the cards the sysop was shown; when the file no longer holds
// them where they were, nothing is changed. Returns the map the new file was made from.
CardFileMap rewriteCards(const CardCommand& c, const std::vector<StoredCard>& expected,
                         std::string (*newBytes)(const CardCommand&, const CardFileMap&, const std::string& old)) {
    // Closer refers to the file object rather than to a descriptor number, because taking the lock
    // may change file.fd. It is declared before the lock, so the lock goes first and the file is
    // closed after it. Mapping and reading must follow the lock, or they could describe a file
    // that has been replaced.
    CardFile file = openCardFileForRewrite(c.path);
    struct Closer {
        CardFile& f;
        ~Closer() { closeCardFile(f); }
    } closer{file};
    CardFileLock lock(file);
    CardFileMap map = mapCardFile(file);
    // Entry i of expected belongs to entry i of c.numbers. If card 1 was removed while the sysop
    // looked at card 3, number 3 now names another card or none, and the rewrite stops. Both place
    // and text are compared, since two cards may hold the same text. Cards appended at the end
    // disturb nothing. Repair passes an empty list and skips this check.
    for (size_t i = 0; i < c.numbers.size() && i < expected.size(); ++i) {
        size_t n = static_cast<size_t>(c.numbers[i]);
        if (n > map.cards.size() || map.cards[n - 1].start != expected[i].start ||
            map.cards[n - 1].lines != expected[i].lines)
            throw ToolFailure{"the card file changed meanwhile; nothing was changed, please look again"};
    }
    std::string old = readAllBytes(file.fd, map.size);
    if (!c.noBackup) {
        // The backup comes first, so a failure here leaves the card file untouched. A negative
        // result is no errno value and gets its own words; a positive one goes to strerror.
        int err = replaceByRenameBeside(backupPathOf(c.path), file.fd, old);
        if (err != 0) throw ToolFailure{backupPathOf(c.path) + ": " + (err < 0 ? "cannot be written" : std::strerror(err))};
    }
    // The new bytes are built from the map and the old bytes taken under this same lock, so the
    // map's offsets fit them.
    int err = replaceByRenameBeside(c.path, file.fd, newBytes(c, map, old));
    if (err != 0) throw ToolFailure{c.path + ": cannot be rewritten: " + (err < 0 ? "no room beside it" : std::strerror(err))};
    return map;
}

// The file without the chosen cards; every other byte stays, damage included.
std::string withoutChosen(const CardCommand& c, const CardFileMap& map, const std::string& old) {
    // The set puts the numbers in ascending order without repeats, so the copy position only moves
    // forward. With cards at 0-1000, 1000-2000 and 2000-3000, removing card 2 copies 0-1000, jumps
    // to 2000 and copies the rest. The numbers must already be checked against this map.
    std::set<int> chosen(c.numbers.begin(), c.numbers.end());
    std::string out;
    size_t at = 0;
    for (int n : chosen) {
        const StoredCard& card = map.cards[static_cast<size_t>(n) - 1];
        out.append(old, at, static_cast<size_t>(card.start) - at);
        at = static_cast<size_t>(card.end);
    }
    out.append(old, at);
    return out;
}

// The whole cards alone, each with its last line end.
std::string wholeCardsOnly(const CardCommand&, const CardFileMap& map, const std::string& old) {
    std::string out;
    for (const StoredCard& card : map.cards) {
        out.append(old, static_cast<size_t>(card.start), static_cast<size_t>(card.end - card.start));
        // Without this line end, the next card saved would have to end the line first.
        if (card.lineEndMissing) out += "\r\n";
    }
    return out;
}

std::string backupNote(const CardCommand& c) {
    return c.noBackup ? "" : "; the old file is kept as " + backupPathOf(c.path);
}

int removeCards(CardCommand c, const CardToolStreams& io) {
    // Sorting comes first because std::unique drops only neighbouring repeats: "3 1 3" becomes 1,
    // 3. The numbers all refer to the file before the removal, so taking out card 1 does not shift
    // card 3.
    std::sort(c.numbers.begin(), c.numbers.end());
    c.numbers.erase(std::unique(c.numbers.begin(), c.numbers.end()), c.numbers.end());
    CardFileMap map = readMap(c.path);
    std::vector<StoredCard> chosen;
    // Built in the order of c.numbers, as rewriteCards pairs the two lists by index. An unknown
    // number throws here, before anything is shown or asked.
    for (int n : c.numbers) chosen.push_back(cardNumbered(map, n));
    for (size_t i = 0; i < chosen.size(); ++i) {
        std::fprintf(io.out, "Card %d:\n", c.numbers[i]);
        printCard(chosen[i].lines, io);
    }
    std::string what = c.numbers.size() == 1 ? "this card" : "these " + cardCount(c.numbers.size());
    // No lock is held while the sysop thinks, so saves go on meanwhile; the rewrite compares the
    // cards again for that reason. A refusal ends with status 1.
    if (!c.yes && !confirmed("Remove " + what + "?", io)) throw ToolFailure{"nothing was removed"};
    rewriteCards(c, chosen, withoutChosen);
    std::fprintf(io.out, "Removed %s%s.\n", cardCount(c.numbers.size()).c_str(), backupNote(c).c_str());
    return 0;
}

int checkCards(const CardCommand& c, const CardToolStreams& io) {
    CardFileMap map = readMap(c.path);
    for (const DamagedStretch& d : map.damage)
        std::fprintf(io.out, "offset %lld: %lld bytes, %s\n", d.start, d.end - d.start, damageName(d.kind));
    std::fprintf(io.out, "%s; %s\n", cardCount(map.cards.size()).c_str(), damageSummary(map).c_str());
    // The status tells a script the outcome: 0 for no damage or a finished repair, 1 for damage
    // that was left in place.
    if (map.damage.empty()) return 0;
    if (!c.repair) return 1;
    // The counts reported below come from the map the rewrite made under its lock, since the file
    // may have changed after the first reading.
    CardFileMap repaired = rewriteCards(c, {}, wholeCardsOnly);
    long long dropped = 0;
    for (const DamagedStretch& d : repaired.damage) dropped += d.end - d.start;
    std::fprintf(io.out, "Repaired: kept %s, dropped %lld damaged bytes%s.\n", cardCount(repaired.cards.size()).c_str(),
                 dropped, backupNote(c).c_str());
    return 0;
}

int runCommand(const CardCommand& c, const CardToolStreams& io) {
    if (c.name == "list") return listCards(c, io);
    if (c.name == "show") return showCard(c, io);
    if (c.name == "remove") return removeCards(c, io);
    if (c.name == "check") return checkCards(c, io);
    // Parsing lets only five names through, so export is what remains. A new command needs a
    // branch here as well as a place in the parser's list.
    return exportCards(c, io);
}

// Must name every command that reaches rewriteCards, since the checks on directory rights and on
// links depend on it.
bool changesCards(const CardCommand& c) { return c.name == "remove" || (c.name == "check" && c.repair); }

// A link at the card file's name could lead anywhere; only the file itself is rewritten.
void refuseLinkedCardFile(const std::string& path) {
    struct stat st{};
    // lstat looks at the link itself, where stat would follow it. When it fails, as for an absent
    // file, the command goes on and opening the file reports the error.
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        throw ToolFailure{path + " is a symbolic link; the card commands change only the card file itself: give its "
                                 "own path with --file"};
}

// Runs the command with the rights that the card file's directory calls for (as its owner
// when root runs it in another user's directory), after taking away the copies that runs
// killed before their rename left there.
int runInCardDirectory(const CardCommand& c, const CardToolStreams& io) {
    std::string dir = directoryOf(c.path);
    DirectoryStanding standing = standingIn(dir);
    if (standing.kind == Standing::othersWrite && changesCards(c))
        throw ToolFailure{std::filesystem::absolute(dir).lexically_normal().string() +
                          ": users other than root can write to this directory, so root changes no file in it; run "
                          "the command as the user the doors run as (sudo -u USER), or let root alone write to the "
                          "directory"};
    // Declared outside the if so that it lasts until the command has ended. The link check, the
    // clearing of leftovers and the command all come after it and run with the rights it set.
    std::optional<ActingAs> owner;
    if (standing.kind == Standing::asOwner && owner.emplace(standing).error() != 0)
        throw ToolFailure{"cannot act as the owner of " + dir + " (user " + std::to_string(standing.owner) +
                          "): " + std::strerror(owner->error())};
    if (changesCards(c)) refuseLinkedCardFile(c.path);
    removeLeftoverTemporariesBeside(c.path);
    // A rewrite makes a temporary beside both names, so both are cleared.
    removeLeftoverTemporariesBeside(backupPathOf(c.path));
    return runCommand(c, io);
}

}  // namespace

int runCardTool(const std::vector<std::string>& words, const CardToolStreams& io) {
    // Declared outside the try because the DoorError handler needs the path: that error carries
    // only a code, while a ToolFailure brings its whole message.
    CardCommand c;
    std::string problem;
    if (!parseCardCommand(words, c, problem)) {
        std::fprintf(io.err, "vellumet --cards: %s\nusage:\n%s", problem.c_str(), cardUsageText().c_str());
        return exitStatus::usage;
    }
    try {
        return runInCardDirectory(c, io);
    } catch (const ToolFailure& f) {
        std::fprintf(io.err, "vellumet --cards: %s\n", f.message.c_str());
    } catch (const DoorError& e) {
        std::fprintf(io.err, "vellumet --cards: %s\n", fileFailure(c.path, e.code).c_str());
    }
    return 1;
}

int runCardTool(const std::vector<std::string>& words) {
    // The platform holds only a pointer to this object, which must therefore live until the
    // command has finished. It is set first because file reading goes through platform().
    PosixFiles files;
    setPlatform(Platform{.files = &files});
    std::setlocale(LC_CTYPE, "");
    CardToolStreams io;
    io.utf8 = terminalSpeaksUtf8();
    return runCardTool(words, io);
}

}  // namespace vellumet
