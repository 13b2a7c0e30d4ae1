#include "frame/watchlist.h"

#include "console/attach.h"
#include "console/keyboard.h"
#include "line/line.h"
#include "platform/platform.h"
#include "platform/waiter.h"

namespace vellumet {

size_t watchLineAndSysop(unsigned what, pollfd* fds, size_t room) {
    size_t n = 0;
    const Line* line = platform().line;
    if (n < room && (what & (waitLine | waitLineHangup)) && line && line->isOpen() && line->pollFd() >= 0)
        fds[n++] = pollfd{line->pollFd(), static_cast<short>(what & waitLine ? POLLIN : 0), 0};
    const Keyboard* keyboard = platform().keyboard;
    if (n < room && (what & waitKeyboard) && keyboard && keyboard->pollFd() >= 0)
        fds[n++] = pollfd{keyboard->pollFd(), POLLIN, 0};
    // An attached console is the sysop's keyboard too; its socket wakes only for its own
    // input, or for room to write when its output had backed up.
    if ((what & waitKeyboard) && platform().attach) n += platform().attach->pollFds(fds + n, room - n);
    return n;
}

}  // namespace vellumet
