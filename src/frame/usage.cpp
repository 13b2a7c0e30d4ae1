/*
 * Builds the texts the program prints about itself: the full help, the short usage, the card
 * commands alone and the version. Two constant blocks hold the command forms, and the functions
 * return them alone or joined with longer prose, so a form is worded once however many texts show
 * it. Each call makes a new string that the caller owns; no state is kept and no order of calls is
 * needed. Nothing here is worked out from the option parser or the exit codes, so a change there
 * has to be written into these words by hand.
 */
#include "frame/usage.h"

namespace vellumet {

namespace {

// Shared by helpText and usageText, so an edit here shows in both. The literals join into one with
// nothing added between them: a line without its own \n would run into the next. "usage: " is
// seven characters wide, hence the seven blanks that line up the later forms under the first.
constexpr const char* forms =
    "usage: vellumet CONFIGPATH [/STDIO|/CONNECT=PORT] [/RAW] [/UTF8|/CP437]\n"
    "                [/ESCAPE] [/FD] [/n]\n"
    "                                 a caller's session, as the BBS starts it\n"
    "       vellumet LOCAL            a sysop's test session: no files, no line\n"
    "       vellumet --list           the running nodes: caller, time left, idle,\n"
    "                                 character set\n"
    "       vellumet --attach N       node N's screen here, with its sysop keys\n"
    "       vellumet --cards [--file PATH] COMMAND\n"
    "                                 the card file's commands, below\n"
    "       vellumet --help | -h      this text\n"
    "       vellumet --version\n";

// Kept apart from the general forms so that cardUsageText can return it alone while helpText sets
// it in the middle of the help. The last \n matters to helpText, whose next piece begins with
// another one to make a blank line.
constexpr const char* cardForms =
    "  vellumet --cards [--file PATH] list     one line per card, and the damage\n"
    "  vellumet --cards [--file PATH] show N   card N as a caller sees it\n"
    "  vellumet --cards [--file PATH] remove N... [--yes] [--no-backup]\n"
    "  vellumet --cards [--file PATH] check [--repair] [--no-backup]\n"
    "  vellumet --cards [--file PATH] export --json\n";

}  // namespace

// Joins four pieces in order: the general forms, the prose on CONFIGPATH and its options, the card
// forms, then the environment and exit statuses. The card forms must come after the general ones,
// which send the reader "below" for them. The result holds percent signs, as in %IRQ%, so it has
// to be printed as data, not passed as a printf format.
std::string helpText() {
    // The first operand must be a std::string: forms and the literal after it are both plain
    // character pointers, which + cannot join.
    return std::string(forms) +
           "\n"
           "CONFIGPATH names the door's configuration file: line 1 the drop file (USERS.SYS,\n"
           "PCBOARD.SYS, DOOR.SYS, CALLINFO.BBS, USERINFO.DAT, DORINFOx.DEF, SFDOORS.DAT,\n"
           "GTUSER.BBS, TRIBBS.SYS or DOOR32.SYS), line 2 the BBS name, lines 3 and 4 the\n"
           "sysop's first and last name, lines 5 and 6 the port and node for GTUSER.BBS.\n"
           "Start the door in its own directory: it holds VELLUMET.DAT and HGROVE.ERR, and\n"
           "relative paths (a DOS path such as C:\\PCB\\MAIN\\USERS too) are found from it.\n"
           "\n"
           "The words after CONFIGPATH, in any case (text inside the path sets nothing; a\n"
           "whole tail passed as one word that names no file is split at its blanks):\n"
           "  /STDIO  the caller is on standard input and output, a pty or pipes the BBS\n"
           "          hands over with telnet already dealt with; wins over the drop file\n"
           "  /RAW    a socket DOOR32.SYS names carries no telnet: the BBS relays it\n"
           "  /CONNECT=PORT  connect to 127.0.0.1:PORT, where the BBS listens, and take the\n"
           "          connection as the caller's line, as it is (no telnet); wins over the\n"
           "          drop file\n"
           "  /FD     open the port with the FOSSIL behaviour (a received \"*\" is dropped)\n"
           "  /n      the port's interrupt number; %IRQ% (with a / or *) takes it from $IRQ\n"
           "  /UTF8   send the caller UTF-8, /CP437 CP437, without asking the terminal,\n"
           "          which is otherwise asked once, before the title (no answer within a\n"
           "          second: CP437)\n"
           "  /ESCAPE Zmodem downloads escape every control character (lrzsz's sz -e), for\n"
           "          a BBS that is not 8-bit clean (it turns LF into CR LF or re-encodes\n"
           "          the door's output); Xmodem and Ymodem cannot pass such a BBS\n"
           "The word LOCAL, alone or after CONFIGPATH, starts a test session.\n"
           "\n"
           "Card commands (PATH defaults to VELLUMET.DAT in the working directory; cards are\n"
           "numbered as browsing shows them; remove and check --repair keep the old file as\n"
           "VELLUMET.BAK unless --no-backup, and are safe while doors save cards):\n" +
           std::string(cardForms) +
           "\n"
           "Environment:\n"
           "  VELLUMET_COM<n>   the device of COM port n (default /dev/ttyS<n-1>)\n"
           "  PCBDRIVE, PCBDIR, PCBNODE, WCNODEID\n"
           "                    replace %PCBDRIVE%, %PCBDIR%, %PCBNODE%, %WCNODEID%\n"
           "                    in line 1\n"
           "  PCBDAT            the path of PCBOARD.DAT (PCBOARD.SYS and USERS.SYS);\n"
           "                    default: beside the drop file\n"
           "  IRQ               the interrupt number when the command line holds %IRQ%\n"
           "  SBBSNODE          set: a DOOR32.SYS socket is taken as with /RAW\n"
           "  WWIV_INSTANCE     set: DOOR32.SYS line 9 holds seconds, not minutes\n"
           "  SHELL             the sysop's shell (F5), default /bin/sh\n"
           "  PATH              finds dsz, else lrzsz's sx, sb and sz, for downloads\n"
           "  XDG_RUNTIME_DIR   the nodes' attach sockets are in $XDG_RUNTIME_DIR/vellumet,\n"
           "                    else /tmp/vellumet-<uid>; Ctrl+] detaches a console\n"
           "\n"
           "Exit status:\n"
           "  0  the session ended in order (the caller left, time up, inactivity, carrier\n"
           "     lost, the sysop's F8)\n"
           "  1  a failure reached the error trap (logged in HGROVE.ERR; standard error\n"
           "     names the file it could not open)\n"
           "  2  a command-line option the door does not know\n"
           "  3  a configuration error: no configuration file given, or a drop-file name\n"
           "     of no known kind\n"
           "  4  the caller's line cannot be opened: a missing or unopenable port (error\n"
           "     68), \"Fossil driver not initialized!\" with /FD, a DOOR32.SYS\n"
           "     descriptor that is not open or neither a socket nor a terminal, or no\n"
           "     connection for /CONNECT\n"
           "\n"
           "The sysop keys, the BBS set-ups and the files: man vellumet, and the README.\n";
}

// The number is a literal, so a new release means editing it here; the newline is part of the
// text.
std::string versionText() { return "vellumet 1.0\n"; }

// The returned string is built from the pointer by implicit conversion, a fresh copy each time.
std::string cardUsageText() { return cardForms; }

// The general forms only, without the prose helpText adds, which keeps it short.
std::string usageText() { return std::string(forms); }

}  // namespace vellumet
