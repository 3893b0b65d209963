// The command on a terminal: the about box fitting narrow terminals and
// closing on the keys its button answers to, and batch progress.
#include "command_runner.h"

#include <poll.h>
#include <pty.h>
#include <utmp.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>

namespace {

using namespace pcxtest;

namespace fs = std::filesystem;

struct PtyRun {
    int exitCode = -1;
    std::string seen;  // everything written to the terminal
};

// Runs the command on a pseudo-terminal `columns` wide. Each time output
// arrives, react(seen, master) may answer on the terminal. A run that takes
// longer than 20 s is killed (and fails with exit code -1).
PtyRun RunOnTerminal(const std::vector<std::string>& args, int columns,
                     const std::function<void(const std::string&, int)>& react) {
    PtyRun run;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = (unsigned short)columns;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return run;
    if (pid == 0) {
        std::vector<char*> argv = {const_cast<char*>(PCX_COMMAND_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(PCX_COMMAND_PATH, argv.data());
        _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char buf[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || poll(&p, 1, left) <= 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            close(master);
            return run;
        }
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;  // EIO once the child has gone
        run.seen.append(buf, (size_t)n);
        react(run.seen, master);
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

TEST(AboutOnATerminal, FitsTheTerminalAndClosesOnItsKeys) {
    const struct {
        int columns;
        std::string key;
        const char* name;
    } cases[] = {
        {80, "\r", "Enter"}, {40, " ", "Space"}, {30, "\x1b", "Esc"}, {24, "q", "q"}, {200, "Q", "Q"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + " columns, " + c.name);
        bool answered = false;
        PtyRun run = RunOnTerminal({"about"}, c.columns, [&](const std::string& seen, int master) {
            if (!answered && seen.find("to close.") != std::string::npos) {
                ASSERT_EQ(write(master, c.key.data(), c.key.size()), (ssize_t)c.key.size());
                answered = true;
            }
        });
        ASSERT_TRUE(answered) << run.seen;
        EXPECT_EQ(run.exitCode, 0) << run.seen;
        EXPECT_NE(run.seen.find("PCX"), std::string::npos) << run.seen;
        // The key is not echoed, and no line is wider than the terminal.
        size_t frameLines = 0;
        for (const std::string& line : Lines(run.seen)) {
            EXPECT_LE(line.size(), (size_t)c.columns) << line;
            if (!line.empty() && (line[0] == '|' || line[0] == '+')) frameLines++;
        }
        EXPECT_GE(frameLines, 4u) << run.seen;
        if (c.key == "q") {
            EXPECT_EQ(run.seen.find("to close.q"), std::string::npos) << "echoed: " << run.seen;
        }
    }
}

// The terminal's settings that the about box changes and must give back.
bool SameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

// Stopped from outside while the about box waits for a key (its terminal
// in raw mode): once, when it closes the box itself, and twice, when the
// command stops at once. Either way the terminal's settings are as before.
TEST(AboutOnATerminal, GivesTheTerminalBackWhenStoppedFromOutside) {
    const struct {
        const char* name;
        std::vector<int> signals;
    } cases[] = {
        {"SIGTERM", {SIGTERM}},
        {"SIGHUP", {SIGHUP}},
        {"SIGTERM twice", {SIGTERM, SIGTERM}},
        {"SIGINT then SIGTERM", {SIGINT, SIGTERM}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios before{};
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(master);
            if (login_tty(slave) != 0) _exit(127);
            execl(PCX_COMMAND_PATH, PCX_COMMAND_PATH, "about", (char*)nullptr);
            _exit(127);
        }
        close(slave);
        // Signals once the box waits in raw mode (no line editing).
        std::string seen;
        bool signalled = false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        char buf[4096];
        while (std::chrono::steady_clock::now() < deadline) {
            termios now{};
            if (!signalled && tcgetattr(master, &now) == 0 && !(now.c_lflag & ICANON) &&
                seen.find("to close.") != std::string::npos) {
                for (int sig : c.signals) kill(pid, sig);
                signalled = true;
            }
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;  // EIO once the command has gone
            seen.append(buf, (size_t)n);
        }
        if (!signalled || std::chrono::steady_clock::now() >= deadline) kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        termios after{};
        EXPECT_EQ(tcgetattr(master, &after), 0);
        close(master);
        ASSERT_TRUE(signalled) << seen;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status << " " << seen;
        EXPECT_NE(seen.find("cancelled"), std::string::npos) << seen;
        EXPECT_TRUE(SameSettings(before, after)) << "lflag " << std::hex << before.c_lflag << " -> " << after.c_lflag;
    }
}

// A batch on a terminal shows files done of the total and the current
// file's percentage on one line, redrawn in place, then the summary.
TEST(BatchOnATerminal, ShowsProgressThenTheSummary) {
    TempDir dir;
    // Large enough flat images that a file takes a few rows' worth of
    // progress, small on disk.
    Rgb bands{1200, 900, std::vector<uint8_t>((size_t)1200 * 900 * 3)};
    for (size_t i = 0; i < bands.px.size(); ++i) bands.px[i] = (uint8_t)(i / 3 / 1200 / 100 * 40);
    WriteFile(dir / "src.ppm", PpmBytes(bands));
    ASSERT_EQ(Pcx({"convert", (dir / "src.ppm").string(), (dir / "src.pcx").string()}).exitCode, 0);
    std::vector<std::string> args = {"convert", "-j", "1", "-o", (dir / "out").string(), "--to", "png"};
    for (int i = 0; i < 24; ++i) {
        std::string name = "f" + std::to_string(i) + ".pcx";
        fs::copy_file(dir / "src.pcx", dir / name);
        args.push_back((dir / name).string());
    }
    auto start = std::chrono::steady_clock::now();
    PtyRun run = RunOnTerminal(args, 80, [](const std::string&, int) {});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(run.exitCode, 0) << run.seen;
    EXPECT_NE(run.seen.find("pcx: 0 of 24 files, "), std::string::npos) << run.seen;
    EXPECT_NE(run.seen.find("f0.pcx "), std::string::npos) << run.seen;
    EXPECT_NE(run.seen.find("%"), std::string::npos) << run.seen;
    EXPECT_NE(run.seen.find("\r"), std::string::npos) << run.seen;
    // The estimate comes once a second has passed.
    if (seconds > 2) {
        EXPECT_NE(run.seen.find(" left"), std::string::npos) << run.seen;
    }
    // The last thing is the summary, on a line of its own.
    std::vector<std::string> lines = Lines(run.seen);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("pcx: 24 of 24 files converted"), std::string::npos) << lines.back();
    // With -q, nothing at all.
    args.insert(args.begin() + 1, "-q");
    fs::remove_all(dir / "out");
    run = RunOnTerminal(args, 80, [](const std::string&, int) {});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.seen, "");
}

}  // namespace
