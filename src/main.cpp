// Process entry: builds the real platform, runs the door, returns its exit code.
#include <string>

#include "door/quintar.h"
#include "dropfiles/session.h"
#include "frame/frameutil.h"
#include "frame/hgrove.h"
#include "platform/linuxplatform.h"
#include "platform/signals.h"

// Joins the arguments as the command-line tail, runs the door on the Linux platform and
// hands back its exit code once the terminal has been restored.
int main(int argc, char** argv) {
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) tail += ' ';
        tail += argv[i];
    }
    vellumet::frame().commandLine = tail;
    vellumet::signals::install();
    int code;
    {
        vellumet::LinuxPlatform host(vellumet::commandLineHas("/STDIO"));
        code = vellumet::runDoor(vellumet::doorMain);
    }
    return code;
}
