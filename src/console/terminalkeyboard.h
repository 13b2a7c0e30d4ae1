// The sysop's keyboard on the local terminal (standard input, put in raw mode by the
// terminal console), and the keyboard of a door that has no local terminal.
#pragma once
#include <memory>

#include "console/keyboard.h"
#include "console/keydecoder.h"

namespace vellumet {

class TerminalKeyboard : public Keyboard {
public:
    // `utf8`: the terminal speaks UTF-8 (see terminalSpeaksUtf8).
    explicit TerminalKeyboard(int fd = 0, bool utf8 = false) : fd_(fd), decoder_(utf8) {}
    std::string readKey() override;
    int pollFd() const override { return closed_ ? -1 : fd_; }

private:
    bool fill(int timeoutMillis);

    int fd_;
    bool closed_ = false;
    KeyDecoder decoder_;
};

// No local keyboard: no keys, nothing to poll.
class NoKeyboard : public Keyboard {
public:
    std::string readKey() override { return {}; }
    int pollFd() const override { return -1; }
};

// Whether the terminal the door draws on speaks UTF-8, as the locale's character type says
// (LC_ALL, LC_CTYPE, LANG); the terminal console has taken the locale's by then.
bool terminalSpeaksUtf8();

// The local keyboard: standard input when the door draws on a local terminal, else none.
std::unique_ptr<Keyboard> makeLocalKeyboard(bool haveTerminalConsole);

}  // namespace vellumet
