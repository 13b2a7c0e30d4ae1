#include "line/socketline.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "line/lineio.h"

namespace vellumet {

// Takes the socket; with telnet on, the door's offers go out at the first open (a reopen
// sends nothing: agreed or refused, they are not made again).
bool SocketLine::open() {
    struct stat st{};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    open_ = true;
    if (telnet_) {
        if (!codec_) codec_ = std::make_unique<TelnetCodec>();
        codec_->offerOptions();
        takeTelnet();
        pushOutput();
    }
    return true;
}

// What the telnet side has queued (escaped data, answers to the caller's negotiation)
// joins the line's output.
void SocketLine::takeTelnet() {
    if (codec_ && codec_->hasOutgoing()) out_.add(codec_->takeOutgoing());
}

bool SocketLine::send(std::string_view bytes) {
    if (!open_) return true;
    if (lost_) return false;
    if (!codec_) {
        out_.add(bytes);
        return true;
    }
    // Escaped straight into the line's buffer: a relayed transfer is copied once.
    codec_->encodeInto(bytes, out_.tail());
    return true;
}

bool SocketLine::pushOutput() {
    if (!open_) return true;
    if (lost_) return false;
    if (out_.push(fd_, true) == lineio::WriteBuffer::Push::hungUp) lost_ = true;
    return !lost_;
}

// Reads of nothing but negotiation taken in one go. A caller that negotiates for ever and
// never reads the answers could otherwise keep the door here while they pile up; after
// this many the door goes back to its loop, whose wait for the caller to take its output
// (and the 60 s rule there) comes before the next.
constexpr int negotiationReadsAtOnce = 16;

// Reads what the socket has waiting until some of it is the caller's data (a read may hold
// nothing but telnet negotiation). False when nothing is waiting or the caller has gone.
bool SocketLine::refill() {
    unsigned char raw[4096];
    for (int reads = 0; reads < negotiationReadsAtOnce; ++reads) {
        size_t got = 0;
        lineio::Read r = lineio::readSome(fd_, raw, sizeof raw, true, got);
        if (r == lineio::Read::hungUp) lost_ = true;
        if (r != lineio::Read::data) return false;
        data_.clear();
        dataPos_ = 0;
        std::string_view bytes(reinterpret_cast<const char*>(raw), got);
        if (codec_) {
            codec_->decode(bytes, data_);
            // Answers to the caller's negotiation go at once, without waiting for room.
            takeTelnet();
            pushOutput();
        } else {
            data_.assign(bytes);
        }
        if (!data_.empty()) return true;
    }
    return false;
}

int SocketLine::readByte() {
    if (!open_) return -1;
    if (dataPos_ == data_.size() && (lost_ || !refill())) return -1;
    return static_cast<unsigned char>(data_[dataPos_++]);
}

// Gone once a read found end of file or a reset, or when the socket reports a hang-up or
// an error; a peer that shut its side down while data is still waiting is gone when that
// data has been read.
bool SocketLine::carrierLost() {
    if (!open_) return false;
    if (lost_) return true;
    pollfd pfd{fd_, POLLIN | POLLRDHUP, 0};
    if (::poll(&pfd, 1, 0) <= 0) return false;
    if (pfd.revents & (POLLERR | POLLNVAL)) {
        lost_ = true;
    } else if (pfd.revents & (POLLHUP | POLLRDHUP)) {
        // The caller's side is shut: gone once nothing it sent is left to read.
        char peek;
        bool pending = dataPos_ < data_.size() ||
                       ((pfd.revents & POLLIN) && ::recv(fd_, &peek, 1, MSG_PEEK | MSG_DONTWAIT) > 0);
        if (!pending) lost_ = true;
    }
    return lost_;
}

}  // namespace vellumet
