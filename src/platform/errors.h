// The two ways out of the normal flow: a failure on its way to the error trap, and the
// end of the program once the door has finished.
#pragma once
#include <cstdint>
#include <string>

namespace vellumet {

// A failure that no routine handles on the spot; it reaches errorTrap.
struct DoorError {
    int code;          // the error table's code (53 File not found, 61 Disk Full, ...)
    int location = 0;  // the step's location number; 0 when it carries none
    std::string file{};  // the file that could not be opened, as the door tried it; empty when none
    const char* reason = nullptr;  // what was wrong with that file, for the sysop; null when the code says it
};

// Thrown only by endDoor and the error trap; caught only by main() and by tests.
struct DoorExit {
    int exitCode = 0;
};

// The program's exit statuses: 0 for every orderly end (the caller left, time up,
// inactivity, carrier lost, the sysop's F8), and one number per kind of failure, so that a
// BBS can tell a broken door from a caller who left.
namespace exitStatus {
constexpr int orderly = 0;
constexpr int errorTrap = 1;      // a failure that reached the error trap
constexpr int usage = 2;          // a command-line option the door does not know
constexpr int configuration = 3;  // no configuration path, or a drop-file name of no known kind
constexpr int callersLine = 4;    // the caller's line cannot be opened
}  // namespace exitStatus

// Error codes used by the door's own steps.
namespace errors {
constexpr int illegalFunctionCall = 5, overflow = 6, outOfMemory = 7;
constexpr int fileNotFound = 53, deviceIoError = 57, diskFull = 61, inputPastEnd = 62;
constexpr int badRecordNumber = 63, badFileName = 64, deviceUnavailable = 68;
constexpr int permissionDenied = 70, pathFileAccessError = 75, pathNotFound = 76;
}  // namespace errors

// The error code for an errno value of a failed file operation.
int errorCodeOfErrno(int err);

}  // namespace vellumet
