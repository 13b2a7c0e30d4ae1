#include "dropfiles/binaryrecord.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/openfiles.h"
#include "platform/platform.h"
#include "platform/textutil.h"

namespace vellumet {

namespace {

// ---- Session fields, whatever their type.

const SessionField& sourceOf(const BinaryField& f) {
    return std::holds_alternative<std::monostate>(f.writtenFrom) ? f.field : f.writtenFrom;
}

Text& textIn(const SessionField& field) { return session().*std::get<Text DoorSession::*>(field); }

long long valueIn(const SessionField& field) {
    if (auto* m = std::get_if<Int16 DoorSession::*>(&field)) return session().**m;
    return session().*std::get<Int32 DoorSession::*>(field);
}

// Every field that is read into a number holds a value its session field can take.
void setValue(const SessionField& field, long long value) {
    if (auto* m = std::get_if<Int16 DoorSession::*>(&field))
        session().**m = static_cast<Int16>(value);
    else
        session().*std::get<Int32 DoorSession::*>(field) = static_cast<Int32>(value);
}

// ---- Bytes of a record.

Text bytesOf(const Record& r, const BinaryField& f) {
    return Text(r.begin() + f.offset, r.begin() + f.offset + f.width);
}

// Left-aligned in the field, cut to its width or padded with blanks.
void putText(Record& r, const BinaryField& f, const Text& text) {
    for (int i = 0; i < f.width; ++i)
        r[static_cast<size_t>(f.offset + i)] =
            static_cast<uint8_t>(static_cast<size_t>(i) < text.size() ? text[static_cast<size_t>(i)] : ' ');
}

// The low 16 bits of the value, two's complement, low byte first.
void putInt16(Record& r, int offset, long long value) {
    auto bits = static_cast<uint16_t>(value);
    r[static_cast<size_t>(offset)] = static_cast<uint8_t>(bits & 0xFF);
    r[static_cast<size_t>(offset) + 1] = static_cast<uint8_t>(bits >> 8);
}

// A part of a text that may be shorter than the part asked for, as a BASIC MID$ gives it.
Text partOf(const Text& text, size_t from, size_t length) {
    return from < text.size() ? text.substr(from, length) : Text{};
}

bool isSessionDate(const Text& date) { return date.size() == 8 && date[2] == '-' && date[5] == '-'; }

// ---- Each encoding's two directions.

void readFlagText(const Record& r, const BinaryField& f) { setValue(f.field, bytesOf(r, f) == "-1" ? flagOn : flagOff); }
void writeFlagText(Record& r, const BinaryField& f) {
    putText(r, f, paddedNumberText(valueIn(sourceOf(f)) == flagOn ? -1 : 0));
}

void readText(const Record& r, const BinaryField& f) { textIn(f.field) = bytesOf(r, f); }
void writeText(Record& r, const BinaryField& f) { putText(r, f, textIn(sourceOf(f))); }

void readTrimmed(const Record& r, const BinaryField& f) { textIn(f.field) = trimmed(bytesOf(r, f)); }
void writeTrimmed(Record& r, const BinaryField& f) { putText(r, f, trimmed(textIn(sourceOf(f)))); }

void readUpper(const Record& r, const BinaryField& f) {
    textIn(f.field) = upperCased(trimmed(bytesOf(r, f)));
}

Text nulPadded(const Record& r, const BinaryField& f) {
    Text t = bytesOf(r, f);
    for (char& c : t)
        if (c == '\0') c = ' ';
    return trimmed(t);
}
void readNulPadded(const Record& r, const BinaryField& f) { textIn(f.field) = nulPadded(r, f); }

void readYesFlag(const Record& r, const BinaryField& f) { setValue(f.field, bytesOf(r, f) == "Y" ? flagOn : flagOff); }
void readYesNo(const Record& r, const BinaryField& f) { textIn(f.field) = bytesOf(r, f) == "Y" ? "Y" : "N"; }

void readInt16(const Record& r, const BinaryField& f) { setValue(f.field, int16At(r, f.offset)); }
void writeInt16(Record& r, const BinaryField& f) { putInt16(r, f.offset, valueIn(sourceOf(f))); }

void readKilobytes(const Record& r, const BinaryField& f) { setValue(f.field, int16At(r, f.offset) * 1024); }
void writeKilobytes(Record& r, const BinaryField& f) { putInt16(r, f.offset, valueIn(sourceOf(f)) / 1024); }

void readByte(const Record& r, const BinaryField& f) { setValue(f.field, r[static_cast<size_t>(f.offset)]); }
void writeByte(Record& r, const BinaryField& f) {
    long long v = valueIn(sourceOf(f));
    if (v < 0 || v > 255) throw DoorError{errors::illegalFunctionCall};
    r[static_cast<size_t>(f.offset)] = static_cast<uint8_t>(v);
}

void readDigit(const Record& r, const BinaryField& f) { setValue(f.field, int16Of(bytesOf(r, f))); }

void readExpert(const Record& r, const BinaryField& f) { textIn(f.field) = r[static_cast<size_t>(f.offset)] == 1 ? "Y" : "N"; }

// YYMMDD becomes MM-DD-YY; a shorter date gives shorter parts, as the BBS's own reader does.
void readDate(const Record& r, const BinaryField& f) {
    Text d = trimmed(bytesOf(r, f));
    textIn(f.field) = partOf(d, 2, 2) + "-" + partOf(d, 4, 2) + "-" + partOf(d, 0, 2);
}
// MM-DD-YY goes back as YYMMDD. A date that was blank or cut short when it was read has no
// such form, and rearranging it would write dashes into the record: its bytes stay as read.
void writeDate(Record& r, const BinaryField& f) {
    const Text& d = textIn(sourceOf(f));
    if (isSessionDate(d)) putText(r, f, d.substr(6, 2) + d.substr(0, 2) + d.substr(3, 2));
}

// The alias stands after a flag byte that reads "0" when the caller has none.
void readAlias(const Record& r, const BinaryField& f) {
    textIn(f.field) = r[static_cast<size_t>(f.offset - 1)] == '0' ? Text{} : nulPadded(r, f);
}

void writeElapsed(Record& r, const BinaryField& f) {
    putInt16(r, f.offset, valueIn(sourceOf(f)) + session().sysopTimeAdjust);
}

void writeDayNumber(Record& r, const BinaryField& f) { putInt16(r, f.offset, dayNumberOf(textIn(sourceOf(f)))); }

void writeTimeNow(Record& r, const BinaryField& f) {
    LocalTime t = platform().clock->localTime();
    putText(r, f, clockText(t.hour, t.minute) + " ");
}

void writeOne(Record& r, const BinaryField& f) { r[static_cast<size_t>(f.offset)] = 1; }

bool fits(const BinaryField& f, const Record& r) {
    return f.offset >= 0 && f.width > 0 && static_cast<size_t>(f.offset + f.width) <= r.size();
}

// ---- Record files.

[[noreturn]] void raiseErrno() { throw DoorError{errorCodeOfErrno(errno)}; }

// Where record `number` of `length` bytes starts, or -1 for a number below 1.
off_t recordStart(long number, size_t length) {
    return number < 1 ? -1 : static_cast<off_t>(number - 1) * static_cast<off_t>(length);
}

// The `length` bytes from `start`, read under a shared lock on them; error 62 when the file
// ends first, so that no field is ever taken from bytes that are not there.
Record lockedRecord(OpenFile& file, off_t start, size_t length) {
    file.lock(F_RDLCK, start, static_cast<off_t>(length));
    Record record(length);
    if (file.readAt(record.data(), length, start) < length) throw DoorError{errors::inputPastEnd};
    return record;
}

}  // namespace

// Records are read where they lie, so the file may be of any size; but a FIFO or a device
// in its place would block or never end.
OpenFile::OpenFile(const Text& path, int flags)
    : files_(*platform().files), fd_(openPlainFile(files_, path, flags, 0)) {
    if (fd_ < 0) throw DoorError{.code = errorCodeOfErrno(errno), .file = path};
}

OpenFile::~OpenFile() { files_.close(fd_); }

off_t OpenFile::size() {
    off_t n = files_.sizeOf(fd_);
    if (n < 0) raiseErrno();
    return n;
}

void OpenFile::lock(short type, off_t start, off_t length) {
    if (files_.lockRange(fd_, type, start, length) != 0) raiseErrno();
}

size_t OpenFile::readAt(void* buf, size_t n, off_t at) {
    size_t done = 0;
    while (done < n) {
        ssize_t k = files_.pread(fd_, static_cast<char*>(buf) + done, n - done, at + static_cast<off_t>(done));
        if (k < 0) raiseErrno();
        if (k == 0) break;
        done += static_cast<size_t>(k);
    }
    return done;
}

int OpenFile::writeAt(const void* buf, size_t n, off_t at, size_t& done) {
    done = 0;
    while (done < n) {
        ssize_t k = files_.pwrite(fd_, static_cast<const char*>(buf) + done, n - done, at + static_cast<off_t>(done));
        if (k < 0) return errorCodeOfErrno(errno);
        if (k == 0) return errors::diskFull;
        done += static_cast<size_t>(k);
    }
    return 0;
}

Int16 int16At(const Record& record, int offset) {
    auto at = static_cast<size_t>(offset);
    return static_cast<Int16>(static_cast<uint16_t>(record[at] | record[at + 1] << 8));
}

namespace encodings {
const Encoding flagText{readFlagText, writeFlagText};
const Encoding text{readText, writeText};
const Encoding trimmedText{readTrimmed, writeTrimmed};
const Encoding upperText{readUpper, writeTrimmed};
const Encoding nulPaddedText{readNulPadded, writeText};
const Encoding yesFlag{readYesFlag, nullptr};
const Encoding yesNoLetter{readYesNo, writeText};
const Encoding int16{readInt16, writeInt16};
const Encoding kilobytes{readKilobytes, writeKilobytes};
const Encoding byteValue{readByte, writeByte};
const Encoding digit{readDigit, nullptr};
const Encoding expertByte{readExpert, nullptr};
const Encoding dateYymmdd{readDate, writeDate};
const Encoding aliasText{readAlias, writeText};
const Encoding elapsedMinutes{readInt16, writeElapsed};
const Encoding dayNumber{nullptr, writeDayNumber};
const Encoding timeNow{nullptr, writeTimeNow};
const Encoding byteOne{nullptr, writeOne};
}  // namespace encodings

void readFields(FieldTable table, const Record& record, uint8_t kind) {
    for (const BinaryField& f : table)
        if ((f.readBy & kind) && f.encoding->read && fits(f, record)) f.encoding->read(record, f);
}

void writeFields(FieldTable table, Record& record, uint8_t kind) {
    for (const BinaryField& f : table)
        if ((f.writtenBy & kind) && f.encoding->write && fits(f, record)) f.encoding->write(record, f);
}

long dayNumberOf(const Text& yymmdd) {
    static constexpr int daysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    if (trimmed(yymmdd).empty()) return 0;
    long year = 1900 + int16Of(partOf(yymmdd, 0, 2));
    long month = int16Of(partOf(yymmdd, 2, 2));
    long day = int16Of(partOf(yymmdd, 4, 2));
    // A month outside 1 to 12 ("000000" is how some BBSes store "never") adds no days
    // rather than reading past the month table.
    long before = month >= 1 && month <= 12 ? daysBefore[month - 1] : 0;
    return (year * 36525 - 1900L * 36525) / 100 + day + before;
}

off_t fileSizeAt(const Text& path) {
    Files& files = *platform().files;
    int fd = openPlainFile(files, path, O_RDONLY, 0);
    if (fd < 0) return -1;
    off_t n = files.sizeOf(fd);
    files.close(fd);
    return n;
}

Record readRecord(const Text& path, size_t length, long number) {
    OpenFile file(path, O_RDONLY);
    off_t start = recordStart(number, length);
    if (start < 0 || start >= file.size()) throw DoorError{errors::badRecordNumber};
    return lockedRecord(file, start, length);
}

Record readSoleRecord(const Text& path, size_t length) {
    OpenFile file(path, O_RDONLY);
    return lockedRecord(file, 0, length);
}

void writeRecord(const Text& path, const Record& record, long number) {
    size_t length = record.size();
    off_t start = recordStart(number, length);
    if (length == 0 || start < 0) throw DoorError{errors::badRecordNumber};
    OpenFile file(path, O_RDWR);
    file.lock(F_WRLCK, start, static_cast<off_t>(length));
    if (start + static_cast<off_t>(length) > file.size()) throw DoorError{errors::badRecordNumber};
    Record before(length);
    file.readAt(before.data(), length, start);
    size_t written = 0;
    int failure = file.writeAt(record.data(), length, start, written);
    if (failure == 0) return;
    size_t restored = 0;
    (void)file.writeAt(before.data(), written, start, restored);  // the first failure is the one to report
    throw DoorError{failure};
}

}  // namespace vellumet
