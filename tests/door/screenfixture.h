// The fixture of the door's screen tests: a local sysop session in a scratch directory,
// keys scripted on the fake keyboard, and checks of the local screen by rows and cells.
#pragma once
#include <limits.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

#include "door/cardfile.h"
#include "frame/hgrove.h"
#include "platform/errors.h"
#include "platform/openfiles.h"
#include "platform/sessionclock.h"
#include "support/doorfixture.h"
#include "support/workdir.h"

namespace vellumet::test {

// How a run of door code ended.
enum class Ended { returned, doorExit, stopped };

class ScreenTest : public DoorTest {
protected:
    void SetUp() override {
        localSysop();
        DoorSession& s = session();
        s.firstName = "Ann";
        s.userName = "Ann Lee";
        s.bbsName = "Local";
        s.comPort = 1;
        s.minutesLeftAtEntry = 25;
        s.minutesLeft = 25;
        s.doorStartMinute = clockMinutesNow();
        frame().commandLine = commandLineOf("LOCAL");
    }
    void TearDown() override {
        closeAllFiles();
    }

    // Queues keys, all waiting already, in order.
    void keys(std::initializer_list<std::string> list) {
        for (const std::string& k : list) fake.keyboard.key(k);
    }
    // Stops the door at the first wait that reaches `millis` of fake time from now.
    void stopAfter(int64_t millis) { fake.waiter.limitMillis = fake.clock.nowMillis + millis; }

    template <class Step>
    Ended run(Step step) {
        try {
            step();
            return Ended::returned;
        } catch (const DoorExit&) {
            return Ended::doorExit;
        } catch (const FakeTimeLimitReached&) {
            return Ended::stopped;
        }
    }

    // A row of 80 columns with a text from column `col`.
    static std::string rowWith(int col, const std::string& text) {
        std::string r = std::string(static_cast<size_t>(col - 1), ' ') + text;
        r.resize(80, ' ');
        return r;
    }
    // The column at which display centres a text.
    static int centreCol(const std::string& text) { return std::max<int>((80 - int(text.size())) / 2, 1); }
    static std::string centredRow(const std::string& text) { return rowWith(centreCol(text), text); }

    // Checks a text and its colours cell by cell.
    void expectCells(int r, int col, const std::string& text, int fg, int bg) {
        for (size_t i = 0; i < text.size(); ++i) {
            const Cell& cell = screen().at(r, col + int(i));
            if (cell.ch != static_cast<unsigned char>(text[i]) || cell.attr != (fg | bg << 4)) {
                ADD_FAILURE() << "row " << r << " col " << col + int(i) << ": char " << int(cell.ch) << " attr "
                              << int(cell.attr) << ", expected " << int(static_cast<unsigned char>(text[i]))
                              << " attr " << (fg | bg << 4) << "\n"
                              << dump();
                return;
            }
        }
    }
    // The text area as printable text, for failure messages.
    std::string dump() {
        std::string out;
        for (int r = 1; r <= 25; ++r) {
            std::string t = row(r);
            for (char& c : t)
                if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '#';
            out += "|" + t + "|\n";
        }
        return out;
    }
    void expectCentred(int r, const std::string& text, int fg, int bg) {
        EXPECT_EQ(row(r), centredRow(text)) << "row " << r;
        expectCells(r, centreCol(text), text, fg, bg);
    }
    // Every row of the text area from `from` to `to` is blank.
    void expectBlankRows(int from, int to) {
        for (int r = from; r <= to; ++r) EXPECT_EQ(row(r), std::string(80, ' ')) << "row " << r;
    }
    // Fills the text area, so a test can tell that a screen was cleared.
    void scribble() {
        for (int r = 1; r <= 23; ++r) screen().putText(r, 1, std::string(80, '#'), 0x07);
    }

    static Text fileBytes() {
        std::ifstream in(cardFileName, std::ios::binary);
        return Text(std::istreambuf_iterator<char>(in), {});
    }
    static void writeFile(const Text& bytes) { std::ofstream(cardFileName, std::ios::binary) << bytes; }
    static Text joined(const CardBlock& block, const Text& end) {
        Text out;
        for (const Text& l : block) out += l + end;
        return out;
    }

    WorkDir workDir_{"doorscreen"};
};

}  // namespace vellumet::test
