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

namespace vellumet {

// Delivers the carrier-lost report between two steps of the program: a send that found
// the carrier gone only marks it, and the step that sent runs this when it is done.
void serviceCarrierEvent() {
    FrameFields& f = frame();
    if (f.carrierEventPending && f.carrierEventArmed && !f.ending) onCarrierLost();
}

}  // namespace vellumet
