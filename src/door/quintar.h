// quintar: the business-card door: program entry, colour check, title screen, main menu, good-bye.
#pragma once

namespace vellumet {

// Program entry: identity, start-up, then the title and the main menu. Ends through
// endDoor or the error trap; never returns normally.
void doorMain();
void colorCheck();
void titleScreen();
// The main menu and its dispatch; the card screens return here.
[[noreturn]] void mainMenu();
[[noreturn]] void sayGoodbye();

// The six rows of each banner (65 and 32 columns, CP437 block characters).
extern const char* const programBanner[6];
extern const char* const doorBanner[6];

}  // namespace vellumet
