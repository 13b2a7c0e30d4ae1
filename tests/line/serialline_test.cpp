#include "line/serialline.h"

#include "support/linereading.h"
#include "support/ptyport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

using namespace vellumet;
using vellumet::test::PtyPort;
using vellumet::test::readFrom;

namespace {

// The serial line of COM port `port` with the settings the door always passes.
LineDescription comPort(int port) {
    return LineDescription{.kind = LineKind::serial, .port = static_cast<int16_t>(port)};
}

}  // namespace

TEST(SerialLine, DeviceNameFromEnvironmentOrTtyS) {
    // COM ports count from 1 and ttyS devices from 0, so port 15 gives /dev/ttyS14. An empty
    // variable counts as unset: port 3 with "" still gives /dev/ttyS2.
    struct Case {
        int port;
        const char* env;
        std::string expected;
    } cases[] = {
        {1, nullptr, "/dev/ttyS0"},
        {15, nullptr, "/dev/ttyS14"},
        {2, "/dev/pts/9", "/dev/pts/9"},
        {3, "", "/dev/ttyS2"},
    };
    for (const Case& c : cases) {
        std::string var = "VELLUMET_COM" + std::to_string(c.port);
        // Both branches override whatever the environment of the test run holds, so a value set
        // there cannot decide a case.
        if (c.env) setenv(var.c_str(), c.env, 1);
        else unsetenv(var.c_str());
        EXPECT_EQ(SerialLine::deviceName(c.port), c.expected) << c.port;
        unsetenv(var.c_str());
    }
}

TEST(SerialLine, OpenFailsForMissingDeviceOrPortOutOfRange) {
    // Port 4 is a valid number whose device is missing, while 0 and 16 are out of range at either
    // end.
    setenv("VELLUMET_COM4", "/nonexistent/vellumet-tty", 1);
    for (int port : {4, 0, 16}) {
        SerialLine line(comPort(port));
        EXPECT_FALSE(line.open()) << port;
        EXPECT_FALSE(line.isOpen()) << port;
    }
    unsetenv("VELLUMET_COM4");
}

TEST(SerialLine, BytesBothWaysUnchangedAndCarrierPresent) {
    PtyPort pty(3);
    SerialLine line(comPort(3));
    ASSERT_TRUE(line.open());
    EXPECT_FALSE(line.carrierLost());

    // A terminal in cooked mode would change the CR and LF, and 0x80 and 0xFF get through only on
    // an eight-bit path.
    const std::string eightBit = std::string("A\r\n\x80\xff\x1b[0m*", 9);
    ASSERT_TRUE(test::sendNow(line, eightBit));
    EXPECT_EQ(pty.receive(eightBit.size()), eightBit);

    ASSERT_EQ(::write(pty.master, eightBit.data(), eightBit.size()), ssize_t(eightBit.size()));
    EXPECT_EQ(readFrom(line, eightBit.size()), eightBit);
    // Here -1 means no more than that no byte is waiting; the carrier check after it tells this
    // apart from a hang-up.
    EXPECT_EQ(line.readByte(), -1);
    EXPECT_FALSE(line.carrierLost());
}

TEST(SerialLine, KeepsTheSpeedClearsHupclAndUsesRtsCts) {
    PtyPort pty(6);
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    cfsetspeed(&before, B2400);
    // Set beforehand so that open() has something to clear; otherwise the check below could pass
    // without the line doing anything.
    before.c_cflag |= HUPCL;
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &before), 0);

    SerialLine line(comPort(6));
    ASSERT_TRUE(line.open());
    test::expectDoorsLineModes(pty.slave);
    termios after{};

    line.close();
    // Read after close(), so a line that put HUPCL or another speed back on closing would fail as
    // well.
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_EQ(after.c_cflag & HUPCL, 0u) << "closing must not hang up the modem";
    EXPECT_EQ(cfgetospeed(&after), speed_t(B2400));
}

// A speed of 0 keeps the BBS's; a rate serial ports run at is set; any other is ignored.
// Flow mode 3 is RTS/CTS, any other mode turns hardware flow control off.
TEST(SerialLine, SpeedAndFlowModeOfTheLine) {
    struct Case {
        int32_t speed;
        int16_t flowMode;
        speed_t expectedSpeed;
        bool rtsCts;
    } cases[] = {
        {0, 3, B2400, true},
        {9600, 3, B9600, true},
        {38400, 0, B38400, false},
        {12345, 3, B2400, true},
    };
    for (const Case& c : cases) {
        PtyPort pty(7);
        termios before{};
        ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
        cfsetspeed(&before, B2400);
        ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &before), 0);

        LineDescription lineDescription = comPort(7);
        lineDescription.speed = c.speed;
        lineDescription.flowMode = c.flowMode;
        SerialLine line(lineDescription);
        ASSERT_TRUE(line.open());
        termios after{};
        ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
        EXPECT_EQ(cfgetospeed(&after), c.expectedSpeed) << c.speed;
        EXPECT_EQ((after.c_cflag & CRTSCTS) != 0, c.rtsCts) << c.flowMode;
    }
}

