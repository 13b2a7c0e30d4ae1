// The local console drawn on the terminal on standard output with ncursesw: the 80 x 25
// model at the top-left, CP437 shown as Unicode (or line drawing and ASCII elsewhere),
// PC attributes as curses colours. The terminal's own mode is restored on every way out.
#pragma once
#include <array>
#include <memory>
#include <string>

#include "console/console.h"

struct screen;  // ncurses' SCREEN, kept out of this header with its macros

namespace vellumet {

class TerminalConsole : public Console {
public:
    // Takes over the terminal on standard input and output; null when curses cannot (no
    // terminal type it knows, TERM's own nor the plain ANSI one it falls back to) or another
    // TerminalConsole already holds it.
    static std::unique_ptr<TerminalConsole> open();
    ~TerminalConsole() override;
    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    void present() override;
    void suspend() override;
    void resume() override;
    void stopForJobControl() override;
    int terminalFd() const override { return fd_; }

    // Gives the terminal back for good (idempotent); the destructor and the exit hook use it.
    void release();

private:
    TerminalConsole() = default;
    void setUpColours();
    void drawCell(int row, int col, Cell cell);
    void adoptTerminalSize();
    void forgetShown();

    struct Look {
        unsigned attrs = 0;  // curses attr_t
        short pair = 0;
    };

    ::screen* curses_ = nullptr;
    int fd_ = 1;
    bool unicode_ = false;
    bool suspended_ = false;
    bool released_ = false;
    bool updatesInOneWrite_ = false;  // curses has been out and back once (see present)
    std::array<Look, 256> looks_{};  // by PC attribute byte
    ScreenModel shown_;              // what the terminal shows now
    bool shownValid_ = false;
    bool shownCursorVisible_ = true;
    std::string note_;  // why the terminal was drawn as another type, told once it is back
};

// The console floor's state: the console holding the terminal now, which the exit hook gives
// back; null while none does.
struct ConsoleState {
    TerminalConsole* liveConsole = nullptr;
};

ConsoleState& consoleState();
// Forgets the live console (resetSession calls it).
void resetConsoleState();

// The text rows of the local screen (1 to 23, down to the last that holds text) as plain
// lines, CP437 shown as UTF-8 or as ASCII stand-ins: what is left on the sysop's terminal
// once the door has given it back.
std::string textLeftBehind(const ScreenModel& model, bool unicode);

// The local console: a TerminalConsole when standard input and output are a terminal that
// is not the caller's line, else a headless one.
std::unique_ptr<Console> makeLocalConsole(bool callerOnStdio);

}  // namespace vellumet
