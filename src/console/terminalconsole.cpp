#include "console/terminalconsole.h"

#include <curses.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstring>
#include <vector>

#include "console/terminalkeyboard.h"
#include "platform/cp437.h"
#include "platform/signals.h"

namespace vellumet {

namespace {
ConsoleState theConsoleState;
}  // namespace

ConsoleState& consoleState() { return theConsoleState; }

void resetConsoleState() { theConsoleState = ConsoleState{}; }

namespace {

// PC colour numbers 0..7 to curses colours.
constexpr std::array<short, 8> cursesColour = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                               COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// The terminal's line-drawing letters (acsc) for each cp437::LineGlyph, in enum order.
constexpr char acsLetters[] = " qxlkmjtuwvn0a";
static_assert(sizeof acsLetters - 1 == static_cast<size_t>(cp437::LineGlyph::ckboard) + 1);

// Ends curses if the program exits without destroying the console.
extern "C" void releaseAtExit() {
    if (consoleState().liveConsole) consoleState().liveConsole->release();
}

// Whether the terminal has a string capability such as cursor addressing.
bool hasCapability(const char* name) {
    const char* cap = tigetstr(name);
    return cap != nullptr && cap != reinterpret_cast<const char*>(-1);
}

// A curses screen on standard output for the terminal type `type` (null: the one TERM
// names); null when that type is unknown or cannot address the cursor, without which the
// model cannot be shown.
SCREEN* cursesScreenFor(const char* type) {
    SCREEN* s = newterm(type, stdout, stdin);
    if (s == nullptr) return nullptr;
    if (hasCapability("cup")) return s;
    endwin();
    delscreen(s);
    return nullptr;
}

// A terminfo string capability without its padding; empty when the terminal has none.
std::string capabilityText(const char* name) {
    std::string text;
    if (!hasCapability(name)) return text;
    for (const char* p = tigetstr(name); *p; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* end = std::strchr(p, '>');
            if (end) {
                p = end;
                continue;
            }
        }
        text += *p;
    }
    return text;
}

// Until a program has once left curses (endwin) and come back, curses writes out each
// cursor move of an update on its own: a clock redrawn on the status line at the menu cost
// four writes. Leaving and coming back once, with `fd` going to /dev/null meanwhile, makes
// each later update one write and sends the terminal nothing: the screen it redraws is the
// one just shown, and the shell's modes that leaving puts back go to /dev/null as well.
void goOutAndBackUnseen(int fd) {
    std::fflush(stdout);
    int saved = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && null >= 0 && ::dup2(null, fd) == fd) {
        endwin();
        wrefresh(stdscr);
        ::dup2(saved, fd);
    }
    if (null >= 0) ::close(null);
    if (saved >= 0) ::close(saved);
}

