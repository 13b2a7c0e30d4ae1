// Feeds arbitrary bytes to the command-line parser and the configuration reader: the bytes
// up to the first LF are the words after the program name (after "door.cfg", the
// configuration path), the rest is the configuration file itself, and start-up runs on the
// fake platform as far as it gets. Whatever the bytes, start-up ends in a session or in one
// of the door's own exit statuses, never in a crash, a hang or another status.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "frame/hgrove.h"
#include "platform/commandline.h"
#include "platform/errors.h"
#include "support/fakes.h"

namespace {

using namespace vellumet;

namespace fs = std::filesystem;

// The error trap writes HGROVE.ERR into the working directory: each input runs in a
// directory of this fuzzer process, and its files are removed after it. The fuzzer's own
// working directory comes back after each input, since its corpus paths are relative to it.
const fs::path& scratchDirectory() {
    static const fs::path dir = [] {
        fs::path made = fs::temp_directory_path() / ("vellumet-fuzz-config-" + std::to_string(::getpid()));
        fs::create_directories(made);
        return made;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path home = fs::current_path();
    fs::current_path(scratchDirectory());
    std::string bytes(reinterpret_cast<const char*>(data), size);
    size_t lineEnd = bytes.find('\n');
    std::string words = bytes.substr(0, std::min(lineEnd, bytes.size()));
    std::string config = lineEnd == std::string::npos ? std::string() : bytes.substr(lineEnd + 1);
    std::ofstream("door.cfg", std::ios::binary | std::ios::trunc)
        .write(config.data(), static_cast<std::streamsize>(config.size()));
    {
        FakePlatform fake;
        fake.waiter.limitMillis = fake.clock.nowMillis + 3'600'000;
        frame().commandLine = commandLineOf("door.cfg " + words);
        int status = 0;
        try {
            status = runDoor(startDoor);
        } catch (const FakeTimeLimitReached&) {
            // A session that started and waits: the reader took the bytes.
        }
        if (status < exitStatus::orderly || status > exitStatus::callersLine) std::abort();
    }
    ::unlink("door.cfg");
    ::unlink("HGROVE.ERR");
    fs::current_path(home);
    return 0;
}
