// The sysop's local screen: the cell model, its ANSI interpreter and a presenter that
// draws the model on a terminal (or nowhere, when the door runs headless).
#pragma once
#include <string_view>

#include "console/ansi.h"
#include "console/screenmodel.h"

namespace vellumet {

class Console {
public:
    virtual ~Console() = default;
    ScreenModel& screen() { return screen_; }
    // Writes console output (text with ANSI sequences) into the model.
    void write(std::string_view bytes) { interpreter_.feed(screen_, bytes); }
    // Shows the model on the real terminal; headless consoles do nothing.
    virtual void present() = 0;
    // Hands the terminal back in its normal mode (for a child program), and takes it again.
    virtual void suspend() = 0;
    virtual void resume() = 0;
    // The terminal's descriptor when a child program may use it, else -1.
    virtual int terminalFd() const = 0;

private:
    ScreenModel screen_;
    AnsiInterpreter interpreter_;
};

// A console with no terminal: only the model exists.
class HeadlessConsole : public Console {
public:
    void present() override {}
    void suspend() override {}
    void resume() override {}
    int terminalFd() const override { return -1; }
};

}  // namespace vellumet
