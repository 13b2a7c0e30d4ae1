// A pty pair standing for a serial port: the slave is COM port `port` through
// $VELLUMET_COM<port>, and the test plays the caller's modem on the master.
#pragma once
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vellumet::test {

struct PtyPort {
    explicit PtyPort(int port) : var("VELLUMET_COM" + std::to_string(port)) {
        char path[256];
        EXPECT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
        name = path;
        setenv(var.c_str(), path, 1);
    }
    ~PtyPort() {
        closeMaster();
        closeSlave();
        unsetenv(var.c_str());
    }
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    // The caller hangs up.
    void closeMaster() {
        if (master >= 0) ::close(master);
        master = -1;
    }
    // The test's own hold on the slave, which keeps the master from seeing a hang-up while
    // the door has the slave closed.
    void closeSlave() {
        if (slave >= 0) ::close(slave);
        slave = -1;
    }
    // What the caller's side receives, waiting for `n` bytes until nothing more arrives for
    // `quietMillis`.
    std::string receive(size_t n, int quietMillis = 2000) {
        std::string got;
        char buf[256];
        while (got.size() < n) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, quietMillis) <= 0) break;
            ssize_t k = ::read(master, buf, sizeof buf);
            if (k <= 0) break;
            got.append(buf, static_cast<size_t>(k));
        }
        return got;
    }
    void type(const std::string& bytes) {
        EXPECT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    std::string var, name;
    int master = -1, slave = -1;
};

// The modes the door keeps on a serial line that the BBS set to 2400 bit/s: that speed,
// RTS/CTS, no hang-up when the port is closed, raw input.
inline void expectDoorsLineModes(int fd) {
    termios modes{};
    ASSERT_EQ(tcgetattr(fd, &modes), 0);
    EXPECT_EQ(cfgetospeed(&modes), speed_t(B2400));
    EXPECT_EQ(modes.c_cflag & HUPCL, 0u);
    EXPECT_NE(modes.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(modes.c_lflag & (ICANON | ECHO | ISIG), 0u);
}

}  // namespace vellumet::test
