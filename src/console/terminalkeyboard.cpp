#include "console/terminalkeyboard.h"

#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vellumet {

namespace {
// How long a lone ESC waits for the rest of a sequence before it counts as the ESC key.
constexpr int escapeWaitMillis = 50;
}  // namespace

// Reads what the terminal has sent, waiting at most `timeoutMillis`; false when nothing came.
// The descriptor stays blocking (it may share its open file with standard output, which
// the console writes), so poll decides whether read may be called.
bool TerminalKeyboard::fill(int timeoutMillis) {
    if (closed_) return false;
    pollfd p{fd_, POLLIN, 0};
    int ready = poll(&p, 1, timeoutMillis);
    if (ready < 0) return false;  // EINTR: a signal; the caller's loop looks again
    if (ready == 0) return false;
    if (!(p.revents & POLLIN)) {
        closed_ = true;  // hung up or invalid: no more keys, and nothing left to poll
        return false;
    }
    char buf[64];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) {
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
        closed_ = true;
        return false;
    }
    decoder_.feed(std::string_view(buf, static_cast<size_t>(n)));
    return true;
}

// One key when one is complete; a begun escape sequence gets a short wait for its rest.
std::string TerminalKeyboard::readKey() {
    for (;;) {
        if (std::string key = decoder_.takeKey(); !key.empty()) return key;
        if (!decoder_.pending()) {
            if (!fill(0)) return {};
        } else if (!fill(escapeWaitMillis)) {
            decoder_.flushPendingEscape();
        }
    }
}

bool terminalSpeaksUtf8() { return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0; }

std::unique_ptr<Keyboard> makeLocalKeyboard(bool haveTerminalConsole) {
    if (haveTerminalConsole) return std::make_unique<TerminalKeyboard>(0, terminalSpeaksUtf8());
    return std::make_unique<NoKeyboard>();
}

}  // namespace vellumet
