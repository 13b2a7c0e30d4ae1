// Operations on the caller's line that the rest of the door uses.
#pragma once
#include "dropfiles/session.h"
#include "line/charset.h"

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
// Arms the carrier-lost event with the routine it runs; null disarms it. Arming forgets a
// loss found before.
void carrierLostEvent(void (*report)());
// Runs the armed report once a send has found the carrier gone. The output routines call
// it as their last step, so the report runs between two steps of the program, never
// inside one; it is disarmed before it runs.
void deliverCarrierLostEvent();
// One received byte, or 0 when none is waiting.
Int16 serialReadByte();
// Translates what is sent and read from now on for the caller's character set, which
// stays chosen for the rest of the session, also when the line is reopened.
void serialUseCharset(Charset charset);
// Gives bytes read from the line back, ahead of the rest, as the caller sent them.
void serialUnread(const Text& raw);
// Non-zero when the carrier is gone; 0 while the line is not open.
Int16 serialCarrierLost();

}  // namespace vellumet
