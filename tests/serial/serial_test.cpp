// The serial layer over the fake line: the line start-up chose, completed with the
// settings of each serialInit call, and the two ways a failed open ends.
#include <gtest/gtest.h>

#include "dropfiles/session.h"
#include "platform/errors.h"
#include "support/fakes.h"
#include "serial/serial.h"

namespace vellumet {
namespace {

class SerialTest : public ::testing::Test {
protected:
    FakePlatform fake;
    void SetUp() override {
        lineState().callerLine = LineDescription{.kind = LineKind::serial, .port = 1, .fossil = true};
    }
};

TEST_F(SerialTest, InitOpensTheChosenLineWithTheCallsSettings) {
    Int16 status = 0;
    serialInit({.comPort = 2, .speed = 9600}, status);
    EXPECT_EQ(status, fossilSignature);
    ASSERT_EQ(fake.lineMaker.made.size(), 1u);
    EXPECT_EQ(fake.lineMaker.made[0],
              (LineDescription{.kind = LineKind::serial, .port = 2, .fossil = false, .speed = 9600, .flowMode = 3}));
    EXPECT_EQ(platform().line, &fake.line);
    EXPECT_TRUE(fake.line.isOpen());

    serialSendText("hello");
    EXPECT_EQ(fake.line.sent, "hello");
    serialClose();
    EXPECT_EQ(platform().line, nullptr);
    EXPECT_EQ(fake.line.closedAt.size(), 1u);
}

// Port 0 opens nothing: sends vanish, nothing is read, the carrier is never lost.
TEST_F(SerialTest, PortZeroOpensNothing) {
    Int16 status = 0;
    serialInit({.comPort = 0, .backEnd = 1}, status);
    EXPECT_EQ(status, fossilSignature);
    EXPECT_TRUE(fake.lineMaker.made.empty());
    EXPECT_EQ(platform().line, nullptr);
    serialSendText("nobody hears this");
    EXPECT_EQ(fake.line.sent, "");
    EXPECT_EQ(serialReadByte(), noByte);
    EXPECT_EQ(serialCarrierLost(), 0);
    EXPECT_FALSE(lineState().carrierEventPending);
}

// With the FOSSIL behaviour a failed open only answers without the signature; a port
// driven directly that cannot be opened is "Device unavailable".
TEST_F(SerialTest, AFailedOpenAnswersOrThrowsByBackEnd) {
    fake.line.canOpen = false;
    Int16 status = 0;
    serialInit({.comPort = 1, .backEnd = 1}, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(platform().line, nullptr);
    try {
        serialInit({.comPort = 1}, status);
        ADD_FAILURE() << "no error raised";
    } catch (const DoorError& e) {
        EXPECT_EQ(e.code, errors::deviceUnavailable);
    }
    EXPECT_EQ(platform().line, nullptr);
}

int reports = 0;
void countReport() { ++reports; }

// A send that meets a dead line stops, and the armed report runs once, when the output
// step delivers it; unarmed, the loss is left to the input loop's carrier test.
TEST_F(SerialTest, ASendToADeadLineRaisesTheArmedReportOnce) {
    for (bool armed : {false, true}) {
        reports = 0;
        Int16 status = 0;
        serialInit({.comPort = 1, .backEnd = 1}, status);
        fake.line.sent.clear();
        carrierLostEvent(armed ? countReport : nullptr);
        fake.line.carrierDropsAt = fake.clock.nowMillis;
        serialSendText("lost");
        serialSendText("and this");
        EXPECT_EQ(fake.line.sent, "");
        EXPECT_EQ(reports, 0) << "never inside the step that sent";
        deliverCarrierLostEvent();
        deliverCarrierLostEvent();
        EXPECT_EQ(reports, armed ? 1 : 0);
        EXPECT_EQ(serialCarrierLost(), 1);
        fake.line.carrierDropsAt = INT64_MAX;
    }
}

}  // namespace
}  // namespace vellumet
