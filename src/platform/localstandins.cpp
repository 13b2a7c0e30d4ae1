// Stand-ins for the terminal console and keyboard factories, so this branch links on its
// own; they are replaced by terminalconsole.cpp and terminalkeyboard.cpp.
#include <memory>

#include "platform/console.h"
#include "platform/keyboard.h"

namespace vellumet {

namespace {

// A keyboard that never has a key.
class NoKeyboard : public Keyboard {
public:
    std::string readKey() override { return {}; }
    int pollFd() const override { return -1; }
};

}  // namespace

// The stand-in console: the model only.
std::unique_ptr<Console> makeLocalConsole(bool) { return std::make_unique<HeadlessConsole>(); }

// The stand-in keyboard: no keys.
std::unique_ptr<Keyboard> makeLocalKeyboard(bool) { return std::make_unique<NoKeyboard>(); }

}  // namespace vellumet
