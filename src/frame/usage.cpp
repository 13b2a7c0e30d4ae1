#include "frame/usage.h"

namespace vellumet {

namespace {

constexpr const char* forms =
    "usage: vellumet CONFIGPATH [/FD] [/n]           a caller's session, started by the BBS\n"
    "       vellumet LOCAL                            a sysop's test session: no files, no port\n"
    "       vellumet --attach N                       this terminal shows node N and takes its sysop keys\n"
    "       vellumet --list                           the running nodes: caller, minutes left, idle time\n"
    "       vellumet --cards [--file PATH] COMMAND    the card file's commands, below\n"
    "       vellumet --help | -h                      this text\n"
    "       vellumet --version\n";

constexpr const char* cardForms =
    "  vellumet --cards [--file PATH] list     one line per card, and the damage\n"
    "  vellumet --cards [--file PATH] show N   card N as a caller sees it\n"
    "  vellumet --cards [--file PATH] remove N... [--yes] [--no-backup]\n"
    "  vellumet --cards [--file PATH] check [--repair] [--no-backup]\n"
    "  vellumet --cards [--file PATH] export --json\n";

}  // namespace

std::string helpText() {
    return std::string(forms) +
           "\n"
           "CONFIGPATH names the door's configuration file: line 1 the drop file (USERS.SYS,\n"
           "PCBOARD.SYS, DOOR.SYS, CALLINFO.BBS, USERINFO.DAT, DORINFOx.DEF, SFDOORS.DAT,\n"
           "GTUSER.BBS, TRIBBS.SYS or DOOR32.SYS), line 2 the BBS name, lines 3 and 4 the\n"
           "sysop's first and last name, lines 5 and 6 the port and node for GTUSER.BBS.\n"
           "LOCAL anywhere on the command line starts a test session. /FD opens the port\n"
           "with the FOSSIL behaviour (a received \"*\" is dropped); /n gives the port's\n"
           "interrupt number, and %IRQ% (with a / or *) takes it from $IRQ.\n"
           "\n"
           "Card commands (PATH defaults to VELLUMET.DAT in the working directory; cards are\n"
           "numbered as browsing shows them; remove and check --repair keep the old file as\n"
           "VELLUMET.BAK unless --no-backup, and are safe while doors save cards):\n" +
           std::string(cardForms) +
           "\n"
           "Environment:\n"
           "  VELLUMET_COM<n>   the device of COM port n (default /dev/ttyS<n-1>)\n"
           "  PCBDRIVE, PCBDIR, PCBNODE, WCNODEID\n"
           "                    replace %PCBDRIVE%, %PCBDIR%, %PCBNODE%, %WCNODEID% in line 1\n"
           "  PCBDAT            the path of PCBOARD.DAT for PCBOARD.SYS and USERS.SYS sessions\n"
           "  IRQ               the interrupt number when the command line holds %IRQ%\n"
           "  SHELL             the sysop's shell (F5), default /bin/sh\n"
           "  XDG_RUNTIME_DIR   where the nodes' attach sockets are: $XDG_RUNTIME_DIR/vellumet,\n"
           "                    else /tmp/vellumet-<uid>; Ctrl+] detaches an attached console\n"
           "\n"
           "Exit status:\n"
           "  0  the session ended in order (the caller left, time up, inactivity, carrier lost,\n"
           "     the sysop's F8)\n"
           "  1  a failure reached the error trap (logged in HGROVE.ERR)\n"
           "  2  a command-line option the door does not know\n"
           "  3  a configuration error: no configuration file given, or a drop-file name of no\n"
           "     known kind\n"
           "  4  the caller's line cannot be opened (a missing or unopenable port, error 68; or\n"
           "     \"Fossil driver not initialized!\" with /FD)\n";
}

std::string versionText() { return "vellumet 1.0\n"; }

std::string cardUsageText() { return cardForms; }

std::string usageText() { return std::string(forms); }

}  // namespace vellumet
