// The one record of the caller, the connection and the session as the drop file gives them,
// and the number conversions the drop-file formats share.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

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

DoorSession& session();
// Puts the record back to its initial values (resetSession calls it).
void resetDoorSession();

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
// n in decimal, "-" when negative, no blank.
Text plainNumberText(long long n);
// n in decimal with one leading blank when not negative.
Text paddedNumberText(long long n);

}  // namespace vellumet
