// Operations on the caller's line that the rest of the door uses.
#pragma once
#include "dropfiles/session.h"

namespace vellumet {

constexpr Int16 fossilSignature = 0x1954;

// Opens the line on `comPort`; `status` receives 0x1954 when it opened (the FOSSIL
// driver's answer), 0 when it did not. Port 0 opens nothing.
void serialInit(Int16 comPort, Int16& status, Int16 lineFormat1, Int16 lineFormat2, Int32 speed,
                Int16 flowMode, Int16 backEnd);
void serialClose();
// Sends the bytes; once the carrier is found lost the rest is dropped and the
// carrier-lost event is raised.
void serialSendText(const Text& text);
// One received byte, or 0 when none is waiting.
Int16 serialReadByte();
// Non-zero when the carrier is gone; 0 while the line is not open.
Int16 serialCarrierLost();

}  // namespace vellumet