// Keys the caller types while the idle refresh has the port closed are neither echoed to
// the caller nor changed, and reach the door once the port is open again.
TEST(SerialLine, TheClosedPortKeepsTheDoorsModes) {
    PtyPort pty(8);
    termios cooked{};
    ASSERT_EQ(tcgetattr(pty.slave, &cooked), 0);
    // Starts from the modes that would do the damage: if close() gave them back, "ok\r" would be
    // echoed to the master and its CR would reach the door as LF.
    cooked.c_lflag |= ICANON | ECHO;
    cooked.c_iflag |= ICRNL;
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &cooked), 0);
    SerialLine line(comPort(8));
    ASSERT_TRUE(line.open());
    line.close();
    pty.type("ok\r");
    EXPECT_EQ(pty.receive(1, 100), "") << "echoed while the port was closed";
    ASSERT_TRUE(line.open());
    // The bytes were typed before this second open, so opening must not flush the input queue.
    EXPECT_EQ(readFrom(line, 3), "ok\r");
}

TEST(SerialLine, CarrierLostOnceTheOtherEndCloses) {
    // Found by asking the carrier first, by reading first, and by sending first.
    for (int firstStep : {0, 1, 2}) {
        PtyPort pty(5);
        SerialLine line(comPort(5));
        ASSERT_TRUE(line.open());
        pty.closeSlave();
        pty.closeMaster();
        // With 0 neither branch runs and carrierLost() has to find the hang-up by itself; with 1
        // and 2 a read or a send meets it first.
        if (firstStep == 1) {
            EXPECT_EQ(line.readByte(), -1);
        }
        if (firstStep == 2) {
            EXPECT_FALSE(test::sendNow(line, "bye"));
        }
        EXPECT_TRUE(line.carrierLost()) << firstStep;
        EXPECT_FALSE(test::sendNow(line, "x")) << firstStep;
    }
}

TEST(SerialLine, ClosedLineReportsNoLossAndSendsNothing) {
    SerialLine line(comPort(1));
    EXPECT_FALSE(line.carrierLost());
    // A line that was never opened swallows the bytes and reports success, unlike one whose
    // carrier is lost, so true is no proof of delivery.
    EXPECT_TRUE(test::sendNow(line, "ignored"));
    EXPECT_EQ(line.readByte(), -1);
    EXPECT_EQ(line.pollFd(), -1);
}

// A pty whose descriptor has failed is never opened again by its path: the pty number goes to
// the next pty opened on the machine, another caller's. Here the caller hangs up and the
// path now leads to another pty: the refresh fails, the carrier is lost, and nothing the door
// sends reaches the other caller.
TEST(SerialLine, TheRefreshNeverReopensAPty) {
    PtyPort first(9);
    SerialLine line(comPort(9));
    ASSERT_TRUE(line.open());
    first.closeSlave();
    first.closeMaster();
    PtyPort other(9);  // the path of COM9 now names another caller's pty
    EXPECT_FALSE(line.refreshSettings());
    EXPECT_TRUE(line.carrierLost());
    EXPECT_FALSE(test::sendNow(line, "Card entry for Ann"));
    EXPECT_EQ(other.receive(1, 100), "");
}

// A serial device opened again by its path is kept only when it is the device that was open
// (a USB adapter back under its name, not another under it).
TEST(SerialLine, AReopenedDeviceIsKeptOnlyWhenItIsTheSameDevice) {
    PtyPort pty(10);
    struct Case {
        const char* before;
        const char* reopened;
        bool kept;
    } cases[] = {
        {"/dev/null", "/dev/null", true},
        {"/dev/null", "/dev/zero", false},
        {pty.name.c_str(), pty.name.c_str(), false},  // a pty, never
    };
    for (const Case& c : cases) {
        int before = ::open(c.before, O_RDWR | O_NOCTTY | O_CLOEXEC);
        int reopened = ::open(c.reopened, O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(before, 0);
        ASSERT_GE(reopened, 0);
        EXPECT_EQ(mayCarryOnAs(deviceOf(before), reopened), c.kept) << c.before << " as " << c.reopened;
        ::close(before);
        ::close(reopened);
    }
}
