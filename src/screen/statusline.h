// The sysop status lines on rows 24 and 25 of the local screen, and the time accounting.
#pragma once

namespace vellumet {

// Brings the time fields up to date and, when the local display is on, draws the
// user-data page.
void statusLine();
// Switches between the user-data page and the key-help page.
void statusHelp();
// The time accounting alone (minutesInDoor, minutesUsed, minutesLeft).
void accountTime();

}  // namespace vellumet
