// The fixed-layout records of the BBS's binary files (PCBOARD.SYS, USERS.SYS, the users
// file), each described once as a table of fields that both its reader and its writer walk,
// and the in-place record I/O that reads and writes them under a lock on the record alone.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "dropfiles/session.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace vellumet {

using Record = std::vector<uint8_t>;

// The session field a record field stands for.
using SessionField = std::variant<std::monostate, Text DoorSession::*, Int16 DoorSession::*, Int32 DoorSession::*>;

struct BinaryField;

// How one field's bytes stand for its session value, in both directions. A missing
// direction means the encoding is only ever read, or only ever written.
struct Encoding {
    void (*read)(const Record& record, const BinaryField& field);
    void (*write)(Record& record, const BinaryField& field);
};

// Which readers take a field and which writers put it back: the drop-file type as a bit
// (PCBOARD.SYS 1, USERS.SYS 2).
enum FileKinds : uint8_t { noKind = 0, pcboardSysKind = 1, usersSysKind = 2, bothKinds = 3 };

// One row of a record's table. A field whose bytes lie past the end of the record (the
// alias of an older USERS.SYS) is neither read nor written.
struct BinaryField {
    int offset, width;
    const Encoding* encoding;
    SessionField field{};        // what reading fills, and what is written back
    uint8_t readBy = bothKinds;
    uint8_t writtenBy = bothKinds;
    SessionField writtenFrom{};  // written back instead of `field`, when set
};

using FieldTable = std::span<const BinaryField>;

namespace encodings {
extern const Encoding flagText;       // "-1" on, anything else off; written "-1" or " 0"
extern const Encoding text;           // as stored; written left-aligned, cut or blank-padded
extern const Encoding trimmedText;    // leading and trailing blanks removed
extern const Encoding upperText;      // blanks removed, upper-cased
extern const Encoding nulPaddedText;  // zero bytes count as blanks, then blanks removed
extern const Encoding yesFlag;        // "Y": on; anything else off
extern const Encoding yesNoLetter;    // "Y" stays "Y"; anything else reads "N"
extern const Encoding int16;          // little-endian 16 bits; the low 16 bits are written
extern const Encoding kilobytes;      // 16-bit count of kilobytes, held in the session as bytes
extern const Encoding byteValue;      // one byte; a value outside 0 to 255 cannot be written
extern const Encoding digit;          // the numeric value of one character
extern const Encoding expertByte;     // byte 1: "Y", anything else "N"
extern const Encoding dateYymmdd;     // YYMMDD stored, MM-DD-YY in the session
extern const Encoding aliasText;      // NUL-padded, empty when the flag byte before it is "0"
extern const Encoding elapsedMinutes; // 16 bits; written with the sysop's time adjustment
extern const Encoding dayNumber;      // written only: the day number of a YYMMDD date
extern const Encoding timeNow;        // written only: the time of the write-back, "HH:MM "
extern const Encoding byteOne;        // written only: the byte 1
}  // namespace encodings

// The little-endian 16-bit integer at `offset`.
Int16 int16At(const Record& record, int offset);

// Fills the session from the fields of `table` that `kind` reads.
void readFields(FieldTable table, const Record& record, uint8_t kind);
// Puts back into `record` the fields of `table` that `kind` writes; every other byte stays.
void writeFields(FieldTable table, Record& record, uint8_t kind);

// The day number of a date YYMMDD: 36525 days a century from 1900, the day of the month
// and the days before the month in a year of 365 days; a blank date gives 0.
long dayNumberOf(const Text& yymmdd);

// One open file of the step that opened it, closed on every way out of that step. A failed
// call raises the error of its errno.
class OpenFile {
public:
    OpenFile(const Text& path, int flags);
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    off_t size();
    // Waits for an fcntl lock on `length` bytes from `start`, held until the file is closed.
    void lock(short type, off_t start, off_t length);
    // Reads `n` bytes at `at`; the count read is short only at the end of the file.
    size_t readAt(void* buf, size_t n, off_t at);
    // Writes `n` bytes at `at`; returns 0, or the error code with the count written in `done`.
    int writeAt(const void* buf, size_t n, off_t at, size_t& done);

private:
    Files& files_;
    int fd_;
};

// The number of bytes of the file at `path`, or -1 when it cannot be opened for reading.
off_t fileSizeAt(const Text& path);
// Reads record `number` (from 1) of `length` bytes under a shared lock on its bytes. A
// record number below 1 or one past the end of the file is error 63 (bad record number);
// a record the file ends inside is error 62 (input past end).
Record readRecord(const Text& path, size_t length, long number);
// The first `length` bytes of a file of one record; error 62 when the file is shorter.
Record readSoleRecord(const Text& path, size_t length);
// Writes `record` over record `number` in place, under a write lock on its bytes only, never
// truncating or growing the file: a record no longer wholly in the file is error 63. A
// write that fails part-way puts the record's previous bytes back before the error is raised.
void writeRecord(const Text& path, const Record& record, long number);

// Runs one reader's or writer's step with `place` as the location of any failure that
// carries none, as each module's error trap does.
template <class Step>
void atPlace(int place, Step step) {
    try {
        step();
    } catch (DoorError& e) {
        if (e.location == 0) e.location = place;
        throw;
    }
}

}  // namespace vellumet
