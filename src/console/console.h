// The sysop's local screen: the cell model, its ANSI interpreter and a presenter that
// draws the model on a terminal (or nowhere, when the door runs headless).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "console/ansi.h"
#include "console/screenmodel.h"

namespace vellumet {

// What is written is kept and interpreted only when the model is looked at (to show it, to
// send it to an attached console, or to change it directly), and then only from the last
// erase of the whole display on: a node that nobody watches pays for no screen it never
// shows, and one that is attached to sees the screen it has at once.
class Console {
public:
    virtual ~Console() = default;
    // The model, up to date with everything written.
    ScreenModel& screen() {
        if (!unread_.empty()) catchUp();
        return screen_;
    }
    // Writes console output (text with ANSI sequences) into the model.
    void write(std::string_view bytes) {
        unread_ += bytes;
        if (unread_.size() >= keptMost) catchUp();
    }
    // screen().moveCursor, returnCursor and the colour of what is written next, in order
    // with what is written.
    void moveCursor(int row, int col);
    void returnCursor(int row, int col);
    void setTextAttr(uint8_t attr);
    // Shows the model on the real terminal; headless consoles do nothing.
    virtual void present() = 0;
    // Hands the terminal back in its normal mode (for a child program), and takes it again.
    virtual void suspend() = 0;
    virtual void resume() = 0;
    // The terminal's descriptor when a child program may use it, else -1.
    virtual int terminalFd() const = 0;
    // Job control stops the door (SIGTSTP): a terminal is given back for as long as the door
    // is stopped and its screen drawn again when it is continued.
    virtual void stopForJobControl();

private:
    static constexpr size_t keptMost = 64 * 1024;
    void catchUp();

    ScreenModel screen_;
    AnsiInterpreter interpreter_;
    std::string unread_;  // written and not interpreted yet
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
