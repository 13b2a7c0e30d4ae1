// Process entry: builds the real platform, runs the door, returns its exit code.
#include "door/quintar.h"
#include "dropfiles/session.h"
#include "frame/hgrove.h"
#include "platform/linuxplatform.h"
#include "platform/signals.h"

// Parses the command line once, runs the door on the Linux platform and hands back its exit
// code once the terminal has been restored.
int main(int argc, char** argv) {
    vellumet::frame().commandLine = vellumet::parseCommandLine(argc, argv);
    vellumet::signals::install();
    int code;
    {
        vellumet::LinuxPlatform host;
        code = vellumet::runDoor(vellumet::doorMain);
    }
    return code;
}
