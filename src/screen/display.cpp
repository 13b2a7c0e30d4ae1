#include "screen/display.h"

#include <algorithm>
#include <cctype>

#include "console/console.h"
#include "console/screenmodel.h"
#include "dropfiles/session.h"
#include "platform/platform.h"
#include "platform/textutil.h"
#include "screen/statusline.h"
#include "serial/serial.h"

namespace vellumet {

namespace {
ScreenState theScreenState;
}  // namespace

ScreenState& screenState() { return theScreenState; }

void resetScreenState() { theScreenState = ScreenState{}; }

namespace {

constexpr char esc = '\x1b';
const Text resetSequence = "\x1b[0m";
const Text codeCharacters = "@^|{}~`";

constexpr Int16 codeColour(char c) {
    switch (c) {
        case '@': return 11;
        case '^': return 12;
        case '|': return 13;
        case '{': return 14;
        case '}': return 15;
        case '~': return 9;
        default: return 10;  // grave accent
    }
}

bool isCodeCharacter(char c) { return codeCharacters.find(c) != Text::npos; }

Text pairOf(Int16 fg, Int16 bg) {
    AnsiPieces p = ansiColor(fg, bg);
    return p.fgPiece + p.bgPiece;
}

// The whole-text blink rule: a bright colour gets its pair once more, the second copy in
// blink form, so the terminal sets bold and then blink; a dark colour gets the blink form.
void applyBlink(Text& coloured, Int16 fg, Int16 bg) {
    if (fg > 7) {
        coloured = pairOf(fg, bg) + coloured;
        coloured[12] = '5';
    } else {
        coloured[2] = '5';
    }
}

void removeFirst(Text& text, char c) {
    size_t at = text.find(c);
    if (at != Text::npos) text.erase(at, 1);
}

// Turns every span of the coloured copy into its own colour sequences; the visible copy
// loses the span's code characters.
void processSpans(Text& coloured, Text& visible, const Style& style) {
    const Int16 fg = style.fg, bg = style.bg;
    // Positions are 1-based here, with 0 meaning "no span found", so that a scan can
    // start before the first character and the prefix tests read j - 2 and j - 3.
    size_t p = 0;
    for (;;) {
        size_t j = 0, k = 0;
        for (size_t q = p + 1; q <= coloured.size(); ++q) {
            char c = coloured[q - 1];
            if (!isCodeCharacter(c)) continue;
            size_t twin = coloured.find(c, q);
            if (twin == Text::npos) continue;
            j = q;
            k = twin + 1;
            break;
        }
        if (j == 0) return;
        char code = coloured[j - 1];
        Int16 spanColour = codeColour(code);
        size_t prefix = 0;
        bool spanBlinks = false;
        Text two = j >= 3 ? coloured.substr(j - 3, 2) : Text{};
        char one = j >= 2 ? coloured[j - 2] : '\0';
        if (two == "%*" || two == "*%") {
            prefix = 2;
            spanColour = static_cast<Int16>(spanColour - 8);
            spanBlinks = true;
        } else if (one == '*') {
            prefix = 1;
            spanColour = static_cast<Int16>(spanColour - 8);
        } else if (one == '%') {
            prefix = 1;
            spanBlinks = true;
        }
        removeFirst(visible, code);
        removeFirst(visible, code);
        Text before = coloured.substr(0, j - 1 - prefix);
        Text rest = coloured.substr(k);
        Text spanPart = pairOf(spanColour, bg) + coloured.substr(j, k - j - 1);
        if (spanBlinks) applyBlink(spanPart, spanColour, bg);
        Text restPart = pairOf(fg, bg) + rest;
        if (style.blink) applyBlink(restPart, fg, bg);
        coloured = before + resetSequence + spanPart + resetSequence + restPart;
        p = j;
    }
}

void convertCase(Text& text, TextCase textCase) {
    if (textCase == TextCase::upper)
        text = upperCased(text);
    else if (textCase == TextCase::lower)
        text = lowerCased(text);
}

}  // namespace

// The ANSI pieces of a colour pair; without colour every pair is bright white on black.
AnsiPieces ansiColor(Int16 fg, Int16 bg) {
    static const char* const fgPieces[15] = {"[0;30;", "[0;34;", "[0;32;", "[0;36;", "[0;31;",
                                             "[0;35;", "[0;33;", "[0;37;", "[1;30;", "[1;34;",
                                             "[1;32;", "[1;36;", "[1;31;", "[1;35;", "[1;33;"};
    static const char* const bgPieces[8] = {"40m", "44m", "42m", "46m", "41m", "45m", "43m", "47m"};
    if (session().colorOn == 0) return {Text(1, esc) + "[1;37;", "40m"};
    Text f = Text(1, esc) + (fg >= 0 && fg <= 14 ? fgPieces[fg] : "[1;37;");
    Text b = bg >= 1 && bg <= 7 ? bgPieces[bg] : "40m";
    return {f, b};
}

// Removes the prefix-and-code markers, trying the three-character form first.
void stripColorCodes(Text& text) {
    size_t i = 0;
    while (i < text.size()) {
        if (i + 2 < text.size() && (text.compare(i, 2, "%*") == 0 || text.compare(i, 2, "*%") == 0) &&
            isCodeCharacter(text[i + 2])) {
            text.erase(i, 3);
            continue;
        }
        if (i + 1 < text.size() && (text[i] == '*' || text[i] == '%') && isCodeCharacter(text[i + 1])) {
            text.erase(i, 2);
            continue;
        }
        ++i;
    }
}

void localWrite(const Text& bytes) {
    if (session().localDisplayOn == flagOn) platform().console->write(bytes);
}

void sendToCaller(const Text& bytes) {
    if (session().localMode == 0) serialSendText(bytes);
}

void flushToCaller() {
    serialFlush();
    deliverCarrierLostEvent();
}

// Shows a text on both screens at the tracked cursor, in colour, optionally centred and
// with the colour-code markup interpreted.
void display(Text& text, const Style& style) {
    const Int16 fg = style.fg, bg = style.bg;
    ScreenState& f = screenState();
    DoorSession& s = session();
    if (style.row != 0) f.cursorRow = style.row;
    if (style.col != 0) f.cursorCol = style.col;
    convertCase(text, style.textCase);
    Text coloured = pairOf(fg, bg) + text;
    if (style.blink) applyBlink(coloured, fg, bg);
    Text visible = text;
    if (style.colorCodes) {
        if (visible.find_first_of("*%") != Text::npos) stripColorCodes(visible);
        if (f.literalOnce == 0) processSpans(coloured, visible, style);
    }
    f.cursorRow = std::clamp<Int16>(f.cursorRow, 1, lastCallerRow);
    f.cursorCol = std::clamp<Int16>(f.cursorCol, 1, screenWidth);
    if (style.centre && visible.size() <= 80)
        f.cursorCol = static_cast<Int16>(std::max<size_t>((80 - visible.size()) / 2, 1));
    Text outgoing;
    if (s.ansiOn == flagOn)
        outgoing = Text(1, esc) + "[" + std::to_string(f.cursorRow) + ";" + std::to_string(f.cursorCol) + "f" +
                   (s.colorOn == flagOn ? coloured : visible) + resetSequence;
    else
        outgoing = visible;
    if (s.localDisplayOn == flagOn) {
        platform().console->moveCursor(f.cursorRow, f.cursorCol);
        platform().console->write(outgoing);
    }
    if (s.localMode == 0) serialSendText(style.bell ? outgoing + '\a' : outgoing);
    f.cursorCol = static_cast<Int16>(std::min<size_t>(f.cursorCol + visible.size(), 80));
    if (style.lineBreak) lineBreak(1);
    platform().console->setTextAttr(plainAttribute);
    f.literalOnce = 0;
    deliverCarrierLostEvent();
}

void display(const Text& text, const Style& style) {
    Text copy = text;
    display(copy, style);
}

// Ends the line on both screens; past row 23 the caller's screen gets one more line end
// so that its text scrolls with the local text area.
void lineBreak(Int16 count) {
    ScreenState& f = screenState();
    for (Int16 i = 0; i < count; ++i) {
        sendToCaller("\r\n");
        localWrite("\r\n");
        if (++f.cursorRow > 23) {
            if (f.inputResult != "\r") serialSendText("\r\n");
            f.cursorRow = 23;
        }
    }
    if (count >= 1) f.cursorCol = 1;
    deliverCarrierLostEvent();
}

// Clears both screens in a background colour and has the status lines redrawn.
void clearScreen(Int16& bg) {
    ScreenState& f = screenState();
    DoorSession& s = session();
    f.cursorRow = 1;
    f.cursorCol = 1;
    if (bg >= 32) bg = 0;
    else if (bg >= 24) bg = static_cast<Int16>(bg - 24);
    else if (bg >= 16) bg = static_cast<Int16>(bg - 16);
    else if (bg >= 8) bg = static_cast<Int16>(bg - 8);
    // Erasing the display leaves the cursor where it was on most terminals (only the PC's
    // ANSI driver homes it), so the clear homes it itself.
    Text clear = pairOf(15, bg) + "\x1b[2J\x1b[H";
    if (s.localMode == 0) serialSendText(s.ansiOn == flagOn ? clear : Text("\f"));
    if (s.localDisplayOn == flagOn) {
        Console& console = *platform().console;
        console.moveCursor(1, 1);
        if (s.ansiOn == flagOn) {
            console.write(clear + "\r\n");
        } else {
            ScreenModel& screen = console.screen();
            screen.clearRows(1, 23, static_cast<uint8_t>(((bg & 7) << 4) | 0x0F));
            screen.moveCursor(1, 1);
        }
        // The redraw also brings the minutes left up to date; with the display off they
        // wait for the input loop's next refresh.
        statusLine();
    }
    deliverCarrierLostEvent();
}

void clearScreen(const Int16& bg) {
    Int16 copy = bg;
    clearScreen(copy);
}

}  // namespace vellumet
