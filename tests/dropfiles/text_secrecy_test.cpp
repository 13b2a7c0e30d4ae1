// The caller's password is written back exactly as read and goes nowhere else: not to
// either screen, not to the error log, not to any other file. And a write-back that fails
// ends through the error trap with the old drop file whole.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dropfiles/textdropfixture.h"
#include "frame/hgrove.h"
#include "screen/statusline.h"
#include "serial/serial.h"
#include "support/callerline.h"

using namespace vellumet;
using namespace vellumet::test;

namespace {

const std::string password = "Sw0rdf1sh";

struct Kind {
    const char* fixture;
    const char* name;
    void (*read)();
};

const Kind kindsWithPasswords[] = {
    {"lf52", "door.sys", readDoorSys},
    {"callinfo36", "callinfo.bbs", readCallInfo},
    {"sfdoors", "SFDOORS.DAT", readSfDoors},
    {"tribbs", "TRIBBS.SYS", readTriBbs},
};

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::string wholeScreen(const ScreenModel& screen) {
    std::string all;
    for (int r = 1; r <= 25; ++r) all += screen.rowText(r) + "\n";
    return all;
}

void endWithFarewell() { endDoor("Y"); }

}  // namespace

class TextSecrecyTest : public TextDropTest {
protected:
    // Reads the kind, shows both status pages, and ends the session with its farewell.
    void runSession(const Kind& k) {
        freshFixture(k.fixture);
        configure(upperCased(k.name));
        k.read();
        DoorSession& s = session();
        s.programName = "Vellumet";
        s.localMode = 0;
        s.ansiOn = flagOn;
        openCallerOnCom1();
        s.doorStartMinute = clockMinutesNow();
        statusLine();
        statusHelp();
        statusHelp();
        EXPECT_EQ(runDoor(endWithFarewell), 0);
    }
};

TEST_F(TextSecrecyTest, ThePasswordGoesBackIntoTheDropFileAndNowhereElse) {
    for (const Kind& k : kindsWithPasswords) {
        SCOPED_TRACE(k.fixture);
        fake.line.sent.clear();
        runSession(k);
        EXPECT_NE(fake.line.sent.find("Thank you for using"), std::string::npos);
        EXPECT_EQ(occurrences(fake.line.sent, password), 0u);
        EXPECT_EQ(occurrences(wholeScreen(fake.console.screen()), password), 0u);
        for (const auto& e : fs::directory_iterator(dir.path())) {
            std::string name = e.path().filename().string();
            EXPECT_EQ(occurrences(fileBytes(e.path()), password), name == k.name ? 1u : 0u) << name;
        }
    }
}

// The drop file is read-only to the door: the error trap logs the writer's place, the old
// file stays as it was, and neither the log nor the screen holds the password.
TEST_F(TextSecrecyTest, AWriteBackRefusedEndsThroughTheErrorTrapWithTheFileWhole) {
    copyFixture("lf52");
    ::chmod(dir.path().c_str(), 0777);
    ::chmod(here("door.sys").c_str(), 0444);
    std::string before = fileBytes(here("door.sys"));
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
        configure("DOOR.SYS");
        readDoorSys();
        session().localMode = 0;
        int code = runDoor(endWithFarewell);
        bool shown = wholeScreen(fake.console.screen()).find(password) != std::string::npos;
        _exit(shown ? 101 : code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 100);
    EXPECT_NE(WEXITSTATUS(status), 101);
    EXPECT_EQ(fileBytes(here("door.sys")), before);
    std::string log = fileBytes(here("HGROVE.ERR"));
    EXPECT_EQ(log.rfind("HallGrove: ERROR #  70  in Line 31  ON ", 0), 0u) << log;
    EXPECT_EQ(occurrences(log, password), 0u);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"HGROVE.ERR", "door.sys"}));
}

// A drop file whose lines end past the disk's room: the old file stays, the disk-full
// error is logged at the writer's place.
TEST_F(TextSecrecyTest, AFullDiskAtWriteBackLeavesTheOldFile) {
    copyFixture("tribbs");
    configure("TRIBBS.SYS");
    readTriBbs();
    std::string before = fileBytes(here("TRIBBS.SYS"));
    fake.files.writeBudget = 20;
    try {
        writeBackDropFile();
        ADD_FAILURE() << "no failure";
    } catch (const DoorError& e) {
        EXPECT_EQ(e.code, errors::diskFull);
        EXPECT_EQ(e.location, writePlaceOf(dropTypes::triBbs));
    }
    EXPECT_EQ(fileBytes(here("TRIBBS.SYS")), before);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"TRIBBS.SYS"});
}
