// Process entry: parses the command line, builds the real platform, runs the door,
// returns its exit code.
#include <cstdio>

#include "console/attachclient.h"
#include "door/cardtools.h"
#include "door/quintar.h"
#include "dropfiles/session.h"
#include "frame/hgrove.h"
#include "frame/usage.h"
#include "linuxplatform.h"
#include "platform/errors.h"
#include "platform/signals.h"
#include "screen/localscreen.h"

namespace {

// The program's own options: help, version, the sysop's attach and list commands, or a word
// it does not know. Returns the exit status when one of them ends the program before any
// session, else -1.
int answerOptions(const vellumet::CommandLine& command) {
    if (command.badOption == "--attach") {
        std::fprintf(stderr,
                     "vellumet: --attach needs the number of a running node: vellumet --attach N "
                     "(vellumet --list shows them)\n");
        return vellumet::exitStatus::usage;
    }
    if (!command.badOption.empty()) {
        std::fprintf(stderr, "vellumet: unknown option %s\n%s", command.badOption.c_str(),
                     vellumet::usageText().c_str());
        return vellumet::exitStatus::usage;
    }
    if (command.help) {
        std::fputs(vellumet::helpText().c_str(), stdout);
        return vellumet::exitStatus::orderly;
    }
    if (command.version) {
        std::fputs(vellumet::versionText().c_str(), stdout);
        return vellumet::exitStatus::orderly;
    }
    if (command.list) return vellumet::listNodes();
    if (command.cards) return vellumet::runCardTool(command.cardWords);
    if (command.attachNode >= 0) {
        vellumet::signals::install();
        return vellumet::attachConsole(command.attachNode);
    }
    return -1;
}

}  // namespace

// Parses the command line once, runs the door on the Linux platform and hands back its exit
// code once the terminal has been restored; a failure is then repeated on standard error,
// where the sysop still sees it.
int main(int argc, char** argv) {
    vellumet::CommandLine command = vellumet::parseCommandLine(argc, argv);
    if (int status = answerOptions(command); status >= 0) return status;
    vellumet::frame().commandLine = command;
    vellumet::signals::install();
    int code;
    {
        vellumet::LinuxPlatform host(command.stdio);
        code = vellumet::runDoor(vellumet::doorMain);
    }
    const vellumet::Text& failure = vellumet::frame().failureLine;
    if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
    return code;
}
