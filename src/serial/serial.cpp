#include "serial/serial.h"

#include "line/callerline.h"
#include "line/line.h"
#include "line/charset.h"
#include "platform/errors.h"
#include "platform/platform.h"

namespace vellumet {

namespace {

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

}  // namespace

// Opens the caller's line that start-up chose, with this call's port, speed and flow mode.
// There is no FOSSIL driver on this host: both back ends use the same device, and the
// driver's signature is reported whenever the open succeeds. The line-format words are
// always 0 (keep the BBS's); the line is raw 8-bit regardless.
void serialInit(Int16 comPort, Int16& status, Int16, Int16, Int32 speed, Int16 flowMode, Int16 backEnd) {
    serialClose();
    LineSpec lineSpec = session().callerLine;
    lineSpec.port = comPort;
    lineSpec.speed = speed;
    lineSpec.flowMode = flowMode;
    lineSpec.fossil = backEnd == 1;
    status = fossilSignature;
    // Port 0 "opens" without a device: nothing is sent or read. A descriptor the BBS handed
    // over needs no port number.
    if (lineSpec.kind == LineKind::serial && lineSpec.descriptor < 0 && comPort == 0) return;
    Line* line = platform().lineMaker->make(lineSpec);
    if (line == nullptr) return;
    if (line->open()) {
        translatedLine().wrap(line, frame().callerCharset);
        giveDoorTheLine();
        return;
    }
    status = 0;
    if (backEnd == 0) throw DoorError{errors::deviceUnavailable, 0};
}

void serialClose() {
    Platform& p = platform();
    if (p.line != nullptr) p.line->close();
    p.line = nullptr;
}

// The carrier is tested before and after the bytes go out, so that output to a dead line
// stops at once instead of at the next pass of the input loop.
void serialSendText(const Text& text) {
    Line* line = platform().line;
    if (line == nullptr || !line->isOpen()) return;
    bool delivered = !line->carrierLost() && line->send(text) && !line->carrierLost();
    if (!delivered && frame().carrierLostReport != nullptr) frame().carrierEventPending = true;
}

void carrierLostEvent(void (*report)()) {
    frame().carrierLostReport = report;
    frame().carrierEventPending = false;
}

void deliverCarrierLostEvent() {
    FrameFields& f = frame();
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
    bool& afterCr = frame().afterCallerCr;
    bool pairedWithCr = afterCr && (byte == 0 || byte == '\n');
    afterCr = byte == '\r';
    if (pairedWithCr) return -1;
    if (byte == '\n') return '\r';
    if (byte == 127) return '\b';
    return byte;
}

}  // namespace

Int16 serialReadByte() {
    Line* line = platform().line;
    if (line == nullptr || !line->isOpen()) return 0;
    for (;;) {
        int b = line->readByte();
        if (b < 0) return 0;
        int key = callerKey(b);
        if (key >= 0) return static_cast<Int16>(key);
    }
}

void serialUseCharset(Charset charset) {
    frame().callerCharset = charset;
    translatedLine().useCharset(charset);
    if (platform().line != nullptr) giveDoorTheLine();
}

void serialUnread(const Text& raw) {
    if (platform().line == nullptr || raw.empty()) return;
    translatedLine().unread(raw);
    giveDoorTheLine();
}

Int16 serialCarrierLost() {
    Line* line = platform().line;
    if (line == nullptr || !line->isOpen()) return 0;
    return line->carrierLost() ? Int16{1} : Int16{0};
}

}  // namespace vellumet
