// Process entry: builds the real platform, runs the door, returns its exit code.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "door/quintar.h"
#include "dropfiles/session.h"
#include "frame/hgrove.h"
#include "platform/attachclient.h"
#include "platform/linuxplatform.h"
#include "platform/signals.h"

// Joins the arguments as the command-line tail, runs the door on the Linux platform and
// hands back its exit code once the terminal has been restored.
int main(int argc, char** argv) {
    // The sysop's own commands, which run no door: attach this terminal to a node, or list them.
    std::string first = argc > 1 ? argv[1] : "";
    if (first == "--list" && argc == 2) return vellumet::listNodes();
    if (first == "--attach") {
        char* end = nullptr;
        long node = argc == 3 ? std::strtol(argv[2], &end, 10) : -1;
        if (argc != 3 || end == argv[2] || *end != '\0' || node < 0 || node > 65535) {
            std::fprintf(stderr, "usage: vellumet --attach NODE\n");
            return 2;
        }
        vellumet::signals::install();
        return vellumet::attachConsole(static_cast<int>(node));
    }
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) tail += ' ';
        tail += argv[i];
    }
    vellumet::frame().commandLine = tail;
    vellumet::signals::install();
    int code;
    {
        vellumet::LinuxPlatform host;
        code = vellumet::runDoor(vellumet::doorMain);
    }
    return code;
}
