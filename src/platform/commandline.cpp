#include "platform/commandline.h"

namespace vellumet {

namespace {

// A switch that counts only as a whole word, so a path such as /raw/door.cfg sets nothing.
bool isWord(const std::string& upperWord, const char* name) { return upperWord == name; }

// Takes one option word; false when the door does not know it.
bool takeOption(CommandLine& line, const std::string& word) {
    if (word == "--help" || word == "-h") {
        line.help = true;
        return true;
    }
    if (word == "--version") {
        line.version = true;
        return true;
    }
    return false;
}

}  // namespace

std::string upperAscii(const std::string& text) {
    std::string upper = text;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

CommandLine parseCommandLine(const std::vector<std::string>& words) {
    CommandLine line;
    std::vector<std::string> tailWords;
    for (const std::string& word : words) {
        if (word.rfind("--", 0) == 0 || word == "-h") {
            if (!takeOption(line, word) && line.badOption.empty()) line.badOption = word;
            continue;
        }
        tailWords.push_back(word);
    }
    for (size_t i = 0; i < tailWords.size(); ++i) {
        if (i > 0) line.tail += ' ';
        line.tail += tailWords[i];
    }
    line.upperTail = upperAscii(line.tail);
    // Each argv word is one word of the tail, so a path holding a blank stays whole.
    if (!tailWords.empty()) line.configPath = tailWords.front();
    line.local = line.upperTail.find("LOCAL") != std::string::npos;
    line.fossil = line.upperTail.find("/FD") != std::string::npos;
    for (const std::string& word : tailWords) {
        std::string upper = upperAscii(word);
        line.stdio = line.stdio || isWord(upper, "/STDIO");
        line.raw = line.raw || isWord(upper, "/RAW");
    }
    return line;
}

CommandLine parseCommandLine(int argc, const char* const* argv) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
    return parseCommandLine(words);
}

CommandLine commandLineOf(const std::string& typed) {
    std::vector<std::string> words;
    for (size_t at = 0; at < typed.size();) {
        size_t blank = typed.find(' ', at);
        if (blank == std::string::npos) blank = typed.size();
        if (blank > at) words.push_back(typed.substr(at, blank - at));
        at = blank + 1;
    }
    return parseCommandLine(words);
}

}  // namespace vellumet
