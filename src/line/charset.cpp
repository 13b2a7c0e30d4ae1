#include "line/charset.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "platform/cp437.h"

namespace vellumet {

namespace {

// One code's UTF-8 form, at most three bytes for anything CP437 holds.
struct Utf8Form {
    std::array<char, 3> bytes{};
    uint8_t size = 0;
};

Utf8Form utf8Form(char32_t c) {
    Utf8Form f;
    auto put = [&f](unsigned byte) { f.bytes[f.size++] = static_cast<char>(byte); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0 | (c >> 6));
        put(0x80 | (c & 0x3F));
    } else {
        put(0xE0 | (c >> 12));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    }
    return f;
}

// The forms of codes 128..255, worked out once from the console's own table, so the caller
// and the sysop see the same character for every code.
const std::array<Utf8Form, 128>& highForms() {
    static const std::array<Utf8Form, 128> forms = [] {
        std::array<Utf8Form, 128> all{};
        for (unsigned code = 128; code < 256; ++code)
            all[code - 128] = utf8Form(cp437::toUnicode(static_cast<uint8_t>(code)));
        return all;
    }();
    return forms;
}

}  // namespace

const char* charsetName(Charset charset) { return charset == Charset::utf8 ? "UTF-8" : "CP437"; }

std::string_view utf8OfCp437(uint8_t code) {
    static const std::array<char, 128> ascii = [] {
        std::array<char, 128> all{};
        for (unsigned c = 0; c < 128; ++c) all[c] = static_cast<char>(c);
        return all;
    }();
    if (code < 128) return {&ascii[code], 1};
    const Utf8Form& f = highForms()[code - 128];
    return {f.bytes.data(), f.size};
}

// Written through a pointer into room made beforehand, three bytes a code at most: a
// screen is mostly ASCII with runs of box and block codes, and this is the hot path of every
// UTF-8 caller's output.
void appendUtf8OfCp437(std::string_view cp437, std::string& out) {
    const std::array<Utf8Form, 128>& forms = highForms();
    const size_t start = out.size();
    out.resize(start + 3 * cp437.size());
    char* to = out.data() + start;
    for (char c : cp437) {
        auto code = static_cast<uint8_t>(c);
        if (code < 128) {
            *to++ = c;
            continue;
        }
        const Utf8Form& f = forms[code - 128];
        std::memcpy(to, f.bytes.data(), 3);
        to += f.size;
    }
    out.resize(static_cast<size_t>(to - out.data()));
}

void CharsetLine::wrap(Line* inner, Charset charset) {
    inner_ = inner;
    charset_ = charset;
    decoder_.reset();
    keptBack_.clear();
    keptAt_ = 0;
}

void CharsetLine::useCharset(Charset charset) {
    charset_ = charset;
    decoder_.reset();
}

void CharsetLine::unread(std::string_view raw) {
    keptBack_.erase(0, keptAt_);
    keptAt_ = 0;
    keptBack_.insert(0, raw);
}

void CharsetLine::close() {
    inner_->close();
    decoder_.reset();
    keptBack_.clear();
    keptAt_ = 0;
}

bool CharsetLine::send(std::string_view bytes) {
    if (charset_ == Charset::cp437) return inner_->send(bytes);
    scratch_.clear();
    appendUtf8OfCp437(bytes, scratch_);
    return inner_->send(scratch_);
}

int CharsetLine::rawByte() {
    if (keptAt_ < keptBack_.size()) return static_cast<uint8_t>(keptBack_[keptAt_++]);
    return inner_->readByte();
}

// A character whose bytes have not all come yet reads as nothing waiting; its first bytes
// stay in the decoder until the rest arrives.
int CharsetLine::readByte() {
    for (;;) {
        int b = rawByte();
        if (b < 0 || charset_ == Charset::cp437) return b;
        int c = decoder_.feed(static_cast<uint8_t>(b));
        if (c != Utf8Decoder::nothing) return c;
    }
}

}  // namespace vellumet
