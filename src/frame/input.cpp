#include <algorithm>
#include <cstdlib>
#include <vector>

#include "console/attach.h"
#include "console/console.h"
#include "console/keyboard.h"
#include "frame/hgrove.h"
#include "platform/cp437.h"
#include "platform/platform.h"
#include "screen/display.h"
#include "screen/scrsave.h"
#include "screen/statusline.h"
#include "serial/serial.h"

namespace vellumet {

namespace {

// The status line is redrawn in each second of the day that is a multiple of 30.
constexpr Int32 statusRefreshSecs = 30;

// What the loop's own checks need to know to tell when they next act.
struct Deadlines {
    Int32 startTime;      // second of the day the call began
    long long timeLimit;  // the prompt's own time-out in seconds, 0 for none
    Int32 refreshedAt;    // second of the day of the last status refresh, -1 for none yet
    bool readSinceRefresh = false;   // a byte or a key was read after that refresh
    Int16 localModeAtRefresh = 0;    // the port refresh sets it, and the bar shows it
};

// Whether the status refresh due in `second` would draw the bar just as it stands and count
// the minute already counted, so that nobody could tell it from no refresh at all. That is
// so at the half minute after a refresh at the full one when the loop has read nothing in
// between: nothing the bar shows has changed but the clock, and the minutes count on the
// minute. The clock it shows is the wall clock, read at that refresh; it has not reached the
// next minute as long as it was read early enough in its own (a step of the wall clock in
// between shows at the next full minute).
bool refreshWouldRedrawTheSame(const Deadlines& d, Int32 second) {
    return second % 60 == 30 && d.refreshedAt == second - statusRefreshSecs && !d.readSinceRefresh &&
           session().localMode == d.localModeAtRefresh && screenState().statusClockSecond < 29;
}

bool statusRefreshDue(const Deadlines& d, Int32 second) {
    return second % statusRefreshSecs == 0 && d.refreshedAt != second && !refreshWouldRedrawTheSame(d, second);
}

void refreshStatus(Deadlines& d, Int32 second) {
    statusLine();
    d.refreshedAt = second;
    d.readSinceRefresh = false;
    d.localModeAtRefresh = session().localMode;
}

// Where a pass of the loop began: its checks looked at this second.
struct PassStart {
    int64_t millis;  // monotonic
    Int32 second;    // of the day
    int millisecond;  // into that second
};

PassStart passStart() {
    int64_t millis = platform().clock->monotonicMillis();
    int64_t ofDay = sessionMillisOfDay();
    return {.millis = millis, .second = static_cast<Int32>(ofDay / 1000), .millisecond = static_cast<int>(ofDay % 1000)};
}

// Seconds from `second` to the first second, from it on, in which a check of the loop
// could change anything: the status refresh (which also brings the time limit and the
// clock on the status line up to date), the prompt's time-out, and checkTimeouts' own.
Int32 secondsUntilNextCheck(const Deadlines& d, Int32 second) {
    Int32 next = statusRefreshDue(d, second) ? 0 : statusRefreshSecs - second % statusRefreshSecs;
    if (!statusRefreshDue(d, secondOfDayAfter(second, next))) next += statusRefreshSecs;
    if (d.timeLimit != 0)
        next = static_cast<Int32>(std::min<long long>(next, d.timeLimit + 1 - secondsSince(d.startTime, second)));
    return std::max<Int32>(std::min(next, secondsUntilTimeoutCheck(frame().lastKeyTime, second)), 0);
}

// What a wait found nothing on.
struct Quiet {
    LineAfterWait line;
    bool keyboard = false;  // no key
};

// Blocks until the caller's line or the local keyboard may have input, or until the next
// second in which a check could act. A loop that woke at the start of every second would
// next look at the second after the one its pass ended in; the checks compare whole
// seconds, so waking in that same second, or in the first later one where a check can act,
// fires every check when that loop would. Within the second each node wakes at its own
// offset, so that the nodes of one machine do not all wake in the same millisecond. What
// the screen sent collects in the line's buffer and goes out here, before the wait.
// Returns what the wait found nothing on, so that the next pass makes no system call to
// look there again.
Quiet waitForInput(const Deadlines& d, const PassStart& pass) {
    Platform& p = platform();
    serialFlush();
    deliverCarrierLostEvent();
    p.console->present();
    // What is queued goes to the console; its socket is read after the wait, which wakes
    // for it.
    serveAttachedConsole(WaitReport::nothingReady());
    // Keys the console sent before have come off its socket, which would no longer wake
    // the wait for them.
    if (p.attach != nullptr && p.attach->hasKey()) return {};
    Int32 passed = static_cast<Int32>((p.clock->monotonicMillis() - pass.millis) / 1000);
    Int32 earliest = passed + 1;  // seconds after the pass's own
    Int32 seconds = earliest + secondsUntilNextCheck(d, secondOfDayAfter(pass.second, earliest));
    int64_t wakeAt = pass.millis - pass.millisecond + seconds * 1000LL + p.wakeOffsetMillis;
    p.waiter->waitUntil(wakeAt, waitLine | waitKeyboard);
    const WaitReport& wait = p.waiter->lastWait();
    Quiet quiet{.line = serialLineAfter(wait),
                .keyboard = p.keyboard->pollFd() >= 0 && !wait.mayBeReady(p.keyboard->pollFd())};
    serviceSignals();
    serveAttachedConsole(wait);
    return quiet;
}

// One line being typed, with the lines word wrap has already finished.
struct Entry {
    Int16 maxLength = 0, autoReturn = 0, echo = 1, echoFg = colour::lightGrey, echoBg = colour::black;
    Int16 typingCol = 1;  // the column after the prompt, where typing began
    std::vector<Text> wrapped{};
    size_t wrappedLength = 0;
    bool bellRung = false;  // since the loop last waited or the line last changed

