#include <exception>
#include <new>

#include "frame/hgrove.h"

namespace vellumet {

// Runs the door with every failure routed to the error trap. The trap and endDoor end by
// throwing DoorExit, which the outer level turns into the exit code.
int runDoor(void (*entry)()) {
    try {
        try {
            readShowingFailures(entry);
            return 0;
        } catch (const DoorError& e) {
            errorTrap(e.code, e.location, e.file, e.reason);
        } catch (const std::bad_alloc&) {
            errorTrap(errors::outOfMemory, 0);
        } catch (const std::exception&) {
            // An unexpected failure of the library itself: no code of the door's own fits it.
            errorTrap(errors::illegalFunctionCall, 0);
        }
    } catch (const DoorExit& e) {
        return e.exitCode;
    } catch (const DoorError&) {
        // A failure inside the trap itself: the program ends as it would have anyway.
        return exitStatus::errorTrap;
    } catch (const std::exception&) {
        return exitStatus::errorTrap;
    }
    return exitStatus::errorTrap;
}

}  // namespace vellumet
