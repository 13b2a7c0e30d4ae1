#include "platform/posixprocesses.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace vellumet;

TEST(PosixProcessRunner, ExitStatusOfTheProgram) {
    struct Case {
        std::vector<std::string> argv;
        int expected;
    } cases[] = {
        {{"true"}, 0},
        {{"/bin/false"}, 1},
        {{"vellumet-no-such-program"}, 127},
        {{"/nonexistent/program"}, 127},
    };
    PosixProcessRunner runner;
    for (const Case& c : cases) EXPECT_EQ(runner.run(c.argv, -1), c.expected) << c.argv[0];
    EXPECT_EQ(runner.run({}, -1), -1);
}

TEST(PosixProcessRunner, ChildUsesTheGivenDescriptorAsItsStdio) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    PosixProcessRunner runner;
    EXPECT_EQ(runner.run({"echo", "hi", "there"}, fds[1]), 0);
    EXPECT_NE(fcntl(fds[1], F_GETFL) & O_NONBLOCK, 0) << "the door's mode is given back";
    ::close(fds[1]);
    char buf[64];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    ::close(fds[0]);
    EXPECT_EQ(std::string(buf, n > 0 ? size_t(n) : 0), "hi there\n");
}

TEST(PosixProcessRunner, OnPathFindsExecutables) {
    struct Case {
        std::string name;
        bool expected;
    } cases[] = {
        {"sh", true},
        {"/bin/sh", true},
        {"vellumet-no-such-program", false},
        {"/etc/passwd", false},
        {"", false},
    };
    PosixProcessRunner runner;
    for (const Case& c : cases) EXPECT_EQ(runner.onPath(c.name), c.expected) << c.name;
}
