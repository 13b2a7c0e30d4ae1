// The caller's character set: the door works in CP437 throughout, and a caller whose
// terminal speaks UTF-8 gets every CP437 character as its UTF-8 form and has what it types
// taken back to CP437, where the bytes enter and leave the line.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "line/line.h"
#include "platform/cp437.h"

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

// A caller's UTF-8 is read with the same table as the sysop's keyboard.
using Utf8Decoder = cp437::Utf8Decoder;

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
