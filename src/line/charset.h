// The caller's character set: the door works in CP437 throughout, and a caller whose
// terminal speaks UTF-8 gets every CP437 character as its UTF-8 form and has what it types
// taken back to CP437, where the bytes enter and leave the line.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "line/line.h"

namespace vellumet {

enum class Charset : uint8_t { cp437, utf8 };

// "CP437" or "UTF-8", as the sysop reads it.
const char* charsetName(Charset charset);

// Appends the UTF-8 form of CP437 text to `out`. Bytes below 128 (control bytes, escape
// sequences, ASCII) go out as they are; every other byte is a CP437 character. No state is
// kept between calls: an escape sequence is ASCII throughout, so one split between two
// sends needs nothing remembered.
void appendUtf8OfCp437(std::string_view cp437, std::string& out);

// The UTF-8 form of one CP437 code (1 to 3 bytes).
std::string_view utf8OfCp437(uint8_t code);

// Takes a caller's UTF-8 bytes one at a time and gives back the CP437 byte of each whole
// character. A character split across reads is kept until its last byte comes.
class Utf8Decoder {
public:
    // What one byte completes: a CP437 byte (0..255), or `nothing` when the character is
    // not yet whole, was malformed (dropped), or has no CP437 form (refused). A malformed
    // sequence is dropped without taking the byte that ended it: a lead or ASCII byte after
    // a cut-off sequence is still read.
    static constexpr int nothing = -1;
    int feed(uint8_t byte);
    // Forgets a character begun and not finished (a line closed or reopened).
    void reset() { need_ = 0; }

private:
    int finish();
    char32_t code_ = 0;
    char32_t lowest_ = 0;  // the smallest code the length may carry: below it is overlong
    int need_ = 0;         // continuation bytes still to come
};

// The CP437 code of a Unicode character above ASCII, or -1 when CP437 has none that a
// caller can type: the PC glyphs of the control codes (1..31, 127) read as keys, never as
// characters, so they are refused too.
int cp437OfUnicode(char32_t code);

// The caller's line as the door sees it: the real line underneath, with what is sent and
// read translated when the caller's terminal speaks UTF-8. A child program (a transfer,
// the sysop's shell) is given the line underneath, so what it sends is never translated.
class CharsetLine : public Line {
public:
    // Wraps `inner` (not owned), translating for `charset`; forgets input kept back from
    // the line wrapped before.
    void wrap(Line* inner, Charset charset);
    void useCharset(Charset charset);
    Charset charset() const { return charset_; }
    // Puts bytes read from the line back in front of what it has still to give, as they
    // came from the caller (untranslated): the start-up question read them in passing.
    void unread(std::string_view raw);
    // True while bytes given back are still to be read.
    bool keepsBytes() const { return keptAt_ < keptBack_.size(); }
    // The line it wraps; null before the first.
    Line* beneath() const { return inner_; }

    bool open() override { return inner_->open(); }
    void close() override;
    bool isOpen() const override { return inner_ != nullptr && inner_->isOpen(); }
    bool send(std::string_view bytes) override;
    // The translated bytes wait in the line beneath; the layer itself holds none back.
    bool pushOutput() override { return inner_ != nullptr && inner_->pushOutput(); }
    size_t pendingOutput() const override { return inner_ != nullptr ? inner_->pendingOutput() : 0; }
    int outputFd() const override { return inner_ != nullptr ? inner_->outputFd() : -1; }
    bool refreshSettings() override { return inner_ != nullptr && inner_->refreshSettings(); }
    int readByte() override;
    // A character begun and not finished waits for its next byte: that is not unread.
    bool hasUnread() const override { return keepsBytes() || (inner_ != nullptr && inner_->hasUnread()); }
    bool carrierLost() override { return inner_->carrierLost(); }
    bool hangUpShowsInPoll() const override { return inner_ != nullptr && inner_->hangUpShowsInPoll(); }
    int pollFd() const override { return inner_->pollFd(); }
    int childFd() const override { return inner_->childFd(); }
    ChildStdio childStdio() override { return inner_->childStdio(); }

private:
    int rawByte();
    Line* inner_ = nullptr;
    Charset charset_ = Charset::cp437;
    Utf8Decoder decoder_;
    std::string keptBack_;
    size_t keptAt_ = 0;
    std::string scratch_;  // the translated form of one send, kept to reuse its memory
};

}  // namespace vellumet
