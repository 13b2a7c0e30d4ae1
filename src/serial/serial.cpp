#include "serial/serial.h"

#include "platform/errors.h"
#include "platform/platform.h"

namespace vellumet {

// Opens the caller's line that start-up chose, with this call's port, speed and flow mode.
// There is no FOSSIL driver on this host: both back ends use the same device, and the
// driver's signature is reported whenever the open succeeds. The line-format words are
// always 0 (keep the BBS's); the line is raw 8-bit regardless.
void serialInit(Int16 comPort, Int16& status, Int16, Int16, Int32 speed, Int16 flowMode, Int16 backEnd) {
    serialClose();
    LineSpec spec = session().callerLine;
    spec.port = comPort;
    spec.speed = speed;
    spec.flowMode = flowMode;
    spec.fossil = backEnd == 1;
    status = fossilSignature;
    // Port 0 "opens" without a device: nothing is sent or read.
    if (spec.kind == LineKind::serial && comPort == 0) return;
    Line* line = platform().lineMaker->make(spec);
    if (line == nullptr) return;
    if (line->open()) {
        platform().line = line;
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

Int16 serialReadByte() {
    Line* line = platform().line;
    if (line == nullptr || !line->isOpen()) return 0;
    int b = line->readByte();
    return b < 0 ? Int16{0} : static_cast<Int16>(b);
}

Int16 serialCarrierLost() {
    Line* line = platform().line;
    if (line == nullptr || !line->isOpen()) return 0;
    return line->carrierLost() ? Int16{1} : Int16{0};
}

}  // namespace vellumet
