#include "line/transferframes.h"

namespace vellumet {

namespace {

constexpr unsigned char can = 0x18, xon = 0x11, backspace = 8, lfWithParity = 0x8a;
// A header's type letter and its 14 hex digits (frame type, four position bytes, CRC).
constexpr int headerBodyMax = 15;
// Stars held back at once; a longer run lets the oldest go as a key.
constexpr int starsHeldMax = 8;

bool continuesHeader(unsigned char b, int lengthSoFar) {
    if (lengthSoFar == 0) return b == 'A' || b == 'B' || b == 'C';
    return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'f');
}

}  // namespace

void TransferFrameFilter::take(unsigned char b, std::string& keys) {
    if (!watching_) {
        keys += static_cast<char>(b);
        return;
    }
    switch (step_) {
        case Step::header:
            if (headerLen_ < headerBodyMax && continuesHeader(b, headerLen_)) {
                ++headerLen_;
                return;
            }
            if (b == '\r') {
                step_ = Step::headerCr;
                return;
            }
            break;
        case Step::headerCr:
            if (b == '\n' || b == lfWithParity) {
                step_ = Step::headerLf;
                return;
            }
            break;
        case Step::headerLf:
            if (b == xon) {
                step_ = Step::keys;
                return;
            }
            break;
        case Step::oneCan:
            if (b == can) {
                step_ = Step::cancel;
                return;
            }
            // A Ctrl+X of the caller's own: it and what follows are keys.
            step_ = Step::keys;
            keys += static_cast<char>(can);
            break;
        case Step::cancel:
            if (b == can || b == backspace) return;
            break;
        case Step::keys:
            break;
    }
    // Outside a frame: a byte that ends one that broke off is looked at afresh.
    step_ = Step::keys;
    if (b == '*') {
        if (stars_ == starsHeldMax)
            keys += '*';
        else
            ++stars_;
        return;
    }
    if (b == can) {
        step_ = stars_ > 0 ? Step::header : Step::oneCan;
        headerLen_ = 0;
        stars_ = 0;
        return;
    }
    release(keys);
    keys += static_cast<char>(b);
}

void TransferFrameFilter::release(std::string& keys) {
    if (step_ == Step::oneCan) {
        keys += static_cast<char>(can);
        step_ = Step::keys;
    }
    keys.append(static_cast<size_t>(stars_), '*');
    stars_ = 0;
}

}  // namespace vellumet
