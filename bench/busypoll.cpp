// The yardstick for the idle benchmark: a keyboard loop that asks for a key without ever
// waiting (poll with timeout 0, again and again), as an input loop read to the letter would.
// It ends on q or when the terminal goes away, and then tells how often it polled.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace {

// Puts the terminal into character-at-a-time mode, so a key is ready as soon as it is typed.
void rawKeyboard() {
    termios t{};
    if (tcgetattr(STDIN_FILENO, &t) != 0) return;
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
}

// Reads one key if one is waiting: 0 for none, -1 when the terminal is gone.
int pollKey() {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    if (poll(&fd, 1, 0) <= 0) return 0;
    if (fd.revents & (POLLHUP | POLLERR)) return -1;
    char c;
    return read(STDIN_FILENO, &c, 1) == 1 ? static_cast<unsigned char>(c) : -1;
}

}  // namespace

// Spins on the keyboard until q, then prints the polls made per second.
int main() {
    rawKeyboard();
    std::printf("busypoll ready\r\n");
    std::fflush(stdout);
    auto start = std::chrono::steady_clock::now();
    long long polls = 0;
    for (int key = 0; key != 'q' && key != -1; ++polls) key = pollKey();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("polls per second %.0f\r\n", static_cast<double>(polls) / took.count());
    return 0;
}
