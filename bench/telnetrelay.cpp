// A download relayed over the telnet line against the same transfer with no door between:
// lrzsz's sz sends a file to rz, once on the two ends of a socketpair, once through the
// door's telnet socket line and relay with rz behind a libtelnet client, and once through a
// minimal relay of the same hops (a byte loop that doubles and undoubles IAC, nothing else).
// Two files: random bytes, and bytes rich in 0xFF (every other byte), where escaping costs
// most. Prints the throughput of each (median of RUNS), the ratios, and the CPU the door's
// own process spent relaying (user + system, sz and rz not counted).
//
// With BUILD_DIR, the same files again as the real door sends them over TCP (see tcpRun),
// beside minrelay on the same hops.
//
// usage: telnetrelay DIR [MEGABYTES] [RUNS] [BUILD_DIR]
#include <fcntl.h>
#include <arpa/inet.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "line/socketline.h"
#include "platform/posixprocesses.h"

using namespace vellumet;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Starts a program with standard input and output on `in` and `out`, in `dir`.
pid_t spawn(const std::vector<const char*>& argv, int in, int out, const fs::path& dir) {
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in, 0);
        dup2(out, 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        if (chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        for (const char* a : argv) args.push_back(const_cast<char*>(a));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return status;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// sz straight to rz on a socketpair.
double directRun(const fs::path& file, const fs::path& into) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    auto start = Clock::now();
    pid_t sz = spawn({"sz", "-q", file.c_str()}, sv[0], sv[0], file.parent_path());
    pid_t rz = spawn({"rz", "-q", "-y"}, sv[1], sv[1], into);
    close(sv[0]);
    close(sv[1]);
    waitFor(sz);
    waitFor(rz);
    return seconds(Clock::now() - start);
}

// What a caller's terminal program sees first of a Zmodem download (ZRQINIT), at which it
// starts its receiver.
const std::string zmodemStart = "**\x18" "B00";

// The caller: rz behind a libtelnet client that takes binary both ways. Before rz runs, it
// answers the door's screens as `answers` says (each answer once its text has come; one
// marked optional is skipped when the next one's text comes first) until the download
// starts.
struct Answer {
    const char* after;
    const char* keys;
    bool optional;
};

struct Caller {
    int sock;
    std::string toRz, toSocket;
    std::string screen;  // what came before rz ran
    bool rzRuns = false;
    static void onEvent(telnet_t*, telnet_event_t* ev, void* self) {
        auto* c = static_cast<Caller*>(self);
        if (ev->type == TELNET_EV_DATA) (c->rzRuns ? c->toRz : c->screen).append(ev->data.buffer, ev->data.size);
        if (ev->type == TELNET_EV_SEND) c->toSocket.append(ev->data.buffer, ev->data.size);
    }
    static telnet_t* client(Caller* c) {
        static const telnet_telopt_t options[] = {{TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
                                                  {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
                                                  {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
                                                  {-1, 0, 0}};
        return telnet_init(options, onEvent, 0, c);
    }
    void sendAll() {
        while (!toSocket.empty()) {
            ssize_t n = write(sock, toSocket.data(), toSocket.size());
            if (n <= 0) break;
            toSocket.erase(0, static_cast<size_t>(n));
        }
    }
    // Answers the screens until the download starts; false when the door went quiet or away.
    bool untilTransfer(telnet_t* t, const std::vector<Answer>& answers) {
        std::vector<char> buf(1 << 16);
        size_t next = 0;
        for (;;) {
            size_t start = screen.find(zmodemStart);
            if (start != std::string::npos) {
                toRz = screen.substr(start);
                rzRuns = true;
                return true;
            }
            while (next < answers.size()) {
                bool skip = answers[next].optional && next + 1 < answers.size() &&
                            screen.find(answers[next + 1].after) != std::string::npos;
                if (skip) {
                    ++next;
                    continue;
                }
                if (screen.find(answers[next].after) == std::string::npos) break;
                telnet_send(t, answers[next].keys, std::strlen(answers[next].keys));
                screen.clear();
                ++next;
            }
            sendAll();
            pollfd p{sock, POLLIN, 0};
            if (poll(&p, 1, 30000) <= 0) {
                std::fprintf(stderr, "the door went quiet at answer %zu, showing: %s\n", next, screen.c_str());
                return false;
            }
            ssize_t n = read(sock, buf.data(), buf.size());
            if (n <= 0) {
                std::fprintf(stderr, "the door hung up at answer %zu, showing: %s\n", next, screen.c_str());
                return false;
            }
            telnet_recv(t, buf.data(), static_cast<size_t>(n));
        }
    }
    void run(const fs::path& into) {
        telnet_t* t = client(this);
        rzRuns = true;
        receive(t, into);
        telnet_free(t);
    }
    void receive(telnet_t* t, const fs::path& into) {
        int in[2], out[2];
        pipe2(in, O_CLOEXEC);
        pipe2(out, O_CLOEXEC);
        pid_t rz = spawn({"rz", "-q", "-y"}, in[0], out[1], into);
        close(in[0]);
        close(out[1]);
        fcntl(in[1], F_SETFL, O_NONBLOCK);
        std::vector<char> buf(1 << 16);
        for (bool done = false; !done;) {
            pollfd fds[3] = {{sock, static_cast<short>(POLLIN | (toSocket.empty() ? 0 : POLLOUT)), 0},
                             {out[0], POLLIN, 0},
                             {in[1], static_cast<short>(toRz.empty() ? 0 : POLLOUT), 0}};
            if (poll(fds, 3, 30000) <= 0) break;
            if (fds[0].revents & POLLIN) {
                ssize_t n = read(sock, buf.data(), buf.size());
                if (n <= 0) break;
                telnet_recv(t, buf.data(), static_cast<size_t>(n));
            }
            if (fds[1].revents) {
                ssize_t n = read(out[0], buf.data(), buf.size());
                if (n <= 0) done = true;
                else telnet_send(t, buf.data(), static_cast<size_t>(n));
            }
            while (!toRz.empty()) {
                ssize_t n = write(in[1], toRz.data(), toRz.size());
                if (n <= 0) break;
                toRz.erase(0, static_cast<size_t>(n));
            }
            sendAll();
        }
        close(in[1]);
        close(out[0]);
        waitFor(rz);
    }
};

struct RelayFigures {
    double seconds, doorCpu;
};

double cpuOfSelf() {
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    return double(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
           double(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
}

void writeWhole(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// The reference: sz on pipes, pumped to the socket by the plainest loop that speaks enough
// telnet for a binary transfer: IAC doubled going out, IAC IAC read as one coming in.
void minimalRelay(int sock, const fs::path& file) {
    int in[2], out[2];
    pipe2(in, O_CLOEXEC);
    pipe2(out, O_CLOEXEC);
    pid_t sz = spawn({"sz", "-q", file.c_str()}, in[0], out[1], file.parent_path());
    close(in[0]);
    close(out[1]);
    std::vector<char> buf(1 << 16), wire;
    bool afterIac = false;
    for (;;) {
        pollfd fds[2] = {{out[0], POLLIN, 0}, {sock, POLLIN, 0}};
        if (poll(fds, 2, 30000) <= 0) break;
        if (fds[0].revents) {
            ssize_t n = read(out[0], buf.data(), buf.size());
            if (n <= 0) break;
            wire.clear();
            for (ssize_t i = 0; i < n; ++i) {
                wire.push_back(buf[i]);
                if (buf[i] == '\xff') wire.push_back(buf[i]);
            }
            writeWhole(sock, wire.data(), wire.size());
        }
        if (fds[1].revents) {
            ssize_t n = read(sock, buf.data(), buf.size());
            if (n <= 0) break;
            wire.clear();
            for (ssize_t i = 0; i < n; ++i) {
                if (afterIac) {
                    afterIac = false;
                    if (buf[i] == '\xff') wire.push_back(buf[i]);
                } else if (buf[i] == '\xff') {
                    afterIac = true;
                } else {
                    wire.push_back(buf[i]);
                }
            }
            writeWhole(in[1], wire.data(), wire.size());
        }
    }
    close(in[1]);
    close(out[0]);
    waitFor(sz);
}

// sz relayed by the door's telnet line (or by the minimal relay) in a process of its own,
// which reports its own CPU.
RelayFigures relayedRun(const fs::path& file, const fs::path& into, bool minimal) {
    int sv[2], report[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    pipe2(report, O_CLOEXEC);
    auto start = Clock::now();
    pid_t door = fork();
    if (door == 0) {
        close(sv[1]);
        if (minimal) {
            minimalRelay(sv[0], file);
        } else {
            SocketLine line(sv[0], true);
            line.open();
            PosixProcessRunner runner;
            runner.run({"sz", "-q", file.string()}, ChildStdio::relayed(&line));
        }
        double cpu = cpuOfSelf();
        if (write(report[1], &cpu, sizeof cpu) != sizeof cpu) _exit(1);
        _exit(0);
    }
    close(sv[0]);
    close(report[1]);
    Caller caller{sv[1], {}, {}};
    caller.run(into);
    close(sv[1]);
    double cpu = -1;
    if (read(report[0], &cpu, sizeof cpu) != sizeof cpu) cpu = -1;
    close(report[0]);
    waitFor(door);
    return {seconds(Clock::now() - start), cpu};
}

// A TCP connection on the loopback, as a BBS's telnet server has one: the door's end and
// the caller's.
std::pair<int, int> tcpConnection() {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        std::exit(1);
    int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(caller, reinterpret_cast<sockaddr*>(&address), length) != 0) std::exit(1);
    int door = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    return {door, caller};
}

// The CPU time of a running process's (only) thread, in seconds, from the scheduler.
double runSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    double nanoseconds = 0;
    in >> nanoseconds;
    return nanoseconds / 1e9;
}

// The descriptor a BBS hands its door the socket on, named in DOOR32.SYS.
constexpr int doorSocketFd = 5;

// A door directory with the file to send as its card file, a DOOR32.SYS for a telnet
// caller on doorSocketFd and the configuration that names it.
void layOutDoor(const fs::path& work, const std::string& bytes) {
    fs::create_directories(work / "node1");
    fs::create_directories(work / "run");
    fs::permissions(work / "run", fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(work / "VELLUMET.DAT", std::ios::binary) << bytes;
    std::ofstream(work / "node1" / "DOOR32.SYS", std::ios::binary)
        << "2\r\n" << doorSocketFd << "\r\n38400\r\nBench BBS 1.0\r\n7\r\nAnn Lee\r\nAnnie\r\n100\r\n60\r\n1\r\n1\r\n";
    std::ofstream(work / "node1.cfg", std::ios::binary)
        << (work / "node1" / "DOOR32.SYS").string() << "\nBench BBS\nAnn\nSysop\n";
}

// A Zmodem download over TCP as a caller has one: the real door started as a BBS starts it
// (DOOR32.SYS, the socket inherited, standard input and output /dev/null), the caller going
// through the title and the menus to the Zmodem download; or, `minimal`, minrelay on the
// same socket sending the same file at once. Timed, with the relaying process's CPU, from
// the sender's first frame at the caller to the end of the caller's rz.
RelayFigures tcpRun(const fs::path& build, const fs::path& work, const fs::path& into, bool minimal) {
    auto [doorEnd, callerEnd] = tcpConnection();
    std::string program = (build / (minimal ? "minrelay" : "vellumet")).string();
    std::string fd = std::to_string(doorSocketFd);
    pid_t relay = fork();
    if (relay == 0) {
        setsid();
        if (doorEnd == doorSocketFd)
            fcntl(doorEnd, F_SETFD, 0);  // dup2 onto itself would leave it closed at exec
        else
            dup2(doorEnd, doorSocketFd);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        if (chdir(work.c_str()) != 0) _exit(126);
        // What a door that will not start says is kept for the report below.
        int errors = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(errors, 2);
        setenv("XDG_RUNTIME_DIR", (work / "run").c_str(), 1);
        setenv("TERM", "ansi", 1);
        if (minimal)
            execl(program.c_str(), "minrelay", fd.c_str(), "VELLUMET.DAT", static_cast<char*>(nullptr));
        else
            execl(program.c_str(), "vellumet", "node1.cfg", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(doorEnd);
    // Pieces of the screens' texts that no colour change interrupts.
    static const std::vector<Answer> menus = {{"Turn Color On", "Y", true},
                                              {") to Continue", "\r", false},
                                              {"B-L-D-Q", "D", false},
                                              {"Proceed With Download", "3", false},
                                              {") to Continue", "\r", false}};
    Caller caller{callerEnd, {}, {}, {}, false};
    telnet_t* t = Caller::client(&caller);
    RelayFigures figures{-1, -1};
    if (caller.untilTransfer(t, minimal ? std::vector<Answer>{} : menus)) {
        double cpu = runSeconds(relay);
        auto start = Clock::now();
        caller.receive(t, into);
        figures = {seconds(Clock::now() - start), runSeconds(relay) - cpu};
    }
    telnet_free(t);
    shutdown(callerEnd, SHUT_RDWR);
    close(callerEnd);
    waitFor(relay);
    return figures;
}

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The real door against minrelay over TCP, taken in turn; false when a file came wrong.
bool tcpRuns(const fs::path& build, const fs::path& dir, const std::string& bytes, int megabytes, int runs,
             bool rich) {
    fs::path work = dir / "door", got = dir / "received" / "VELLUMET.DAT";
    fs::remove_all(work);
    layOutDoor(work, bytes);
    std::vector<double> seconds[2], cpu[2];
    for (int i = 0; i < runs; ++i)
        for (bool bare : {false, true}) {
            fs::remove(got);
            RelayFigures r = tcpRun(build, work, dir / "received", bare);
            if (r.seconds < 0 || contents(got) != bytes) {
                std::fprintf(stderr, "%s over TCP run %d: file differs; it said: %s\n", bare ? "minrelay" : "door", i,
                             contents(work / "stderr.txt").c_str());
                return false;
            }
            seconds[bare].push_back(r.seconds);
            cpu[bare].push_back(r.doorCpu);
        }
    double mb = megabytes, door = median(seconds[0]), bare = median(seconds[1]);
    double doorCpu = 1000.0 * median(cpu[0]) / mb, bareCpu = 1000.0 * median(cpu[1]) / mb;
    std::printf("door over tcp %s: %d MB, median of %d: door %.1f MB/s, minimal relay %.1f MB/s, "
                "to minimal %.3f, door %.2f ms CPU per MB, minimal relay %.2f ms per MB, cpu ratio %.2f\n",
                rich ? "0xFF-rich" : "random", megabytes, runs, mb / door, mb / bare, bare / door, doorCpu, bareCpu,
                doorCpu / bareCpu);
    std::fflush(stdout);
    fs::remove_all(work);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: telnetrelay DIR [MEGABYTES] [RUNS] [BUILD_DIR]\n");
        return 2;
    }
    fs::path dir = argv[1];
    int megabytes = argc > 2 ? std::atoi(argv[2]) : 20;
    int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    fs::path build = argc > 4 ? fs::path(argv[4]) : fs::path();
    fs::create_directories(dir / "send");
    fs::create_directories(dir / "received");
    fs::path file = dir / "send" / "VELLUMET.DAT";
    for (bool rich : {false, true}) {
        std::string bytes(static_cast<size_t>(megabytes) << 20, '\0');
        std::mt19937 random(20261223);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = rich && i % 2 == 0 ? '\xff' : static_cast<char>(random());
        std::ofstream(file, std::ios::binary) << bytes;

        std::vector<double> direct, relayed, minimal, cpu, minimalCpu;
        for (int i = 0; i < runs; ++i) {
            fs::path got = dir / "received" / "VELLUMET.DAT";
            fs::remove(got);
            direct.push_back(directRun(file, dir / "received"));
            if (contents(got) != bytes) std::fprintf(stderr, "direct run %d: file differs\n", i);
            for (bool bare : {false, true}) {
                fs::remove(got);
                RelayFigures r = relayedRun(file, dir / "received", bare);
                if (contents(got) != bytes) {
                    std::fprintf(stderr, "%s run %d: file differs\n", bare ? "minimal relay" : "relayed", i);
                    return 1;
                }
                (bare ? minimal : relayed).push_back(r.seconds);
                (bare ? minimalCpu : cpu).push_back(r.doorCpu);
            }
        }
        double mb = megabytes, d = median(direct), r = median(relayed), m = median(minimal), c = median(cpu);
        std::printf("telnet relay %s: %d MB, median of %d: direct %.1f MB/s, relayed %.1f MB/s, ratio %.3f, "
                    "minimal relay %.1f MB/s, to minimal %.3f, door cpu %.3f s (%.1f %% of the relayed run, "
                    "%.2f ms per MB; minimal relay %.2f ms per MB)\n",
                    rich ? "0xFF-rich" : "random", megabytes, runs, mb / d, mb / r, d / r, mb / m, m / r, c,
                    100.0 * c / r, 1000.0 * c / mb, 1000.0 * median(minimalCpu) / mb);
        if (!build.empty() && !tcpRuns(build, dir, bytes, megabytes, runs, rich)) return 1;
    }
    return 0;
}
