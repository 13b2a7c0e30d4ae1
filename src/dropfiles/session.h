// The one record of the caller, the connection and the session, with the frame's working
// fields beside it, and the number and time conversions the drop-file formats share.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "line/charset.h"
#include "line/linespec.h"
#include "line/transferframes.h"
#include "platform/commandline.h"
#include "platform/vocabulary.h"

namespace vellumet {

struct DoorSession {
    // Door identity and configuration.
    Text programName, programVersion;
    Text dropFilePath;       // upper-cased, placeholders expanded (what readers match on)
    Text dropFileOpenPath;   // the same path as typed (case kept), which is looked up on disk
    Text dropFileDiskPath;   // the file the reader actually opened: the one written back
    Int16 dropFileType = 0;
    Text bbsName, sysopFirst, sysopLast, sysopFullName;

    // Caller identity and statistics.
    Text userName, firstName, lastName, userAlias, userCity, userPassword;
    Text homePhone, dataPhone, birthDate;
    Int32 securityLevel = 0;
    Int16 userRecordNumber = 0, timesOn = 0;
    Text lastCallDate, expertMode, defaultProtocol;
    Int16 pageLength = 0;
    Int32 uploadCount = 0, downloadCount = 0;
    Text lastScanDate, userComment, expirationDate;
    Int16 elapsedToday = 0;
    Int32 filesToday = 0, dailyFileLimit = 0, downloadKToday = 0, dailyDownloadLimitK = 0;
    Int32 downloadBytesAllowed = 0, totalKUploaded = 0, totalKDownloaded = 0, messagesLeft = 0;
    Int16 doorsOpened = 0, timeCredits = 0, defaultColor = 0;
    Text conferencesJoined, conferenceNumber, languageExt;

    // Connection.
    Text callerBaud, portBaud, comPortName;
    Int16 comPort = 0;
    LineSpec callerLine;  // the kind of line the caller is on, as start-up chose it
    Int16 localMode = 0;  // 1: nobody on the line
    Int16 errorCorrecting = 0;
    Text connectType;
    Int16 nodeNumber = 0, dataBits = 0;
    Text doorSysLine2;
    // DOOR32.SYS lines 1 and 2: how the BBS says the caller is connected (0 local, 1 serial,
    // 2 telnet) and the descriptor it names; the choice of the caller's line reads them.
    Int16 door32CommType = 0;
    Int32 door32Descriptor = -1;

    // Terminal and local display.
    Int16 ansiOn = 0, colorOn = 0;
    Text graphicsMode;
    Int16 localDisplayOn = 0, printerOn = 0, pageBell = 0, callerAlarm = 0;
    Text sysopNextFlag, nodeChatStatus, ansiInNonGraphics;

    // Time accounting.
    Int16 minutesLeftAtEntry = 0;
    Text logonTime;
    Int16 logonMinute = 0, doorStartMinute = 0, nowMinute = 0, minutesInDoor = 0;
    Int16 minutesUsed = 0, minutesLeft = 0, sysopTimeAdjust = 0, minutesAllowed = 0;
    Text secondsLeftText, eventTime, lastCallTime, logonTimeText;

    // BBS files and values.
    Text pcboardDatPath, usersFilePath;
    Int16 usersSysVersion = 0;
    Text mainDirPath, genDirPath, dropBbsName, dropSysopFirst, dropSysopLast, dropSysopName;
    std::vector<uint8_t> pcboardSysRecord, usersFileRecord, usersSysRecord;

