#include "serial/serial.h"

#include "platform/errors.h"
#include "frame/hgrove.h"
#include "platform/platform.h"

namespace vellumet {

// Opens the caller's line. There is no FOSSIL driver on this host: both back ends use the
// same device, and the driver's signature is reported whenever the open succeeds.
void serialInit(Int16 comPort, Int16& status, Int16, Int16, Int32, Int16, Int16 backEnd) {
    // Port 0 "opens" without a device: nothing is sent or read.
    if (comPort == 0) {
        status = fossilSignature;
        return;
    }
    frame().afterCallerCr = false;
    bool opened = platform().line->open(comPort);
    status = opened ? fossilSignature : Int16{0};
    if (!opened && backEnd == 0) throw DoorError{errors::deviceUnavailable, 0};
}

void serialClose() {
    if (platform().line->isOpen()) platform().line->close();
}

void serialSendText(const Text& text) {
    Line* line = platform().line;
    if (line == nullptr || !line->isOpen()) return;
    if (!line->send(text)) frame().carrierEventPending = true;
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

Int16 serialCarrierLost() {
    Line* line = platform().line;
    if (line == nullptr || !line->isOpen()) return 0;
    return line->carrierLost() ? Int16{1} : Int16{0};
}


}  // namespace vellumet

namespace vellumet {

// Delivers the carrier-lost report between two steps of the program: a send that found
// the carrier gone only marks it, and the step that sent runs this when it is done.
void serviceCarrierEvent() {
    FrameFields& f = frame();
    if (f.carrierEventPending && f.carrierEventArmed && !f.ending) onCarrierLost();
}

}  // namespace vellumet