    size_t total() const { return screenState().inputResult.size() + wrappedLength; }
    void out(const Text& text, Int16 lineBreakAfter) const {
        display(text, {.fg = echoFg, .bg = echoBg, .lineBreak = lineBreakAfter != 0});
    }
};

// A deliberate limit: once 20 lines have wrapped, further characters are refused with the
// bell rather than the line being allowed to grow without end.
constexpr size_t maxWrappedLines = 20;

enum class Edit { carryOn, finished };

// The tracked cursor one cell left, from column 1 to the end of the row above.
void stepBack(Int16& row, Int16& col) {
    if (col > 1)
        --col;
    else if (row > 1) {
        --row;
        col = 80;
    }
}

// Removes the last character on both screens; an emptied line takes the wrapped one back.
void backspace(Entry& e) {
    ScreenState& f = screenState();
    if (!f.inputResult.empty()) {
        if (session().localDisplayOn == flagOn) {
            localBackspace(f.cursorRow, f.cursorCol);
            // The blank leaves the local cursor one cell to its right, which in column 80
            // counts as past the end; stand on the blanked cell, where the next pass puts
            // the cursor anyway, so that a second backspace moves on to column 79.
            platform().console->screen().moveCursor(f.cursorRow, f.cursorCol);
        } else
            stepBack(f.cursorRow, f.cursorCol);
        sendToCaller("\b \b");
        f.inputResult.pop_back();
    }
    if (f.inputResult.empty() && !e.wrapped.empty()) {
        f.inputResult = e.wrapped.back();
        size_t length = f.inputResult.size();
        size_t base = e.wrapped.size() == 1 ? static_cast<size_t>(e.typingCol) : 1;
        e.wrapped.pop_back();
        e.wrappedLength -= length;
        f.cursorCol = static_cast<Int16>(std::min<size_t>(length + base, 81));
        f.cursorRow = static_cast<Int16>(f.cursorRow - 1);
        e.out("", 0);
    }
}

// At the right edge, moves the word being typed to a new line. `endCol` is the column just
// after the last character on the screen.
void wordWrap(Entry& e, Int16 endCol) {
    ScreenState& f = screenState();
    size_t space = f.inputResult.rfind(' ');
    if (space == Text::npos) return;  // one long word runs on in the last column
    size_t kept = space + 1;
    Text tail = f.inputResult.substr(kept);
    e.wrapped.push_back(f.inputResult.substr(0, kept));
    e.wrappedLength += kept;
    long col = static_cast<long>(endCol) - static_cast<long>(f.inputResult.size()) + static_cast<long>(kept);
    f.cursorCol = static_cast<Int16>(std::clamp<long>(col, 1, 80));
    e.out(Text(tail.size(), ' '), 1);
    e.out(tail, 0);
    f.inputResult = tail;
}

// The caller's bell for a refused key. Keys read together (a paste, a key held down) get
// one: each bell is a cursor move, a colour and the bell itself, and a flood pasted into a
// full field went out twenty times over.
void refuse(Entry& e) {
    if (e.bellRung) return;
    display("", {.fg = colour::white, .bell = true});
    e.bellRung = true;
}

// Adds one typed character, or refuses it with the caller's bell.
Edit accept(Entry& e, char c) {
    ScreenState& f = screenState();
    frame().lastKeyTime = secondsOfDay();
    bool full = e.maxLength > 0 && e.autoReturn == 0 && e.total() >= static_cast<size_t>(e.maxLength);
    if (full || e.wrapped.size() >= maxWrappedLines) {
        refuse(e);
        return Edit::carryOn;
    }
    e.bellRung = false;
    // The tracked cursor stops at column 80, so after a character echoed in column 80 it
    // no longer stands after the tail; the wrap measures from column 81 then, or the tail's
    // last character would stay behind at the end of the line.
    bool echoedAtEdge = e.echo == 1 && f.cursorCol >= 80;
    if (e.echo == 1) {
        f.literalOnce = 1;
        e.out(Text(1, c), 0);
    }
    f.inputResult += c;
    if (f.cursorCol >= 80) wordWrap(e, echoedAtEdge ? Int16{81} : f.cursorCol);
    if (e.maxLength > 0 && e.autoReturn == 1 && e.total() >= static_cast<size_t>(e.maxLength))
        return Edit::finished;
    return Edit::carryOn;
}

// Above 127 a text takes CP437's letters alone, whoever typed them and in which character
// set: the shades, box pieces and blocks would let a description pass for a card's border,
// and the rest of the high codes are what a terminal in some other set sends for its own.
bool takenAsText(unsigned code) { return code <= 127 || cp437::isLetter(static_cast<uint8_t>(code)); }

// The editing rules for what one pass read, the first that applies.
Edit edit(Entry& e, const Text& remote, const Text& local) {
    unsigned r = remote.empty() ? 0u : static_cast<unsigned char>(remote[0]);
    unsigned l = local.empty() ? 0u : static_cast<unsigned char>(local[0]);  // an extended key reads 0
    if (r == keys::backspace || l == keys::backspace) {
        e.bellRung = false;
        backspace(e);
        return Edit::carryOn;
    }
    if (r == keys::enter || l == keys::enter) return Edit::finished;
    if (r <= 31 && l <= 31) return Edit::carryOn;
    if (!takenAsText(r) || !takenAsText(l)) return Edit::carryOn;
    // When both sides typed at once the local key wins, but only a character of its own:
    // a control or extended key pressed in the same instant does not end up in the line.
    return accept(e, l > 31 ? local[0] : remote[0]);
}

// One byte from the caller; ends the door when the carrier is gone. What the last wait
// found on the line is not looked at again.
Text readRemote(bool& gotByte, const LineAfterWait& known) {
    gotByte = false;
    if (session().localMode != 0) return {};
    if (!known.carrierThere && serialCarrierLost() != 0) onCarrierLost();
    Int16 b = known.nothingToRead ? noByte : serialReadByte();
    gotByte = b != noByte;
    Text remote;
    if (gotByte && !(frame().useFossil == 1 && b == '*')) remote = Text(1, static_cast<char>(b));
    frame().keyCode = static_cast<Int16>(keyCodeOf(remote));
    return remote;
}

}  // namespace

int keyCodeOf(const std::string& key) {
    unsigned low = key.size() > 0 ? static_cast<unsigned char>(key[0]) : 0u;
    unsigned high = key.size() > 1 ? static_cast<unsigned char>(key[1]) : 0u;
    return static_cast<int>(low + 256 * high);
}

// Reads one line from the caller and the sysop at once, keeping the session watched while
// it waits.
Text getInput(const InputRequest& request) {
    ScreenState& f = screenState();
    f.inputResult.clear();
    frame().lastKeyTime = secondsOfDay();
    Deadlines deadlines{.startTime = secondsOfDay(),
                        .timeLimit = std::llabs(static_cast<long long>(request.timeoutSecs)), .refreshedAt = -1};
    display(request.prompt, {.fg = request.promptFg, .bg = request.promptBg, .row = request.promptRow,
                             .col = request.promptCol, .colorCodes = true});
    Entry e{.maxLength = request.maxLength, .autoReturn = Int16(request.autoReturn ? 1 : 0),
            .echo = Int16(request.echo ? 1 : 0), .echoFg = request.echoFg, .echoBg = request.echoBg,
            .typingCol = f.cursorCol, .wrapped = {}, .wrappedLength = 0};
    Quiet quiet;
    for (;;) {
        serviceSignals();
        const PassStart pass = passStart();
        checkTimeouts(frame().lastKeyTime);
        // Once in each second that is a multiple of 30, however many passes it sees.
        Int32 now = secondsOfDay();
        if (statusRefreshDue(deadlines, now)) refreshStatus(deadlines, now);
        bool gotByte = false;
        Text remote = readRemote(gotByte, quiet.line);
        Text local = readSysopKey(quiet.keyboard);  // never the caller's line
        quiet = {};
        if (gotByte || !local.empty()) deadlines.readSinceRefresh = true;
        if (edit(e, remote, local) == Edit::finished) break;
        if (!local.empty()) {
            frame().lastKeyTime = secondsOfDay();
            int code = keyCodeOf(local);
            frame().keyCode = static_cast<Int16>(code);
            // The table decides which keys are the sysop's; ESC ends a chat line at once.
            Int32 before = secondsOfDay();
            if (dispatchSysopKey(code) == SysopKeyEffect::endInput) return f.inputResult;
            // Departure: the minutes of a shell or a chat are not the caller's, so they do
            // not run down this prompt's time-out, or every chat of more than three minutes
            // would end the visit as soon as it was over.
            deadlines.startTime = secondOfDayAfter(deadlines.startTime, secondsSince(before, secondsOfDay()));
        }
        if (request.timeoutSecs != 0 && secondsSince(deadlines.startTime, secondsOfDay()) > deadlines.timeLimit) {
            f.inputResult = "-1";
            return f.inputResult;
        }
        if (!gotByte && local.empty()) {
            e.bellRung = false;
            quiet = waitForInput(deadlines, pass);
        }
    }
    if (frame().suppressNewline == 1)
        frame().suppressNewline = 0;
    else
        lineBreak(1);
    Text joined;
    for (const Text& line : e.wrapped) joined += line;
    f.inputResult = joined + f.inputResult;
    return f.inputResult;
}

}  // namespace vellumet
