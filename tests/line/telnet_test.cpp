#include "line/telnet.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <string>
#include <vector>

namespace vellumet {
namespace {

// Kept as char so they can be put straight into strings. Where char is signed the values from 0x80
// up are negative, so an option number is cast to unsigned char before it is passed to the codec.
constexpr char IAC = '\xff', DONT = '\xfe', DO = '\xfd', WONT = '\xfc', WILL = '\xfb', SB = '\xfa',
               SE = '\xf0', NOP = '\xf1', AYT = '\xf6', GA = '\xf9';
constexpr char BINARY = 0, ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31, LINEMODE = 34, NEW_ENVIRON = 39,
               COMPRESS2 = 86;

// The brace list makes a string of exactly three characters, so option 0 (binary) stays in it as a
// byte instead of ending it.
std::string cmd(char verb, char option) { return {IAC, verb, option}; }
// Takes the length from the caller because the literals it is used for contain NULs.
std::string b(const char* bytes, size_t n) { return std::string(bytes, n); }

// The data bytes a fresh codec finds in `chunks`, each handed over as one read.
std::string decodeChunks(const std::vector<std::string>& chunks, TelnetCodec& codec) {
    std::string data;
    // All chunks go through the one codec, which has to carry an unfinished sequence from one call
    // to the next.
    for (const std::string& c : chunks) codec.decode(c, data);
    return data;
}

// The same bytes as one read and as one read per byte.
std::vector<std::string> whole(const std::string& s) { return {s}; }
std::vector<std::string> byteByByte(const std::string& s) {
    std::vector<std::string> out;
    for (char c : s) out.emplace_back(1, c);
    return out;
}

struct DecodeCase {
    const char* name;
    std::string received;
    std::string data;
    std::string callerAgrees = {};  // negotiation the caller sends first
};

const std::vector<DecodeCase> decodeCases = {
    {"plain text", "Hello", "Hello"},
    {"IAC IAC is one 0xFF", "a" + std::string{IAC, IAC} + "b", "a\xff" "b"},
    {"two doubled IACs in a row", std::string{IAC, IAC, IAC, IAC}, "\xff\xff"},
    {"commands are removed", "a" + std::string{IAC, NOP} + "b" + std::string{IAC, AYT, IAC, GA} + "c", "abc"},
    {"negotiation is removed", "a" + cmd(WILL, TTYPE) + cmd(DO, SGA) + "b", "ab"},
    {"subnegotiation is removed", "a" + std::string{IAC, SB, TTYPE, 0} + "xterm" + std::string{IAC, SE} + "b", "ab"},
    {"IAC IAC inside a subnegotiation stays inside", "a" + std::string{IAC, SB, TTYPE, 0, IAC, IAC, 'x', IAC, SE} + "b",
     "ab"},
    {"CR NUL is CR from a caller that will not send binary", "a\r" + b("\0", 1) + "b", "a\rb", cmd(WONT, BINARY)},
    {"CR NUL NUL keeps the second NUL", "\r" + b("\0\0", 2), "\r" + b("\0", 1), cmd(WONT, BINARY)},
    {"NUL without CR stays", b("a\0b", 3), b("a\0b", 3)},
    {"CR LF passes unchanged", "a\r\nb", "a\r\nb"},
    {"bare LF passes unchanged", "a\nb", "a\nb"},
    {"CR IAC-command NUL: the command sits between", "\r" + std::string{IAC, NOP} + b("\0", 1) + "x", "\rx",
     cmd(WONT, BINARY)},
    {"a binary caller's CR NUL is its own", "a\r" + b("\0", 1), "a\r" + b("\0", 1), cmd(WILL, BINARY)},
    {"a silent caller's CR NUL is its own", "a\r" + b("\0", 1), "a\r" + b("\0", 1)},
    {"CR NUL is its own again once binary is taken up", "a\r" + b("\0", 1), "a\r" + b("\0", 1),
     cmd(WONT, BINARY) + cmd(WILL, BINARY)},
    {"every byte but IAC passes in binary", [] {
         std::string s;
         for (int i = 0; i < 255; ++i) s += static_cast<char>(i);
         return s;
     }(),
     [] {
         std::string s;
         for (int i = 0; i < 255; ++i) s += static_cast<char>(i);
         return s;
     }(),
     cmd(WILL, BINARY)},
};

TEST(TelnetDecode, RemovesTheProtocolWholeAndSplitOverReads) {
    for (const DecodeCase& c : decodeCases) {
        for (bool split : {false, true}) {
            TelnetCodec codec;
            std::string ignored;
            // The offers come first, so a WILL BINARY in callerAgrees is the reply to a DO already
            // sent, as in a real session.
            codec.offerOptions();
            codec.decode(c.callerAgrees, ignored);
            EXPECT_EQ(decodeChunks(split ? byteByByte(c.received) : whole(c.received), codec), c.data)
                << c.name << (split ? " (byte by byte)" : " (whole)");
        }
    }
}

TEST(TelnetDecode, SubnegotiationSplitAnywhereGivesTheWindowSize) {
    std::string report = "x" + std::string{IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE} + "y";
    // The report is 11 bytes, so there are 12 cuts. The first and last hand over one empty piece,
    // and the others include a cut between IAC and SE and cuts inside each two-byte number.
    for (size_t cut = 0; cut <= report.size(); ++cut) {
        TelnetCodec codec;
        std::string data;
        codec.offerOptions();
        // The caller must have agreed to report its window first; without this the codec would
        // ignore the report.
        codec.decode(cmd(WILL, NAWS), data);
        codec.decode(report.substr(0, cut), data);
        codec.decode(report.substr(cut), data);
        EXPECT_EQ(data, "xy") << "cut at " << cut;
        EXPECT_EQ(codec.windowSize().columns, 80);
        EXPECT_EQ(codec.windowSize().rows, 25);
    }
}

TEST(TelnetDecode, WindowSizeOf255ArrivesDoubled) {
    TelnetCodec codec;
    std::string data;
    codec.offerOptions();
    // The width bytes 0, 255 travel as 0, 255, 255. The pair has to be undoubled before the
    // numbers are taken, or the height would be read one byte too early.
    codec.decode(cmd(WILL, NAWS) + std::string{IAC, SB, NAWS, 0, IAC, IAC, 0, 50, IAC, SE}, data);
    EXPECT_EQ(codec.windowSize().columns, 255);
    EXPECT_EQ(codec.windowSize().rows, 50);
}

TEST(TelnetNegotiation, OffersEchoSuppressGoAheadBinaryAndAsksForWindowSize) {
    TelnetCodec codec;
    codec.offerOptions();
    EXPECT_EQ(codec.takeOutgoing(),
              cmd(WILL, ECHO) + cmd(WILL, SGA) + cmd(WILL, BINARY) + cmd(DO, BINARY) + cmd(DO, NAWS));
    EXPECT_FALSE(codec.hasOutgoing());
}

TEST(TelnetNegotiation, AgreementsNeedNoAnswerAndSetBinaryBothWays) {
    TelnetCodec codec;
    std::string data;
    codec.offerOptions();
    // Empties the offers out, so that what is taken next can only be answers.
    codec.takeOutgoing();
    // These are replies to the door's own offers, and answering them could set two telnet ends
    // confirming each other without end.
    codec.decode(cmd(DO, ECHO) + cmd(DO, SGA) + cmd(DO, BINARY) + cmd(WILL, BINARY) + cmd(WILL, NAWS), data);
    EXPECT_EQ(codec.takeOutgoing(), "");
    EXPECT_TRUE(codec.doorSendsBinary());
    EXPECT_TRUE(codec.callerSendsBinary());
    codec.decode(cmd(WONT, BINARY), data);
    EXPECT_FALSE(codec.callerSendsBinary());
    // Withdrawing an option that was on is a change, so unlike the agreements above it gets one
    // answer.
    EXPECT_EQ(codec.takeOutgoing(), cmd(DONT, BINARY));
    EXPECT_EQ(data, "");
}

// The door agrees to what it offers or can use and refuses the rest, each side on its own:
// it sends binary, echo and go-ahead suppression; it takes binary, go-ahead suppression, the
// window size and the terminal type from the caller.
TEST(TelnetNegotiation, OnlyWhatTheDoorOffersOrSupportsIsAgreed) {
    struct Case {
        const char* name;
        std::string request;
        std::string answer;
        bool callerOn = false, doorOn = false;
        char option = 0;
    };
    // The answers mirror the request: WILL is met by DO or DONT, and DO by WILL or WONT. The sides
    // are separate, so echo is granted when the door is to do it and refused when the caller
    // would, and for the window size it is the other way round.
    const std::vector<Case> cases = {
        {"caller will send binary", cmd(WILL, BINARY), cmd(DO, BINARY), true, false, BINARY},
        {"caller will suppress go-ahead", cmd(WILL, SGA), cmd(DO, SGA), true, false, SGA},
        {"caller will report its window", cmd(WILL, NAWS), cmd(DO, NAWS), true, false, NAWS},
        {"caller will report its terminal type", cmd(WILL, TTYPE), cmd(DO, TTYPE), true, false, TTYPE},
        {"caller asks the door to echo", cmd(DO, ECHO), cmd(WILL, ECHO), false, true, ECHO},
        {"caller asks for binary from the door", cmd(DO, BINARY), cmd(WILL, BINARY), false, true, BINARY},
        {"caller would echo itself", cmd(WILL, ECHO), cmd(DONT, ECHO), false, false, ECHO},
        {"caller asks the door's window size", cmd(DO, NAWS), cmd(WONT, NAWS), false, false, NAWS},
        {"caller asks the door's terminal type", cmd(DO, TTYPE), cmd(WONT, TTYPE), false, false, TTYPE},
        {"caller offers compression", cmd(WILL, COMPRESS2), cmd(DONT, COMPRESS2), false, false, COMPRESS2},
        {"caller asks for compression", cmd(DO, COMPRESS2), cmd(WONT, COMPRESS2), false, false, COMPRESS2},
        {"caller offers line mode", cmd(WILL, LINEMODE), cmd(DONT, LINEMODE), false, false, LINEMODE},
        {"caller offers its environment", cmd(WILL, NEW_ENVIRON), cmd(DONT, NEW_ENVIRON), false, false, NEW_ENVIRON},
        {"caller asks for option 200", cmd(DO, '\xc8'), cmd(WONT, '\xc8'), false, false, '\xc8'},
    };
    for (const Case& c : cases) {
        TelnetCodec codec;
        std::string data;
        // No offers are made in this test. After offerOptions() a request such as DO ECHO would
        // count as agreement to an offer and draw no answer at all.
        codec.decode(c.request, data);
        EXPECT_EQ(codec.takeOutgoing(), c.answer) << c.name;
        EXPECT_EQ(codec.callerOption(static_cast<unsigned char>(c.option)), c.callerOn) << c.name;
        EXPECT_EQ(codec.doorOption(static_cast<unsigned char>(c.option)), c.doorOn) << c.name;
        EXPECT_EQ(data, "") << c.name;
    }
}

// A BBS that hands its caller's socket over has often agreed binary with the client already,
// and a client stays silent to a request for a mode in effect; one may answer nothing at all.
// So binary holds each way until the caller refuses it: only toward a caller that refused
// is a bare CR padded with NUL, and only from one that will not send binary is CR NUL a CR.
TEST(TelnetNegotiation, BinaryHoldsEachWayUntilTheCallerRefusesIt) {
    const std::string nul = b("\0", 1);
    struct Case {
        const char* name;
        std::string callerSends;
        bool padsCr, dropsNulAfterCr;
    } cases[] = {
        {"a caller silent to the offers", "", false, false},
        {"a caller that agrees both ways", cmd(DO, BINARY) + cmd(WILL, BINARY), false, false},
        {"a caller that refuses the door's binary", cmd(DONT, BINARY), true, false},
        {"a caller that will not send binary", cmd(WONT, BINARY), false, true},
        {"a caller that refuses both", cmd(DONT, BINARY) + cmd(WONT, BINARY), true, true},
        {"a caller that agrees, then refuses", cmd(DO, BINARY) + cmd(WILL, BINARY) + cmd(DONT, BINARY) +
         cmd(WONT, BINARY), true, true},
        {"a caller that refuses, then agrees", cmd(DONT, BINARY) + cmd(WONT, BINARY) + cmd(DO, BINARY) +
         cmd(WILL, BINARY), false, false},
    };
    for (const Case& c : cases) {
        TelnetCodec codec;
        std::string data;
        codec.offerOptions();
        codec.decode(c.callerSends, data);
        codec.takeOutgoing();
        codec.encode("a\rb\r\n");
        EXPECT_EQ(codec.takeOutgoing(), c.padsCr ? "a\r" + nul + "b\r\n" : "a\rb\r\n") << c.name;
        codec.decode("x\r" + nul + "y", data);
        EXPECT_EQ(data, c.dropsNulAfterCr ? "x\ry" : "x\r" + nul + "y") << c.name;
    }
}

// The door answers only a request that changes an option's state: a request for a mode in
// effect gets no answer, and an option the door does not support is refused once, not
// again each time it is asked. So a caller that sends requests for ever without reading
// cannot make the door's answers pile up.
TEST(TelnetNegotiation, ARepeatedRequestIsNotAnsweredAgain) {
    TelnetCodec codec;
    std::string data;
    codec.offerOptions();
    codec.takeOutgoing();
    std::string flood;
    for (int i = 0; i < 1000; ++i)
        flood += cmd(DO, BINARY) + cmd(WILL, BINARY) + cmd(DO, ECHO) + cmd(DO, SGA) + cmd(DO, '\xc8') +
                 cmd(DONT, '\xc8') + cmd(WILL, COMPRESS2) + cmd(WONT, COMPRESS2) + cmd(DO, NAWS) + cmd(DONT, NAWS);
    codec.decode(flood, data);
    std::string answers = codec.takeOutgoing();
    EXPECT_TRUE(answers == cmd(WONT, '\xc8') + cmd(DONT, COMPRESS2) + cmd(WONT, NAWS))
        << answers.size() << " bytes of answers to " << flood.size() << " bytes of requests";
    EXPECT_EQ(data, "");
}

// A caller flooding the door with negotiation gets no more answers than it sent requests,
// none at all for a request already granted, and its data between them comes through.
TEST(TelnetNegotiation, AStormIsAnsweredAtMostOnceEachAndLosesNoData) {
    TelnetCodec codec;
    std::string data;
    codec.offerOptions();
    codec.decode(cmd(DO, ECHO) + cmd(DO, SGA) + cmd(DO, BINARY) + cmd(WILL, BINARY), data);
    // From here on the four options are settled and the offers gone, so the storms below start
    // from a quiet codec.
    codec.takeOutgoing();

    std::string granted, toggles, expected;
    for (int i = 0; i < 1000; ++i) {
        // Each round repeats two requests already granted and then adds one letter, which must
        // come through from between them.
        granted += cmd(DO, ECHO) + cmd(WILL, BINARY) + static_cast<char>('a' + i % 26);
        expected += static_cast<char>('a' + i % 26);
    }
    codec.decode(granted, data);
    EXPECT_EQ(codec.takeOutgoing(), "") << "a granted option is not confirmed again";

    // Unlike the first storm, each request here reverses the one before it for that option, so it
    // may earn an answer. That makes 4,000 requests and 12,000 bytes, which is also the limit for
    // the replies.
    for (int i = 0; i < 1000; ++i) toggles += cmd(WILL, TTYPE) + cmd(WONT, TTYPE) + cmd(DONT, ECHO) + cmd(DO, ECHO);
    for (const std::string& piece : byteByByte(toggles)) codec.decode(piece, data);
    std::string answers = codec.takeOutgoing();
    EXPECT_LE(answers.size(), toggles.size()) << "at most one three-byte answer per three-byte request";
    // The toggles carry no data, so the letters of the first storm must still be all there is.
    EXPECT_EQ(data, expected);
}

// A subnegotiation is only ever acted on when its option is on, and nothing inside one, however
// long or however it ends, is taken as the caller's keystrokes.
TEST(TelnetDecode, SubnegotiationsAreDiscardedUnlessTheirOptionIsOn) {
    const std::string deflatedQ = "\x78\x9c\x2b\x04\x00\x00\x72\x00\x72";
    // Far more than the four bytes a window report needs, to show that length neither ends a
    // subnegotiation early nor lets its contents leak out as typing.
    const std::string longJunk(20000, 'S');
    struct Case {
        const char* name;
        std::string received;
        std::string data;
        // Left at its default, this means the case must not yield a window size.
        WindowSize window = {};
    };
    // A window report counts only with the right length: 0, 80 is too short, and a good 0, 80, 0,
    // 25 followed by junk is too long. Subnegotiations do not nest, so an inner IAC SB is mere
    // content and the first IAC SE ends the outer one, leaving what follows as data.
    const std::vector<Case> cases = {
        {"a compression start neither side agreed to decompresses nothing",
         std::string{IAC, SB, COMPRESS2, IAC, SE} + deflatedQ, deflatedQ},
        {"a compression start after the door refused it decompresses nothing",
         cmd(WILL, COMPRESS2) + cmd(DO, COMPRESS2) + std::string{IAC, SB, COMPRESS2, IAC, SE} + deflatedQ, deflatedQ},
        {"a window size before the caller agreed to send one is ignored",
         std::string{IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE} + "x", "x"},
        {"a window size once agreed is taken",
         cmd(WILL, NAWS) + std::string{IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE} + "x", "x", {80, 25}},
        {"a window size too short is ignored", cmd(WILL, NAWS) + std::string{IAC, SB, NAWS, 0, 80, IAC, SE} + "x", "x"},
        {"a subnegotiation 20,000 bytes long is discarded to its end",
         std::string{IAC, SB, TTYPE} + longJunk + "SMUGGLED" + std::string{IAC, SE} + "after", "after"},
        {"an unterminated subnegotiation swallows what follows",
         std::string{IAC, SB, NEW_ENVIRON} + longJunk + "SMUGGLED", ""},
        {"a window size swamped by junk is not taken",
         cmd(WILL, NAWS) + std::string{IAC, SB, NAWS, 0, 80, 0, 25} + longJunk + std::string{IAC, SE} + "x", "x"},
        {"a command inside a subnegotiation stays inside",
         std::string{IAC, SB, TTYPE, 0, 'v', 't', IAC, NOP, 'x', IAC, SE} + "y", "y"},
        {"a subnegotiation inside a subnegotiation ends with the first IAC SE",
         std::string{IAC, SB, TTYPE, IAC, SB, NAWS, 'x', IAC, SE} + "y", "y"},
        {"a stray IAC SE outside a subnegotiation is a command", std::string{'a', IAC, SE, 'b'}, "ab"},
    };
    for (const Case& c : cases) {
        for (bool split : {false, true}) {
            TelnetCodec codec;
            // The door has asked for the window size here, so a WILL NAWS in a case switches the
            // option on, and cases without one test a report that was never agreed.
            codec.offerOptions();
            EXPECT_EQ(decodeChunks(split ? byteByByte(c.received) : whole(c.received), codec), c.data)
                << c.name << (split ? " (byte by byte)" : " (whole)");
            EXPECT_EQ(codec.windowSize().columns, c.window.columns) << c.name;
            EXPECT_EQ(codec.windowSize().rows, c.window.rows) << c.name;
            // Checked for each case, including the one where the caller both offers and requests
            // compression.
            EXPECT_FALSE(codec.callerOption(static_cast<unsigned char>(COMPRESS2))) << c.name;
        }
    }
}

// A caller that opens a subnegotiation and never ends it costs the door no memory however
// much it sends.
TEST(TelnetDecode, AnEndlessSubnegotiationHoldsNoMemory) {
    TelnetCodec codec;
    std::string data;
    codec.decode(std::string{IAC, SB, TTYPE}, data);
    // Allocated before the first measurement, so the test's own buffer does not count as growth.
    const std::string chunk(4096, 'x');
    // uordblks is the number of bytes malloc has handed out and not had back, so a buffer growing
    // inside the codec or in `data` shows up in it.
    size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 1024; ++i) codec.decode(chunk, data);
    size_t after = mallinfo2().uordblks;
    EXPECT_EQ(data, "");
    // 1,024 chunks of 4,096 bytes pass through, and the allowance is less than one of them, so
    // collecting the contents for later would exceed it.
    EXPECT_LT(after, before + 4096) << "four megabytes of subnegotiation kept " << after - before << " bytes";
}

struct EncodeCase {
    const char* name;
    std::string bytes;
    std::string wire;
};

TEST(TelnetEncode, DoublesEvery0xFFAndNothingElseInBinary) {
    std::string all, allWire;
    for (int i = 0; i < 256; ++i) {
        all += static_cast<char>(i);
        allWire += static_cast<char>(i);
    }
    allWire += IAC;
    std::string rich, richWire;  // every other byte 0xFF, over several stretches of escaping
    for (int i = 0; i < 300; ++i) {
        rich += std::string{static_cast<char>(i), IAC};
        richWire += std::string{static_cast<char>(i), IAC, IAC} + (i == 255 ? std::string{IAC} : "");
    }
    const std::vector<EncodeCase> cases = {
        {"plain", "Hello\r\n", "Hello\r\n"},
        {"one 0xFF", "a\xff" "b", "a\xff\xff" "b"},
        {"a run of 0xFF", "\xff\xff\xff", "\xff\xff\xff\xff\xff\xff"},
        {"CR NUL and CR stay as they are", "\r" + b("\0", 1) + "\r", "\r" + b("\0", 1) + "\r"},
        {"every byte value", all, allWire},
        {"rich in 0xFF", rich, richWire},
    };
    for (const EncodeCase& c : cases) {
        TelnetCodec codec;
        std::string ignored;
        codec.decode(cmd(DO, BINARY), ignored);
        codec.takeOutgoing();
        codec.encode(c.bytes);
        EXPECT_EQ(codec.takeOutgoing(), c.wire) << c.name;
    }
}

// Toward a caller that refused binary (or took it back), a CR that LF does not follow goes
// as CR NUL, as a network terminal drops the byte after a bare CR when it is NUL;
// IAC is doubled as always.
TEST(TelnetEncode, OutsideBinaryABareCrIsFollowedByNul) {
    const std::string nul = b("\0", 1);
    const std::vector<EncodeCase> cases = {
        {"CR LF stays", "Hello\r\n", "Hello\r\n"},
        {"a bare CR", "a\rb", "a\r" + nul + "b"},
        {"CR NUL in the data", "\r" + nul, "\r" + nul + nul},
        {"CR at the end of the piece", "ab\r", "ab\r" + nul},
        {"CR CR LF", "\r\r\n", "\r" + nul + "\r\n"},
        {"CR and IAC", "\r\xff\r", "\r" + nul + "\xff\xff\r" + nul},
    };
    for (bool tookItBack : {false, true}) {
        for (const EncodeCase& c : cases) {
            TelnetCodec codec;
            std::string ignored;
            if (tookItBack) codec.decode(cmd(DO, BINARY), ignored);
            codec.decode(cmd(DONT, BINARY), ignored);
            codec.takeOutgoing();
            codec.encode(c.bytes);
            EXPECT_EQ(codec.takeOutgoing(), c.wire) << c.name << (tookItBack ? ", binary taken back" : "");
        }
    }
}

// Data sent by one codec reads back whole by another once both sides are in binary.
TEST(TelnetEncode, RoundTripsEveryByteInBinary) {
    TelnetCodec door, caller;
    std::string ignored;
    door.decode(cmd(WILL, BINARY), ignored);
    caller.decode(cmd(DO, BINARY), ignored);
    caller.takeOutgoing();
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += std::string(3, static_cast<char>(i)) + "\r" + b("\0", 1);
    caller.encode(bytes);
    std::string data;
    for (const std::string& piece : byteByByte(caller.takeOutgoing())) door.decode(piece, data);
    EXPECT_EQ(data, bytes);
}

}  // namespace
}  // namespace vellumet
