#include "frame/hgrove.h"
#include "platform/keyboard.h"

namespace vellumet {

namespace {

// One sysop key: its PC key code and what it does.
struct SysopKey {
    int code;
    void (*action)();
};

// The sysop's keys, looked up by code. The row without an action ends the table; the
// actions (time, level, status help, the BBS flags, shell, dump, display, chat, the next
// flags) are added above it.
constexpr SysopKey sysopKeys[] = {
    {0, nullptr},
};

}  // namespace

// Runs the action of a local key; a key that is not the sysop's does nothing.
bool dispatchSysopKey(int code) {
    for (const SysopKey* key = sysopKeys; key->action != nullptr; ++key) {
        if (key->code == code) {
            key->action();
            return true;
        }
    }
    return false;
}

}  // namespace vellumet
