#include "serial/serial.h"

#include <algorithm>

#include "line/callerline.h"
#include "line/charset.h"
#include "line/escapes.h"
#include "line/line.h"
#include "platform/errors.h"
#include "platform/platform.h"
#include "platform/signals.h"

namespace vellumet {

namespace {
LineState theLineState;
}  // namespace

LineState& lineState() { return theLineState; }

void resetLineState() { theLineState = LineState{}; }

namespace {

// Nothing read before pairs with, or belongs to, what comes next: a new line, or what
// follows a transfer.
void forgetCallerBytes() {
    LineState& f = lineState();
    f.callerKeys.clear();
    f.callerFrames.reset();
    f.afterCallerCr = false;
}

// The caller's line translated for a UTF-8 terminal. It outlives each line it wraps, so
// the character set decided once holds across the idle refresh's close and reopen.
CharsetLine& translatedLine() {
    static CharsetLine line;
    return line;
}

// The rest of the door is given the translating line only while it has something to do:
// a CP437 caller's bytes go straight to and from the line, as they always did.
void giveDoorTheLine() {
    CharsetLine& translated = translatedLine();
    bool needed = translated.charset() == Charset::utf8 || translated.keepsBytes();
    platform().line = needed ? static_cast<Line*>(&translated) : translated.beneath();
}

// Output goes out once this much has collected, even in the middle of a screen: a screen
// or two, so that a card shown is one write, and a caller who takes nothing holds the door
// to a bounded buffer.
constexpr size_t outputBufferBytes = 16384;

OutputState& output = theLineState.output;

// Marks the session's output as waiting for the length of one flush.
struct FlushingNow {
    FlushingNow() { output.flushing = true; }
    ~FlushingNow() { output.flushing = false; }
    FlushingNow(const FlushingNow&) = delete;
    FlushingNow& operator=(const FlushingNow&) = delete;
};

void raiseCarrierLost() {
    if (lineState().carrierLostReport != nullptr) lineState().carrierEventPending = true;
}

// Pushes the line's output until it is all out, the caller is gone, it stalls, or a stop
// signal arrives. True when all of it went.
bool pushUntilOut(Line& line) {
    Platform& p = platform();
    int64_t lastProgress = p.clock->monotonicMillis();
    size_t left = line.pendingOutput();
    for (;;) {
        if (!line.pushOutput()) return false;
        size_t now = line.pendingOutput();
        if (now == 0) return true;
        int64_t t = p.clock->monotonicMillis();
        if (now < left) lastProgress = t;
        left = now;
        if (t - lastProgress >= outputStallMillis) {
            output.stalled = true;
            return false;
        }
        if (output.watch) output.watch();
        if (signals::stopPending()) return true;
        p.waiter->waitUntil(std::min(t + 1000, lastProgress + outputStallMillis), waitLineOutput);
    }
}

}  // namespace

void whileOutputWaits(void (*watch)()) { output.watch = watch; }

void serialFlush() {
    Line* line = platform().line;
    if (line == nullptr || !line->isOpen() || line->pendingOutput() == 0) return;
    if (output.flushing || output.stalled) {
        // Inside a waiting flush (the time rules ending the door) or after a stall: only what
        // goes out at once.
        if (!line->pushOutput()) raiseCarrierLost();
        return;
    }
    FlushingNow flushing;
    if (!pushUntilOut(*line)) raiseCarrierLost();
}

Int16 serialRefresh() {
    Line* line = platform().line;
    if (line == nullptr) return 1;
    return line->refreshSettings() ? Int16{1} : Int16{0};
}

// Opens the caller's line that start-up chose, with this call's port, speed and flow mode.
// There is no FOSSIL driver on this host: both back ends use the same device, and the
// driver's signature is reported whenever the open succeeds. The line-format words are
// always 0 (keep the BBS's); the line is raw 8-bit regardless.
void serialInit(const PortSettings& port, Int16& status) {
    const Int16 comPort = port.comPort, backEnd = port.backEnd;
    serialClose();
    output.stalled = false;
    forgetCallerBytes();
    LineDescription lineDescription = lineState().callerLine;
    lineDescription.port = comPort;
    lineDescription.speed = port.speed;
    lineDescription.flowMode = port.flowMode;
    lineDescription.fossil = backEnd == 1;
    status = fossilSignature;
    // Port 0 "opens" without a device: nothing is sent or read. A descriptor the BBS handed
    // over needs no port number.
    if (lineDescription.kind == LineKind::serial && lineDescription.descriptor < 0 && comPort == 0) return;
    Line* line = platform().lineMaker->make(lineDescription);
    if (line == nullptr) return;
    if (line->open()) {
        translatedLine().wrap(line, lineState().callerCharset);
        giveDoorTheLine();
        return;
    }
    status = 0;
    if (backEnd == 0) throw DoorError{errors::deviceUnavailable, 0};
}

// What the door sent last (the farewell, the carrier notice's screen) goes out before the
// line is closed.
void serialClose() {
    Platform& p = platform();
    serialFlush();
    if (p.line != nullptr) p.line->close();
    p.line = nullptr;
}

// The carrier is not asked here: the input loop asks once per pass, and a write that finds
// the caller gone says so.
void serialSendText(const Text& text) {
    Line* line = platform().line;
    if (line == nullptr || !line->isOpen()) return;
    if (!line->send(text)) {
        raiseCarrierLost();
        return;
    }
    if (line->pendingOutput() >= outputBufferBytes) serialFlush();
}

void carrierLostEvent(void (*report)()) {
    lineState().carrierLostReport = report;
    lineState().carrierEventPending = false;
}

void deliverCarrierLostEvent() {
    LineState& f = lineState();
    void (*report)() = f.carrierLostReport;
    if (!f.carrierEventPending || report == nullptr) return;
    carrierLostEvent(nullptr);
    report();
}

namespace {

// Enter and Backspace as callers' terminals send them. Enter comes as CR, CR NUL, CR LF or a
// bare LF, so the byte after a CR is dropped when it is NUL or LF, and a bare LF reads as CR.
// Departure: DEL (127), which most of today's terminals send for Backspace, reads as
// backspace; taken as a character it would end up in a card as a house glyph. Returns -1
// for a byte that is dropped.
int callerKey(int byte) {
    bool& afterCr = lineState().afterCallerCr;
    bool pairedWithCr = afterCr && (byte == 0 || byte == '\n');
    afterCr = byte == '\r';
    if (pairedWithCr) return -1;
    if (byte == '\n') return '\r';
    if (byte == 127) return '\b';
    return byte;
}

// How long a byte that may begin something longer waits for the byte that tells: a transfer
// program sends a frame, and a terminal a key's sequence, in one go, so the next byte follows
// within a byte time even at 110 bit/s. Stars the caller typed echo a moment late, and an
// ESC that nothing follows by then is a key on its own.
constexpr int64_t nextByteHoldMillis = 200;

// The line's next byte, waiting for it up to `millis`; -1 when none came, or when the
// carrier went or a stop signal came meanwhile.
int byteWithin(Line& line, int64_t millis) {
    Platform& p = platform();
    int64_t until = p.clock->monotonicMillis() + millis;
    for (;;) {
        int b = line.readByte();
        if (b >= 0) return b;
        if (p.clock->monotonicMillis() >= until || signals::stopPending() || line.carrierLost()) return -1;
        p.waiter->waitUntil(until, waitLine);
    }
}

// Brings more of the caller's bytes through the transfer-frame filter, waiting up to
// `millis`; false when none came.
bool moreCallerKeys(Line& line, int64_t millis) {
    LineState& f = lineState();
    Platform& p = platform();
    const size_t had = f.callerKeys.size();
    const int64_t until = p.clock->monotonicMillis() + millis;
    while (f.callerKeys.size() == had) {
        int b = byteWithin(line, std::max<int64_t>(until - p.clock->monotonicMillis(), 0));
        if (b >= 0) {
            f.callerFrames.take(static_cast<unsigned char>(b), f.callerKeys);
            continue;
        }
        if (!f.callerFrames.holding()) return false;
        f.callerFrames.release(f.callerKeys);
        return f.callerKeys.size() > had;
    }
    return true;
}

// Drops an escape sequence at the front of the caller's bytes, waiting a moment for the
// rest of one begun: an arrow key left "[A" in a field (the ESC went as a control byte) and
// a late cursor report "[12;40R". True when something was dropped; a lone ESC stays, to be
// read as the key it is.
bool droppedEscapeSequence(Line& line) {
    Text& keys = lineState().callerKeys;
    for (;;) {
        EscapeScan scan = scanEscape(keys);
        if (scan.kind == EscapeScan::Kind::notOne) return false;
        if (scan.kind == EscapeScan::Kind::whole) {
            keys.erase(0, scan.length);
            return true;
        }
        if (moreCallerKeys(line, nextByteHoldMillis)) continue;
        if (keys.size() == 1) return false;
        keys.clear();  // begun and never finished: all of it is the sequence's
        return true;
    }
}

}  // namespace

// The caller's bytes pass the transfer-frame filter first, then lose the terminal's escape
// sequences, then the Enter and Backspace rules.
Int16 serialReadByte() {
    Line* line = platform().line;
    if (line == nullptr || !line->isOpen()) return noByte;
    LineState& f = lineState();
    for (;;) {
        while (f.callerKeys.empty()) {
            bool holding = f.callerFrames.holding();
            int b = holding ? byteWithin(*line, nextByteHoldMillis) : line->readByte();
            if (b >= 0)
                f.callerFrames.take(static_cast<unsigned char>(b), f.callerKeys);
            else if (holding)
                f.callerFrames.release(f.callerKeys);
            else
                return noByte;
        }
        if (droppedEscapeSequence(*line)) continue;
        int key = callerKey(static_cast<unsigned char>(f.callerKeys.front()));
        f.callerKeys.erase(0, 1);
        if (key >= 0) return static_cast<Int16>(key);
    }
}

void serialWatchTransferFrames() { lineState().callerFrames.watch(); }

// A hung-up line polls ready at once, and a hang-up signal must not wait here: the input
// loop that follows ends the session.
void serialDiscardInput(int64_t quietMillis, int64_t mostMillis) {
    Line* line = platform().line;
    if (line == nullptr || !line->isOpen()) return;
    Platform& p = platform();
    int64_t start = p.clock->monotonicMillis(), lastByte = start;
    for (;;) {
        while (line->readByte() >= 0) lastByte = p.clock->monotonicMillis();
        int64_t deadline = std::min(lastByte + quietMillis, start + mostMillis);
        if (p.clock->monotonicMillis() >= deadline || line->carrierLost() || signals::stopPending()) break;
        p.waiter->waitUntil(deadline, waitLine);
    }
    forgetCallerBytes();
}

void serialUseCharset(Charset charset) {
    lineState().callerCharset = charset;
    translatedLine().useCharset(charset);
    if (platform().line != nullptr) giveDoorTheLine();
}

void serialUnread(const Text& raw) {
    if (platform().line == nullptr || raw.empty()) return;
    translatedLine().unread(raw);
    giveDoorTheLine();
}

LineAfterWait serialLineAfter(const WaitReport& wait) {
    const Line* line = platform().line;
    if (line == nullptr || !line->isOpen() || line->pollFd() < 0) return {};
    bool quiet = !line->hasUnread() && lineState().callerKeys.empty() && !lineState().callerFrames.holding() &&
                 !wait.mayBeReady(line->pollFd());
    return {.nothingToRead = quiet, .carrierThere = quiet && line->hangUpShowsInPoll() && !output.stalled};
}

Int16 serialCarrierLost() {
    Line* line = platform().line;
    if (line == nullptr || !line->isOpen()) return 0;
    return output.stalled || line->carrierLost() ? Int16{1} : Int16{0};
}

}  // namespace vellumet
