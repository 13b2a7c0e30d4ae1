// The frame's test fixture: a session with time left, and helpers to run the input loop
// until it ends or has nothing more to read.
#pragma once
#include <fstream>
#include <regex>
#include <string>

#include "frame/hgrove.h"
#include "screen/statusline.h"
#include "support/doorfixture.h"
#include "support/workdir.h"

namespace vellumet::test {

class FrameTest : public DoorTest {
protected:
    // A DOOR.SYS session in a directory of its own, so that an end writes a real file back.
    void SetUp() override {
        DoorSession& s = session();
        s.programName = "VELLUMET";
        s.bbsName = "Test BBS";
        s.dropFileType = 3;
        s.dropFileDiskPath = dir.path() + "/DOOR.SYS";
        std::ofstream(s.dropFileDiskPath) << "COM1:\r\n";
        giveMinutes(999);
    }

    WorkDir dir{"vellumet-frame"};

    // Time accounting that leaves the caller `minutes` from now on.
    void giveMinutes(Int16 minutes) {
        session().minutesLeftAtEntry = minutes;
        session().doorStartMinute = clockMinutesNow();
        accountTime();
    }

    // A caller whose terminal knows no ANSI: what is sent is the visible text alone.
    void remotePlainCaller() {
        remoteAnsiCaller();
        session().ansiOn = 0;
        session().colorOn = 0;
    }

    // A prompt with an empty text at the cursor, echo in 10 on 0.
    void ask(Int16 maxLength, Int32 timeoutSecs = 180, Int16 autoReturn = 0, Int16 echo = 1) {
        getInput({.maxLength = maxLength, .timeoutSecs = timeoutSecs, .echoFg = colour::lightGreen,
                  .autoReturn = autoReturn != 0, .promptFg = colour::lightCyan, .echo = echo != 0});
    }

    // Runs `step` until the door would have to wait: what was typed is all read.
    template <class Step>
    void untilIdle(Step step) {
        fake.waiter.limitMillis = fake.clock.nowMillis;
        EXPECT_THROW(step(), FakeTimeLimitReached);
        fake.waiter.limitMillis = INT64_MAX;
    }

    // Runs `step`, which must end the door.
    template <class Step>
    void expectEnd(Step step) {
        EXPECT_THROW(step(), DoorExit);
    }

    int64_t elapsedSince(int64_t startMillis) const { return fake.clock.nowMillis - startMillis; }

    bool sent(const std::string& part) const { return fake.line.sent.find(part) != std::string::npos; }

    // The number of texts display wrote to an ANSI caller: each starts with a positioning.
    long positionings() const {
        static const std::regex cup("\x1b\\[[0-9]+;[0-9]+f");
        const std::string& s = fake.line.sent;
        return std::distance(std::sregex_iterator(s.begin(), s.end(), cup), std::sregex_iterator());
    }

    // Whether any local row, without trailing blanks, reads `text` from column `col`.
    bool shownLocally(const std::string& text, int col = 1) {
        for (int r = 1; r <= 25; ++r)
            if (row(r).compare(col - 1, text.size(), text) == 0) return true;
        return false;
    }
};

}  // namespace vellumet::test
