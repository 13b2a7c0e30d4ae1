#include "screen/statusline.h"

#include <cstdio>

#include "console/console.h"
#include "console/screenmodel.h"
#include "dropfiles/dropkinds.h"
#include "dropfiles/session.h"
#include "platform/platform.h"
#include "platform/sessionclock.h"
#include "platform/textutil.h"
#include "screen/display.h"
#include "serial/serial.h"

namespace vellumet {

namespace {

constexpr uint8_t barAttr = 0x70;    // black on light grey
constexpr uint8_t nodeAttr = 0x4E;   // yellow on red
constexpr uint8_t blinkBarAttr = 0xF0;

ScreenModel& local() { return platform().console->screen(); }

void put(int row, int col, const Text& text, uint8_t attr = barAttr) { local().putText(row, col, text, attr); }

Text rightAligned(long long n, size_t width) {
    Text digits = std::to_string(n);
    return digits.size() >= width ? digits : Text(width - digits.size(), ' ') + digits;
}

// Minutes above 999 take four columns from 70, others three from 71: both end in 73.
void putMinutes(int row, long long minutes) {
    if (minutes > 999)
        put(row, 70, rightAligned(minutes, 4));
    else
        put(row, 71, rightAligned(minutes, 3));
}

Text clockNowText() {
    LocalTime t = platform().clock->localTime();
    screenState().statusClockSecond = t.second;
    return clockText(t.hour, t.minute);
}

Text timesOnText(long long n) {
    auto grouped = [](long long v, size_t width) {
        Text digits = std::to_string(v);
        digits.insert(digits.size() - 3, ",");
        return digits.size() >= width ? digits : Text(width - digits.size(), ' ') + digits;
    };
    if (n > 9999) return grouped(n, 6);
    if (n >= 1000) return grouped(n, 5);
    if (n >= 100) return rightAligned(n, 3);
    if (n >= 10) return rightAligned(n, 2);
    return " " + std::to_string(n) + " ";
}

// Blanks both rows and writes the node number, the start of either page.
int beginBar() {
    ScreenModel& s = local();
    s.cursorVisible = false;
    s.clearRows(24, 25, barAttr);
    DoorSession& d = session();
    Text node = std::to_string(d.nodeNumber);
    if (d.nodeNumber < 10) node += ' ';
    put(24, 1, node, nodeAttr);
    return 1 + static_cast<int>(node.size());
}

// The bar is drawn without moving the cursor, which goes back to the tracked place.
void finishBar() {
    ScreenModel& s = local();
    s.textAttr = 0x0F;
    s.returnCursor(screenState().cursorRow, screenState().cursorCol);
    s.cursorVisible = true;
}

}  // namespace

// Charges the caller for the minutes spent in the door only.
void accountTime() {
    DoorSession& d = session();
    int now = d.doorStartMinute + minutesSince(d.doorStartMinute, clockMinutesNow());
    d.nowMinute = static_cast<Int16>(now);
    d.minutesInDoor = fit16(now - d.doorStartMinute);
    int used = minutesSince(d.logonMinute, now);
    d.minutesUsed = fit16(used);
    long long left = static_cast<long long>(d.minutesLeftAtEntry) - d.sysopTimeAdjust - d.minutesInDoor;
    d.minutesLeft = fit16(left < 1 ? 0 : left);
}

// Brings the time fields up to date and draws the user-data page on rows 24 and 25.
void statusLine() {
    accountTime();
    DoorSession& d = session();
    if (d.localDisplayOn != flagOn) return;
    screenState().statusPage = 0;
    int col = beginBar();
    Text who = "(" + d.callerBaud + (d.localMode == 0 && d.errorCorrecting != 0 ? "E" : "") + ") " + d.userName;
    put(24, col, who);
    int afterName = col + static_cast<int>(who.size());
    Text program = d.programName + d.programVersion;
    int programCol = (79 - static_cast<int>(program.size())) / 2;
    if (afterName > programCol) programCol = afterName + 2;
    put(24, programCol, program);
    putMinutes(24, d.minutesUsed);
    if (carriesNextFlag(d)) put(24, 74, d.sysopNextFlag.substr(0, 1), blinkBarAttr);
    put(24, 75, d.logonTime.substr(0, 5));
    put(25, 1, d.ansiOn == flagOn ? "G" : "A");
    // Beside it, "U" for a caller whose terminal is sent UTF-8.
    if (lineState().callerCharset == Charset::utf8) put(25, 2, "U");
    put(25, 3, "(" + d.lastCallDate + ")  ");
    put(25, 15, "Sec(0)=" + std::to_string(d.securityLevel));
    put(25, 27, "Times On=" + timesOnText(d.timesOn) + "  Up:Dn=" + std::to_string(d.uploadCount) + ":" +
                    std::to_string(d.downloadCount));
    put(25, 60, "HOME=Help");
    putMinutes(25, d.minutesLeft);
    put(25, 75, clockNowText());
    finishBar();
}

// Switches the status rows between the user-data page and the sysop's key help.
void statusHelp() {
    DoorSession& d = session();
    ScreenState& f = screenState();
    if (f.statusPage == 1) {
        f.statusPage = 0;
        if (d.localDisplayOn == flagOn) statusLine();
        return;
    }
    f.statusPage = 1;
    if (d.localDisplayOn != flagOn) return;
    int col = beginBar();
    if (carriesNextFlag(d))
        put(24, col,
            "ALT-N = NEXT   ALT-X = DOS    \x18 = Time+   \x19 = Time-   \x1A = Level+   \x1B = Level-");
    else
        put(24, col, " \x18 = Add Time     \x19 = Subtract Time     \x1A = Add Level     \x1B = Subtract Level ");
    put(25, 1, "  F3=Print[ ]  F4=Page[ ]  F5=Shell  F7=Alarm[ ]  F8=Dump  F9=Display  F10=Chat");
    put(25, 12, d.printerOn == flagOn ? "Y" : "N");
    put(25, 24, d.pageBell == flagOn ? "Y" : "N");
    put(25, 47, d.callerAlarm == flagOn ? "Y" : "N");
    finishBar();
}

}  // namespace vellumet
