// Another program holding the card file's lock while a caller is in the door: a stop
// signal or a cut line ends the session there in order, as at a prompt, and a lock kept for
// ever is a failure after 30 s with the file named, never a door that no longer hears.
#include <fcntl.h>

#include <filesystem>
#include <fstream>

#include "door/cardfile.h"
#include "frame/framefixture.h"
#include "platform/lockwait.h"
#include "platform/signals.h"
#include "support/heldlock.h"

namespace vellumet::test {
namespace {

class LockWaitTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        remoteAnsiCaller();
        whileLocksWait(watchWhileLockWaits);  // as start-up arms it once the session is read
    }
    void TearDown() override { whileLocksWait(nullptr); }

    static std::string fileText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

void saveACard() {
    CardFile file = openCardFileForAppend();
    BusinessCard card;
    card.upperLeft = "Saved";
    appendCard(file, card);
}

void browseACard() {
    CardFile file = openCardFileForRead();
    readCardBlock(file);
}

// A shared lock, which any user who can read the card file may take, keeps a save out; a
// card tool's exclusive one keeps browsing out. Held for ever, each is Permission denied
// after 30 s, the card file named.
TEST_F(LockWaitTest, ACardFileLockHeldForEverIsPermissionDeniedAfterThirtySeconds) {
    saveACard();
    const std::pair<void (*)(), short> steps[] = {{saveACard, F_RDLCK}, {browseACard, F_WRLCK}};
    for (auto [step, held] : steps) {
        SCOPED_TRACE(held == F_RDLCK ? "save" : "browse");
        std::string before = fileText(cardFileName);
        HeldLock other(cardFileName, held);
        ASSERT_TRUE(other.locked());
        int64_t start = fake.clock.nowMillis;
        try {
            step();
            ADD_FAILURE() << "the step went on";
        } catch (const DoorError& e) {
            EXPECT_EQ(e.code, errors::permissionDenied);
            EXPECT_EQ(e.file, std::filesystem::canonical(cardFileName).string());
            EXPECT_NE(e.reason, nullptr);
        }
        EXPECT_GE(elapsedSince(start), lockWaitLimitMillis);
        EXPECT_LE(elapsedSince(start), lockWaitLimitMillis + lockRetryMillis);
        EXPECT_EQ(fileText(cardFileName), before);
    }
}

// While a save waits for the card file, the BBS's SIGHUP or SIGTERM, or the caller hanging
// up, ends the session as a lost carrier does: the notice, the drop file written back, the
// line released, at once.
TEST_F(LockWaitTest, AStopSignalOrACutLineEndsTheSessionWhileASaveWaits) {
    struct Case {
        const char* what;
        void (*raise)(bool);  // null: the line is cut
    } cases[] = {{"SIGHUP", signals::setHangup}, {"SIGTERM", signals::setTerminate}, {"cut line", nullptr}};
    saveACard();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        remoteAnsiCaller();
        frame().ending = false;
        std::ofstream(session().dropFileDiskPath, std::ios::trunc) << "COM1:\r\n";
        std::string before = fileText(cardFileName);
        HeldLock other(cardFileName, F_RDLCK);
        ASSERT_TRUE(other.locked());
        int64_t start = fake.clock.nowMillis;
        if (c.raise != nullptr) {
            fake.waiter.watch = [&](unsigned, bool ended) {
                if (ended && fake.clock.nowMillis >= start + 2000) c.raise(true);
            };
        } else {
            fake.line.carrierDropsAt = start + 2000;
        }
        expectEnd(saveACard);
        fake.waiter.watch = nullptr;
        if (c.raise != nullptr) c.raise(false);
        fake.line.carrierDropsAt = INT64_MAX;
        EXPECT_GE(elapsedSince(start), 2000);
        EXPECT_LE(elapsedSince(start), 2000 + lockRetryMillis);
        EXPECT_TRUE(shownLocally("Carrier lost ... Loading Test BBS", 20));
        EXPECT_FALSE(fake.line.isOpen());
        EXPECT_NE(fileText(session().dropFileDiskPath), "COM1:\r\n") << "the drop file was not written back";
        EXPECT_EQ(fileText(cardFileName), before);
    }
}

}  // namespace
}  // namespace vellumet::test