void writeAll(int fd, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

std::unique_ptr<TerminalConsole> TerminalConsole::open() {
    if (consoleState().liveConsole) return nullptr;
    // Curses needs the locale's character type to write UTF-8; the rest of the locale stays
    // "C". Other 8-bit locales get no such change (their ctype would alter upper-casing):
    // those terminals are drawn with line drawing and ASCII.
    std::setlocale(LC_CTYPE, "");
    bool unicode = terminalSpeaksUtf8();
    if (!unicode) std::setlocale(LC_CTYPE, "C");
    termios before{};
    if (tcgetattr(STDOUT_FILENO, &before) != 0) return nullptr;
    SCREEN* s = cursesScreenFor(nullptr);
    // TERM=dumb (a cron job, an editor's shell), or a type with no terminfo entry here: the
    // terminal is almost always one that takes ANSI, so it is drawn as one rather than left
    // blind with its keys doing nothing. The sysop reads why once the terminal is back.
    std::string note;
    for (const char* fallback : {"ansi", "vt100"}) {
        if (s) break;
        s = cursesScreenFor(fallback);
        const char* term = std::getenv("TERM");
        if (s)
            note = "vellumet: the terminal type " + std::string(term != nullptr && *term ? term : "(unset)") +
                   " cannot place the cursor; the screen was drawn as " + fallback + "\n";
    }
    if (!s) return nullptr;

    std::unique_ptr<TerminalConsole> console(new TerminalConsole());
    console->curses_ = s;
    console->fd_ = STDOUT_FILENO;
    console->unicode_ = unicode;
    console->note_ = note;
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    leaveok(stdscr, FALSE);
    typeahead(-1);  // the keyboard reads standard input itself; curses must never wait for it
    console->setUpColours();

    // If a fatal signal ends the program, the terminal gets its modes back and leaves
    // curses' look and screen.
    signals::restoreOnFatal(STDOUT_FILENO, before,
                            capabilityText("sgr0") + capabilityText("cnorm") + capabilityText("rmcup"));
    static bool exitHookRegistered = false;
    if (!exitHookRegistered) exitHookRegistered = std::atexit(releaseAtExit) == 0;
    consoleState().liveConsole = console.get();
    return console;
}

TerminalConsole::~TerminalConsole() { release(); }

void TerminalConsole::release() {
    if (released_) return;
    released_ = true;
    signals::forgetTerminal(fd_);
    if (suspended_)
        writeAll(fd_, capabilityText("rmcup"));
    else
        endwin();
    // The terminal is back on the screen it showed before the door (curses drew on the
    // alternate one): the door's last words are written there, so that they are not lost.
    writeAll(fd_, textLeftBehind(screen(), unicode_));
    if (!note_.empty()) std::fputs(note_.c_str(), stderr);
    delscreen(curses_);
    curses_ = nullptr;
    if (consoleState().liveConsole == this) consoleState().liveConsole = nullptr;
}

// Fills the table of curses looks for all 256 PC attribute bytes. White on black gets
// colour pair 0 when pairs are scarce (8-colour terminals have exactly 64).
void TerminalConsole::setUpColours() {
    bool colour = has_colors() && start_color() == OK;
    bool sixteen = colour && COLORS >= 16 && COLOR_PAIRS >= 128;
    bool eight = colour && !sixteen && COLORS >= 8 && COLOR_PAIRS >= 64;
    int fgCount = sixteen ? 16 : 8;
    int base = (COLOR_PAIRS > 8 * fgCount) ? 1 : 0;
    if (eight || sixteen) assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    for (int a = 0; a < 256; ++a) {
        int fg = a & 0x0F, bg = (a >> 4) & 0x07;
        Look& look = looks_[static_cast<size_t>(a)];
        look.attrs = (a & 0x80) ? A_BLINK : A_NORMAL;
        if (sixteen || eight) {
            int shownFg = sixteen ? fg : (fg & 7);
            if (!sixteen && (fg & 8)) look.attrs |= A_BOLD;
            int pair = base + bg * fgCount + (shownFg ^ 7);
            short cursesFg = static_cast<short>(cursesColour[static_cast<size_t>(fg & 7)] + (shownFg & 8));
            if (pair > 0) init_pair(static_cast<short>(pair), cursesFg, cursesColour[static_cast<size_t>(bg)]);
            look.pair = static_cast<short>(pair);
        } else {
            if (fg & 8) look.attrs |= A_BOLD;
            if (bg != 0) look.attrs |= A_REVERSE;
        }
    }
    wbkgdset(stdscr, static_cast<chtype>(' ') | COLOR_PAIR(looks_[0x07].pair));
}

// Puts one model cell at its place on the terminal screen (curses does the sending).
void TerminalConsole::drawCell(int row, int col, Cell cell) {
    const Look& look = looks_[cell.attr];
    if (unicode_) {
        wchar_t text[2] = {static_cast<wchar_t>(cp437::toUnicode(cell.ch)), L'\0'};
        cchar_t cc;
        setcchar(&cc, text, static_cast<attr_t>(look.attrs), look.pair, nullptr);
        mvwadd_wch(stdscr, row - 1, col - 1, &cc);
        return;
    }
    cp437::Fallback f = cp437::fallback(cell.ch);
    chtype ch = f.line == cp437::LineGlyph::none ? static_cast<unsigned char>(f.ascii)
                                                 : NCURSES_ACS(acsLetters[static_cast<size_t>(f.line)]);
    mvwaddch(stdscr, row - 1, col - 1, ch | static_cast<chtype>(look.attrs) | COLOR_PAIR(look.pair));
}

// Makes curses use the terminal's present size and repaint everything on the next present.
void TerminalConsole::adoptTerminalSize() {
    winsize ws{};
    if (ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) resize_term(ws.ws_row, ws.ws_col);
    forgetShown();
}

void TerminalConsole::forgetShown() {
    werase(stdscr);
    clearok(curscr, TRUE);
    shownValid_ = false;
}

// Draws the cells that changed since the last call and places the cursor; with nothing
// changed it costs one pass over the model and sends nothing.
void TerminalConsole::present() {
    if (suspended_ || released_) return;
    if (signals::takeResize()) adoptTerminalSize();
    const ScreenModel& model = screen();
    int rows = std::min(LINES, screenRows), cols = std::min(COLS, screenCols);
    bool changed = !shownValid_;
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c)
            if (!shownValid_ || model.at(r, c) != shown_.at(r, c)) {
                drawCell(r, c, model.at(r, c));
                changed = true;
            }
    if (!shownValid_ || model.cursorVisible != shownCursorVisible_) {
        curs_set(model.cursorVisible ? 1 : 0);
        changed = true;
    }
    if (changed || model.cursorRow != shown_.cursorRow || model.cursorCol != shown_.cursorCol) {
        if (rows > 0 && cols > 0)
            wmove(stdscr, std::min(model.cursorRow, rows) - 1, std::min(model.cursorCol, cols) - 1);
        wrefresh(stdscr);
    }
    // After the first update: it sends what it always sent, the way into curses' screen.
    if (!updatesInOneWrite_) {
        goOutAndBackUnseen(fd_);
        updatesInOneWrite_ = true;
    }
    shown_.cells = model.cells;
    shown_.cursorRow = model.cursorRow;
    shown_.cursorCol = model.cursorCol;
    shownCursorVisible_ = model.cursorVisible;
    shownValid_ = true;
}

