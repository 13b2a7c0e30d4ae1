// The memory floor under the door: a C++ program that starts ncursesw on the terminal,
// draws one row and waits for a key, doing nothing of the door's own. Its peak resident
// size against the door's shows how much of the door's is its libraries.
#include <curses.h>
#include <unistd.h>

#include <clocale>
#include <string>

// Draws one row with ncursesw, says it is ready, and ends on the first key.
int main() {
    std::setlocale(LC_ALL, "");
    std::string row(78, '-');
    initscr();
    raw();
    noecho();
    mvaddstr(0, 0, row.c_str());
    mvaddstr(1, 0, "rssfloor ready");
    refresh();
    char key;
    ssize_t got = read(STDIN_FILENO, &key, 1);
    endwin();
    return got == 1 ? 0 : 1;
}
