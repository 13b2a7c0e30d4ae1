// Operations on the caller's line that the rest of the door uses.
#pragma once
#include <cstdint>

#include "line/charset.h"
#include "line/linedescription.h"
#include "line/transferframes.h"
#include "platform/vocabulary.h"
#include "platform/waiter.h"

namespace vellumet {

// The output buffer's state while the door writes to the caller.
struct OutputState {
    void (*watch)() = nullptr;  // run once a second while a flush waits
    bool flushing = false;      // a flush is waiting: output sent meanwhile only collects
    bool stalled = false;       // the caller took nothing for outputStallMillis: gone
};

// The caller's line as the serial layer keeps it for the session: which line, what has been
// read from it and not handed out, the armed carrier report, the character set, the output.
struct LineState {
    LineDescription callerLine;  // the kind of line the caller is on, as start-up chose it
    void (*carrierLostReport)() = nullptr;  // the armed carrier-loss report; null: disarmed
    bool carrierEventPending = false;       // a send found the carrier gone while it was armed
    bool afterCallerCr = false;      // the caller's last byte was CR: a NUL or LF after it goes
    TransferFrameFilter callerFrames;  // tells a transfer program's frames from the caller's keys
    Text callerKeys;                 // the caller's bytes that passed it, not handed out yet
    Charset callerCharset = Charset::cp437;  // what the caller's terminal speaks
    OutputState output;
};

LineState& lineState();
// Puts the line's state back to its initial values (resetSession calls it).
void resetLineState();

constexpr Int16 fossilSignature = 0x1954;

// How the port is opened. The two line-format words and a speed of 0 keep what the BBS set.
struct PortSettings {
    Int16 comPort = 0;  // 1 = COM1; 0 opens nothing
    Int16 lineFormat1 = 0, lineFormat2 = 0;
    Int32 speed = 0;
    Int16 flowMode = 3;  // RTS/CTS
    Int16 backEnd = 0;   // 1 the FOSSIL driver's behaviour, 0 the port driven directly
};

// Opens the line; `status` receives 0x1954 when it opened (the FOSSIL driver's answer), 0
// when it did not. A port that does not open without the FOSSIL back-end is error 68.
void serialInit(const PortSettings& port, Int16& status);
void serialClose();
// Sends the bytes; once the carrier is found lost the rest is dropped and the
// carrier-lost event is raised. The bytes collect in the line's buffer and go out at the
// next serialFlush, or at once when the buffer is full.
void serialSendText(const Text& text);
// Writes what the line has collected, for a door about to wait (for input, a pause, a
// child program) or to close the line. While the caller takes no bytes it sleeps, running
// the watch set with whileOutputWaits once a second; output that makes no progress for
// `outputStallMillis` counts as a lost carrier. A stop signal ends the wait at once (what
// is left is dropped when the line closes).
void serialFlush();
constexpr int64_t outputStallMillis = stallMillis;
// The routine a waiting flush runs once a second (signals, the time rules); null: none.
void whileOutputWaits(void (*watch)());
// Puts the line's settings back on its open descriptor (the idle refresh); 0 when the line
// cannot be brought back.
Int16 serialRefresh();
// Arms the carrier-lost event with the routine it runs; null disarms it. Arming forgets a
// loss found before.
void carrierLostEvent(void (*report)());
// Runs the armed report once a send has found the carrier gone. The output routines call
// it as their last step, so the report runs between two steps of the program, never
// inside one; it is disarmed before it runs.
void deliverCarrierLostEvent();
// What serialReadByte answers when nothing is waiting. Departure: not 0, since a NUL the
// caller types is a byte like any other, and taken for "nothing" it left the bytes behind
// it waiting unread while the input loop slept.
constexpr Int16 noByte = -1;
// One received byte (0..255), or noByte when none is waiting.
Int16 serialReadByte();
// A transfer program is about to talk to the caller: from now on, for the rest of the
// session, what the caller's own transfer program sends after a transfer (its closing
// frames, a cancel) is told from keys and never read as keys.
void serialWatchTransferFrames();
// Reads and drops what the caller sends until the line has been quiet for `quietMillis`,
// for `mostMillis` at the most: what a transfer program still sends after the transfer.
// Ends at once when the carrier is gone or a stop signal has come.
void serialDiscardInput(int64_t quietMillis, int64_t mostMillis);
// Translates what is sent and read from now on for the caller's character set, which
// stays chosen for the rest of the session, also when the line is reopened.
void serialUseCharset(Charset charset);
// Gives bytes read from the line back, ahead of the rest, as the caller sent them.
void serialUnread(const Text& raw);
// Non-zero when the carrier is gone; 0 while the line is not open.
Int16 serialCarrierLost();
// What `wait` told of the caller's line: until the next wait, reading it (or asking for the
// carrier) would only find what is known.
struct LineAfterWait {
    bool nothingToRead = false;  // the wait watched it and found no input, none held back
    bool carrierThere = false;   // and no hang-up, where a hang-up shows in poll
};
LineAfterWait serialLineAfter(const WaitReport& wait);

}  // namespace vellumet
