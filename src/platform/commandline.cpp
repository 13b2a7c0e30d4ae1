#include "platform/commandline.h"

#include <sys/stat.h>

#include "platform/files.h"

namespace vellumet {

namespace {

// The words of `text` between blanks.
std::vector<std::string> blankSeparated(const std::string& text) {
    std::vector<std::string> words;
    for (size_t at = 0; at < text.size();) {
        size_t blank = text.find(' ', at);
        if (blank == std::string::npos) blank = text.size();
        if (blank > at) words.push_back(text.substr(at, blank - at));
        at = blank + 1;
    }
    return words;
}

// Whether a file (or directory) of this name is there, found as the configuration path is.
bool nameExists(const std::string& path) {
    struct stat st{};
    return ::stat(resolvePath(path).c_str(), &st) == 0;
}

// A BBS or script may pass the whole tail as one argument ("node1.cfg /FD"): a first word
// that holds a blank and names no file is split at its blanks. One that names a file is a
// path with a blank in it, and stays whole.
void splitWholeTail(std::vector<std::string>& tailWords) {
    if (tailWords.empty() || tailWords.front().find(' ') == std::string::npos || nameExists(tailWords.front()))
        return;
    std::vector<std::string> words = blankSeparated(tailWords.front());
    tailWords.erase(tailWords.begin());
    tailWords.insert(tailWords.begin(), words.begin(), words.end());
}

// A switch counts only as a whole word, so a path such as /raw/door.cfg sets nothing.
bool isWord(const std::string& upperWord, const char* name) { return upperWord == name; }

// A number of decimal digits only, five at the most; -1 when the word is not one.
int fiveDigitNumberOf(const std::string& word) {
    if (word.empty() || word.size() > 5 || word.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(word);
}

// The port of a "/CONNECT=PORT" word (upper-cased): -1 for another word, 0 when what
// follows the "=" is not a port number.
int connectPortOf(const std::string& upperWord) {
    static const std::string prefix = "/CONNECT=";
    if (upperWord.rfind(prefix, 0) != 0) return -1;
    int port = fiveDigitNumberOf(upperWord.substr(prefix.size()));
    return port >= 0 && port <= 65535 ? port : 0;
}

// Takes one option word, and for "--attach" the node number after it (`next` moves on
// past it); false when the door does not know the option or the number is missing.
bool takeOption(CommandLine& line, const std::vector<std::string>& words, size_t& next) {
    const std::string& word = words[next];
    if (word == "--list") {
        line.list = true;
        return true;
    }
    if (word == "--attach") {
        // The node number: decimal digits only; -1 when there is none.
        line.attachNode = next + 1 < words.size() ? fiveDigitNumberOf(words[next + 1]) : -1;
        if (line.attachNode >= 0) ++next;
        return line.attachNode >= 0;
    }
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
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--cards") {
            line.cards = true;
            line.cardWords.assign(words.begin() + static_cast<long>(i) + 1, words.end());
            break;
        }
        if (word.rfind("--", 0) == 0 || word == "-h") {
            if (!takeOption(line, words, i) && line.badOption.empty()) line.badOption = word;
            continue;
        }
        tailWords.push_back(word);
    }
    splitWholeTail(tailWords);
    for (size_t i = 0; i < tailWords.size(); ++i) {
        if (i > 0) line.tail += ' ';
        line.tail += tailWords[i];
    }
    line.upperTail = upperAscii(line.tail);
    // Otherwise each argv word is one word of the tail, so a path holding a blank stays whole.
    if (!tailWords.empty()) line.configPath = tailWords.front();
    for (size_t i = 0; i < tailWords.size(); ++i) {
        std::string upper = upperAscii(tailWords[i]);
        // "LOCAL" alone is the sysop's test session, so the first word may be it too.
        line.local = line.local || isWord(upper, "LOCAL");
        if (i == 0) continue;
        line.fossil = line.fossil || isWord(upper, "/FD");
        line.stdio = line.stdio || isWord(upper, "/STDIO");
        line.raw = line.raw || isWord(upper, "/RAW");
        line.utf8 = line.utf8 || isWord(upper, "/UTF8");
        line.cp437 = line.cp437 || isWord(upper, "/CP437");
        line.escape = line.escape || isWord(upper, "/ESCAPE");
        if (int port = connectPortOf(upper); port >= 0) line.connectPort = port;
        line.switches.push_back(upper);
    }
    return line;
}

CommandLine parseCommandLine(int argc, const char* const* argv) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
    return parseCommandLine(words);
}

CommandLine commandLineOf(const std::string& typed) { return parseCommandLine(blankSeparated(typed)); }

}  // namespace vellumet
