// The caller's character set, decided once per session before the first screen that draws
// boxes: by the command line, else by asking the terminal where a UTF-8 character left
// its cursor.
#include <cctype>
#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "frame/hgrove.h"
#include "line/charset.h"
#include "platform/platform.h"
#include "platform/signals.h"
#include "screen/statusline.h"
#include "serial/serial.h"

namespace vellumet {

namespace {

// How long a terminal is given to answer; one that has not answered by then never will.
constexpr int64_t answerWaitMillis = 1000;

// A box-drawing line, one column wide on a UTF-8 terminal and three CP437 characters on
// any other; CP437 holds it, so the caller's own table gives its bytes.
constexpr uint8_t probeCharacter = 0xC4;

struct CursorReport {
    int row = 0, col = 0;
};

// What came back while the door waited: the cursor reports (ESC [ row ; col R), and every
// other byte, which the caller typed and which is kept as input.
struct Answers {
    std::vector<CursorReport> reports;
    Text typed;
};

std::optional<CursorReport> reportOf(const Text& sequence) {
    // ESC [ digits ; digits R
    size_t semicolon = sequence.find(';');
    if (sequence.size() < 6 || semicolon == Text::npos) return std::nullopt;
    CursorReport r;
    const char* begin = sequence.data();
    auto [rowEnd, rowErr] = std::from_chars(begin + 2, begin + semicolon, r.row);
    auto [colEnd, colErr] = std::from_chars(begin + semicolon + 1, begin + sequence.size() - 1, r.col);
    if (rowErr != std::errc{} || colErr != std::errc{} || rowEnd != begin + semicolon ||
        colEnd != begin + sequence.size() - 1)
        return std::nullopt;
    return r;
}

// Picks the cursor reports out of the bytes as they come, one at a time.
class ReportScanner {
public:
    void feed(char byte, Answers& answers) {
        if (partial_.empty()) {
            if (byte == '\x1b')
                partial_ = byte;
            else
                answers.typed += byte;
            return;
        }
        partial_ += byte;
        bool fits = partial_.size() == 2 ? byte == '[' : (std::isdigit(static_cast<unsigned char>(byte)) || byte == ';');
        if (fits && partial_.size() < 16) return;
        std::optional<CursorReport> report = byte == 'R' ? reportOf(partial_) : std::nullopt;
        if (report) {
            answers.reports.push_back(*report);
            partial_.clear();
            return;
        }
        // Not a report (an arrow key, a lone ESC): typed. Its last byte may begin one.
        answers.typed += partial_.substr(0, partial_.size() - 1);
        partial_.clear();
        feed(byte, answers);
    }
    void finish(Answers& answers) {
        answers.typed += partial_;
        partial_.clear();
    }

private:
    Text partial_;
};

// Reads what the terminal sends until both reports are in, the wait runs out, or the line
// or the door is going.
Answers readAnswers() {
    Platform& p = platform();
    const int64_t deadline = p.clock->monotonicMillis() + answerWaitMillis;
    Answers answers;
    ReportScanner scanner;
    while (answers.reports.size() < 2) {
        Line* line = p.line;
        if (line == nullptr || !line->isOpen()) break;
        int b = line->readByte();
        if (b >= 0) {
            scanner.feed(static_cast<char>(b), answers);
            continue;
        }
        if (p.clock->monotonicMillis() >= deadline || line->carrierLost() || signals::stopPending()) break;
        p.waiter->waitUntil(deadline, waitLine);
    }
    scanner.finish(answers);
    return answers;
}

// The question is asked with the cursor homed: a terminal that answers nothing leaves no
// trace of where its cursor went (a BBS may leave it at the end of the last row, where the
// character wraps and backspaces cannot go back over it), so the place is known beforehand.
const Text questionPlace = "\x1b[H";

// Blanks what the question's character left, by absolute position whether or not the
// terminal answered, and homes the cursor again, where the screens that follow begin. Without
// two reports on one row the character is taken for three CP437 characters.
Text eraseQuestion(const std::vector<CursorReport>& reports) {
    bool both = reports.size() == 2 && reports[1].row == reports[0].row;
    int moved = both ? std::clamp(reports[1].col - reports[0].col, 0, 3) : 3;
    return questionPlace + Text(static_cast<size_t>(moved), ' ') + questionPlace;
}

// Asks where the cursor is before and after the one character: one column on is a UTF-8
// terminal, anything else (or no answer) is taken as CP437.
Charset askTerminal() {
    const Text character(utf8OfCp437(probeCharacter));
    serialSendText(questionPlace + "\x1b[6n" + character + "\x1b[6n");
    serialFlush();  // the terminal can only answer what has reached it
    Answers answers = readAnswers();
    serialUnread(answers.typed);
    serialSendText(eraseQuestion(answers.reports));
    const std::vector<CursorReport>& r = answers.reports;
    bool utf8 = r.size() == 2 && r[0].row == r[1].row && r[1].col - r[0].col == 1;
    return utf8 ? Charset::utf8 : Charset::cp437;
}

}  // namespace

void decideCallerCharset() {
    FrameFields& f = frame();
    if (f.charsetDecided) return;
    f.charsetDecided = true;
    const CommandLine& command = f.commandLine;
    Charset charset = Charset::cp437;
    if (command.cp437)
        charset = Charset::cp437;
    else if (command.utf8)
        charset = Charset::utf8;
    else if (session().localMode == 0 && session().ansiOn == flagOn && platform().line != nullptr)
        charset = askTerminal();
    serialUseCharset(charset);
    statusLine();
}

}  // namespace vellumet
