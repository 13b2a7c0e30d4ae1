// The door's command line, parsed once from argv into one record that start-up, the
// platform set-up and the session end all read.
#pragma once
#include <string>
#include <vector>

namespace vellumet {

struct CommandLine {
    std::string tail;        // the words after the program name joined by single blanks, as typed
    std::string upperTail;   // the same upper-cased
    std::string configPath;  // the first word of the tail, as typed (case kept); empty when none
    // The words after the configuration path, upper-cased: the switches. A Linux path is full
    // of slashes and may hold "local" or "fd", so no switch is ever looked for inside it.
    std::vector<std::string> switches;
    bool local = false;      // the word "LOCAL", the first word included
    bool fossil = false;     // the word "/FD": the FOSSIL behaviour of the serial layer
    bool stdio = false;      // the word "/STDIO": the caller is on standard input and output
    bool raw = false;        // the word "/RAW"
    bool utf8 = false;       // the word "/UTF8": the caller's terminal speaks UTF-8, not asked
    bool cp437 = false;      // the word "/CP437": the caller gets CP437, not asked (wins over /UTF8)
    bool escape = false;     // the word "/ESCAPE": a Zmodem download escapes every control character
    // "/CONNECT=PORT": the caller's line is a connection the door makes to 127.0.0.1:PORT;
    // -1 when not given, 0 when the word names no port (1..65535).
    int connectPort = -1;
    bool help = false;       // "--help" or "-h"
    bool version = false;    // "--version"
    bool list = false;       // "--list": list the running nodes, run no session
    int attachNode = -1;     // "--attach N": this terminal becomes node N's console; -1 when not asked
    bool cards = false;      // "--cards": the sysop's card commands, given by the words after it
    std::vector<std::string> cardWords;
    std::string badOption;   // the first "--" word the door does not know; empty when none
};

// Parses the words after the program name. Words starting with "--" (and "-h") are options
// of the program itself: they never become part of the tail, so never a configuration path.
CommandLine parseCommandLine(const std::vector<std::string>& words);
CommandLine parseCommandLine(int argc, const char* const* argv);
// A command line typed as one text, split at blanks (for tests and tools).
CommandLine commandLineOf(const std::string& typed);

// ASCII upper-casing, the same whatever the locale.
std::string upperAscii(const std::string& text);

}  // namespace vellumet
