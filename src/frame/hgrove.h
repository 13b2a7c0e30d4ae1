// hgrove: the door session frame: start-up, the input loop, the sysop keys, the time watch, the
// session end, the pause prompt and the error trap.
#pragma once
#include <functional>
#include <string>

#include "dropfiles/session.h"
#include "platform/clock.h"
#include "platform/commandline.h"
#include "platform/errors.h"
#include "platform/sessionclock.h"
#include "platform/waiter.h"
#include "screen/display.h"

namespace vellumet {

// What ended the transfer program that ran last, for the door to end as that rule ends it.
enum class TransferStop { none, timeUp, sysop };

// The frame's working fields: the command line, the prompt's state, the idle refresh, the
// charset decision and the failure record, alive for the whole session beside the drop-file
// record.
struct FrameFields {
    CommandLine commandLine;  // parsed once from argv by main (or set by a test)
    Int32 lastKeyTime = 0;  // seconds of the day of the last keystroke
    Int16 keyCode = 0;
    Int16 inChat = 0, suppressNewline = 0;
    Int16 useFossil = 0, irqNumber = 0;
    Int16 keyboardTimeoutSecs = 0;
    bool ending = false;             // endDoor or the error trap has begun
    bool cardDamageLogged = false;   // this session has logged a damaged card file
    bool charsetDecided = false;     // the switches or the terminal's answer have said which
    bool lastKeyFromAttached = false;  // the last sysop key came from an attached console
    TransferStop transferStop = TransferStop::none;
    // The idle port refresh done last: the key time its idle stretch began at, and which window.
    Int32 portRefreshedAfterKey = -1;
    int portRefreshedWindow = -1;
    int exitStatus = 0;              // what the program ends with (exitStatus::orderly unless it failed)
    Text failureLine;                // the failure, repeated on standard error once the terminal is back
};

FrameFields& frame();
// Puts the frame's fields back to their initial values.
void resetFrameFields();
// Puts every floor's session state back to its initial values: the drop-file record, the
// session clock, the console, the line, the screen and the frame (for tests, and once at
// start).
void resetSession();

// Records how the program failed: the exit status it ends with, and the line that
// main writes on standard error once the terminal is restored ("vellumet: " and `text`),
// unless standard error is the caller's line.
void noteFailure(int status, const Text& text);
// True when standard error leads to the caller rather than to the sysop.
bool stderrIsCallersLine();

// Start-up: fills the session from the command line, configuration and drop file (or
// the local test values) and opens the caller's line.
void startDoor();
// Fills the identity and fields a local test session starts with.
void fillLocalSession();
// Takes the first name from the user name when the drop file gave none.
void fillFirstName();
// The kind of drop file an upper-cased path names, by the name start-up looks for at its
// end ("DOOR.SYS", "DORINFO", ...); null when it names no kind the door reads.
const char* dropFileKind(const Text& upperPath);

// What one call of the input loop asks for. A prompt row or column of 0 keeps the cursor's;
// a time-out of 0 waits without end.
struct InputRequest {
    Int16 maxLength = 0;  // 0: no limit beyond the line's wrap
    Int32 timeoutSecs = 0;
    Int16 echoFg = colour::lightGrey;
    Int16 echoBg = colour::black;
    bool autoReturn = false;  // the answer ends by itself once maxLength characters are typed
    Text prompt{};
    Int16 promptFg = colour::lightGrey;
    Int16 promptBg = colour::black;
    Int16 promptRow = 0;
    Int16 promptCol = 0;
    bool echo = true;
};

// The one input loop: returns the answer, "-1" when the prompt timed out. The answer is built
// in screenState().inputResult, where a chat and the sysop keys that act inside it see it.
Text getInput(const InputRequest& request);
// The key code of a key text: its first two bytes as a little-endian number.
int keyCodeOf(const std::string& key);

// What a sysop key asks of the input it interrupted.
enum class SysopKeyEffect { carryOn, endInput };
// Sysop keys: runs the action for a key code from the sysop's side; other codes do nothing.
SysopKeyEffect dispatchSysopKey(int code);
// The sysop's next key, from the local keyboard or an attached console; empty when none.
// `keyboardQuiet` leaves the local keyboard unread: a wait has just found nothing on it.
Text readSysopKey(bool keyboardQuiet = false);

// Offers the local screen to an attached console, and takes its connections and keys
// where `wait` found them.
void serveAttachedConsole(const WaitReport& wait);

// Decides the caller's line (lineState().callerLine) from the command line and the drop file:
// "/STDIO", the descriptor DOOR32.SYS names, else the COM port. It may make the session
// local (DOOR32.SYS line 1 "0" with no descriptor) or remote (a caller on standard I/O
// whatever the drop file says); a descriptor that cannot be used ends the door, exit 4.
void chooseCallerLine();

// Decides once per session, before the first screen that draws boxes, whether the caller's
// terminal is sent CP437 or UTF-8: "/CP437" or "/UTF8" on the command line, else an ANSI
// caller's terminal is asked, with a bounded wait; no answer means CP437.
void decideCallerCharset();

// While a transfer program runs, asked once a second and for each sysop key: true once the
// caller's time has run out or the sysop pressed F8, so the program is to be ended.
bool transferMustStop();
// After the transfer program has ended: when transferMustStop stopped it, ends the door as
// that rule always ends it; otherwise returns.
void endIfTransferStopped();
// Time limit, inactivity and the idle port refresh, run on every pass of getInput.
void checkTimeouts(Int32& lastKeyTime);
// Opens the caller's line (lineState().callerLine) on comPort and arms the carrier-loss
// report. A FOSSIL line that does not open ends the door with "Fossil driver not
// initialized!"; a port driven directly that does not open is error 68.
void openCallerLine();
// There is no FOSSIL driver to answer: the door says so and ends with the farewell.
[[noreturn]] void fossilFailure();
// While the caller takes no output the door is still watched: a signal, the inactivity
// limit and the time limit end it as they would at a prompt.
void watchWhileOutputWaits();
// How many seconds after `now` (seconds of the day) checkTimeouts would first act: 0 when it
// would act in this second.
Int32 secondsUntilTimeoutCheck(Int32 lastKeyTime, Int32 now);
// Carrier is gone: tell the sysop and end with reason "N". Does not return.
[[noreturn]] void onCarrierLost();
// Acts on SIGHUP and SIGTERM between two steps: both end through onCarrierLost.
void serviceSignals();
// What a wait for another program's file lock watches once the session is read (start-up
// arms it): a stop signal or a lost line ends the session there as at a prompt, drop file
// written back. Answers what the wait's sleeps wake for (a WaitFor mask).
unsigned watchWhileLockWaits();

// Orderly end: farewell when reason is "Y", write-back, port closed, exit code 0.
[[noreturn]] void endDoor(const Text& reason);
// Ends the program at once with `status`, before there is anything to write back: files
// closed, the console's last picture shown, `failure` repeated on standard error once the
// terminal is back.
[[noreturn]] void endAtOnce(int status, const Text& failure);

// Shows and logs a failure, then ends the program without write-back. The file and what was
// wrong with it, when given, are for the sysop's line on standard error.
[[noreturn]] void errorTrap(int errorCode, int location, const Text& file = {}, const char* reason = nullptr);
// Appends the HGROVE.ERR line for a failure now; the session goes on.
void logError(int errorCode, int location);
// The error table's text for a code.
Text errorText(int errorCode);
// The HGROVE.ERR line for a failure at a given date and time (without CR LF).
Text errorLogLine(int errorCode, int location, const LocalTime& when);

// The pause prompt: waits for ENTER.
void pressEnter();
// Puts back a screen saved with screenSave on both screens.
struct SavedScreen;
void restoreScreen(const SavedScreen& saved);

// Runs the door's entry point with every failure routed to the error trap; returns the
// exit code. main() and the end-to-end harness use it.
int runDoor(void (*entry)());
// Runs `read` (a drop-file reader, or start-up as a whole) as start-up runs it. Readers never
// draw: a drop file one cannot read is shown to the sysop here, and then ends the door as
// its failure says (through the error trap, or without it and without write-back).
void readShowingFailures(const std::function<void()>& read);

}  // namespace vellumet