// The child gets the terminal in its normal mode but stays on the alternate screen, cleared:
// what a transfer program or a shell writes belongs to the session and must not be left on
// the screen the sysop had before the door, where the door's last words go.
void TerminalConsole::suspend() {
    if (suspended_ || released_) return;
    def_prog_mode();
    endwin();
    std::fflush(stdout);
    writeAll(fd_, capabilityText("smcup") + capabilityText("clear"));
    suspended_ = true;
}

// Leaves the child's alternate screen first: curses enters it afresh as it takes the
// terminal back, so the normal screen's saved cursor stays the sysop's.
void TerminalConsole::resume() {
    if (!suspended_ || released_) return;
    writeAll(fd_, capabilityText("rmcup"));
    reset_prog_mode();
    suspended_ = false;
    adoptTerminalSize();  // the child may have seen the window change size
    present();
}

// As curses' own handler for the stop did: the shell's modes and screen while stopped,
// then the door's screen drawn again whole, at the terminal's size by then.
void TerminalConsole::stopForJobControl() {
    if (suspended_ || released_) return signals::stopForJobControl();
    endwin();
    signals::stopForJobControl();
    reset_prog_mode();
    adoptTerminalSize();
    present();
}

std::string textLeftBehind(const ScreenModel& model, bool unicode) {
    std::vector<std::string> rows;
    size_t lastWithText = 0;
    for (int r = 1; r <= screenRows - 2; ++r) {  // rows 24 and 25 are the status rows
        std::string row;
        int end = screenCols;
        while (end > 0 && (model.at(r, end).ch == ' ' || model.at(r, end).ch == 0)) --end;
        for (int c = 1; c <= end; ++c) {
            uint8_t ch = model.at(r, c).ch;
            if (unicode)
                cp437::appendUtf8(row, cp437::toUnicode(ch));
            else
                row += cp437::fallback(ch).ascii;
        }
        rows.push_back(row);
        if (end > 0) lastWithText = rows.size();
    }
    std::string out;
    for (size_t i = 0; i < lastWithText; ++i) out += rows[i] + "\n";
    return out;
}

std::unique_ptr<Console> makeLocalConsole(bool callerOnStdio) {
    if (!callerOnStdio && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO))
        if (auto console = TerminalConsole::open()) return console;
    return std::make_unique<HeadlessConsole>();
}

}  // namespace vellumet