    // Lines kept only to be written back where they were read. Their names are the door's
    // own, kept from the first format that gave each; several serve more than one format,
    // so each says every line it holds.
    Text callInfoLine10;  // CALLINFO.BBS 10, USERINFO.DAT 7
    Int32 callInfoLine16 = 0;  // CALLINFO.BBS 16
    Text callInfoDateText;  // CALLINFO.BBS 18
    Text callInfoLine24, callInfoLine28, callInfoLine32, callInfoLine34;  // CALLINFO.BBS 24, 28, 32, 34
    Text callInfoLine27;  // CALLINFO.BBS 27, USERINFO.DAT 3
    Text callInfoLine36;  // CALLINFO.BBS 36, USERINFO.DAT 14
    Text dorInfoRateLine;  // DORINFO 5
    Text doorSysLine40;  // DOOR.SYS 40, DORINFO 6
    Text dorInfoLine13;  // DORINFO 13, SFDOORS.DAT 33 (each written only when not empty)
    Int32 sfLine8 = 0, sfLine15 = 0, sfLine16 = 0, sfLine25 = 0;  // SFDOORS.DAT, by number
    Text sfLine9, sfLine10, sfLine17, sfLine18, sfLine19, sfLine20, sfLine22, sfLine23;
    Text triBbsLine15;  // TRIBBS.SYS 15
    Text userInfoLine9, userInfoLine12, userInfoLine16;  // USERINFO.DAT, by number
    Int16 userInfoLine10 = 0, userInfoLine11 = 0, userInfoLine13 = 0;
    Int32 userInfoLine17 = 0, userInfoLine18 = 0;
};

// The frame's working fields, alive for the whole session beside the record.
struct FrameFields {
    CommandLine commandLine;  // parsed once from argv by main (or set by a test)
    Text inputResult;
    Int32 lastKeyTime = 0;  // seconds of the day of the last keystroke
    Int16 keyCode = 0;
    Int16 inChat = 0, suppressNewline = 0;
    Int16 useFossil = 0, irqNumber = 0;
    Int16 keyboardTimeoutSecs = 0;
    Int16 cursorRow = 1, cursorCol = 1;
    Int16 literalOnce = 0;
    Int16 statusPage = 0;
    void (*carrierLostReport)() = nullptr;  // the armed carrier-loss report; null: disarmed
    bool carrierEventPending = false;       // a send found the carrier gone while it was armed
    bool ending = false;             // endDoor or the error trap has begun
    bool afterCallerCr = false;      // the caller's last byte was CR: a NUL or LF after it goes
    TransferFrameFilter callerFrames;  // tells a transfer program's frames from the caller's keys
    Text callerKeys;                 // the caller's bytes that passed it, not handed out yet
    bool cardDamageLogged = false;   // this session has logged a damaged card file
    Charset callerCharset = Charset::cp437;  // what the caller's terminal speaks
    bool charsetDecided = false;     // the switches or the terminal's answer have said which
    // The idle port refresh done last: the key time its idle stretch began at, and which window.
    Int32 portRefreshedAfterKey = -1;
    int portRefreshedWindow = -1;
    int exitStatus = 0;              // what the program ends with (exitStatus::orderly unless it failed)
    Text failureLine;                // the failure, repeated on standard error once the terminal is back
    // The session clock: its reading (ms past midnight) at a monotonic moment; -1 until
    // start-up starts it.
    int64_t sessionClockStartOfDayMillis = -1;
    int64_t sessionClockStartMonotonic = 0;
};

DoorSession& session();
FrameFields& frame();
// Puts both back to their initial values (for tests, and once at start).
void resetSession();

// Records how the program failed: the exit status it ends with, and the line that
// main writes on standard error once the terminal is restored ("vellumet: " and `text`),
// unless standard error is the caller's line.
void noteFailure(int status, const Text& text);
// True when standard error leads to the caller rather than to the sysop.
bool stderrIsCallersLine();

// The numeric value of a text: blanks ignored, reading stops at the first character that
// cannot continue the number, no number gives 0.
double numberOf(const Text& text);
// numberOf rounded into a 16-bit or 32-bit field; a value that does not fit is error 6.
Int16 int16Of(const Text& text);
Int32 int32Of(const Text& text);
// A computed value stored in a 16-bit field; one that does not fit is error 6.
Int16 fit16(long long value);
Int32 fit32(long long value);
// Minutes past midnight of a time text HH:MM.
Int16 clockMinutesOf(const Text& hhmm);
// Starts the session clock at the wall-clock time of now. Every time rule (inactivity,
// prompt time-outs, minutes in the door) reads the session clock, which then advances with
// the monotonic clock, so a step of the wall clock (NTP, the change to or from summer
// time) neither ends a session nor takes minutes; what is shown or written back reads the
// wall clock. Until it is started the session clock reads the wall clock.
void startSessionClock();
// Milliseconds past midnight on the session clock.
int64_t sessionMillisOfDay();
// Minutes past midnight now, on the session clock.
Int16 clockMinutesNow();
// Seconds past midnight now (hours x 3600 + minutes x 60 + seconds), on the session clock.
Int32 secondsOfDay();

// Times of day wrap at midnight; a difference that would go negative counts on into the
// next day.
constexpr Int32 secondsPerDay = 86400;
constexpr int minutesPerDay = 1440;
// Seconds from `start` to `now`, both seconds past midnight.
Int32 secondsSince(Int32 start, Int32 now);
// Minutes from `start` to `now`, both minutes past midnight.
int minutesSince(int start, int now);
// The second of the day `seconds` after the second of the day `start`.
Int32 secondOfDayAfter(Int32 start, Int32 seconds);
// n in decimal, "-" when negative, no blank.
Text plainNumberText(long long n);
// n in decimal with one leading blank when not negative.
Text paddedNumberText(long long n);

}  // namespace vellumet
