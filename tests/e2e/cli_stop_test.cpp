// The pcx command stopped from outside and fed through pipes: SIGINT,
// SIGTERM and SIGHUP through a terminal and through `timeout`, a second
// Ctrl-C, a reader that stops reading or goes away, standard input and
// output as pipes and files, and a small or missing $TMPDIR. Nothing may be
// left in $TMPDIR or beside the destination after any of them.
#include "command_runner.h"


namespace {

using namespace pcxtest;

namespace fs = std::filesystem;

// Inputs made once: a large RGB image as PPM and as PCX (large enough that
// converting it takes a while and its output fills any pipe), and a small
// one.
struct Inputs {
    TempDir dir;
    fs::path bigPpm = dir / "big.ppm", bigPcx = dir / "big.pcx", smallPcx = dir / "small.pcx";
    Inputs() {
        WriteFile(bigPpm, PpmBytes(MakeImage(Kind::Rgb, 4000, 1500)));
        EXPECT_EQ(Pcx({"convert", bigPpm.string(), bigPcx.string(), "-q"}).exitCode, 0);
        WriteFile(dir / "small.ppm", PpmBytes(MakeImage(Kind::Rgb, 33, 20)));
        EXPECT_EQ(Pcx({"convert", (dir / "small.ppm").string(), smallPcx.string()}).exitCode, 0);
    }
};

const Inputs& Files() {
    static Inputs* inputs = new Inputs();
    return *inputs;
}

// Runs a bash script with $PCX, $BIGPPM, $BIGPCX, $SMALLPCX set, in the
// place's folder, with $TMPDIR inside it unless the script sets another.
RunResult Script(const Place& place, const std::string& script, const std::string& input = {}) {
    const Inputs& f = Files();
    std::string env = "export PCX='" + std::string(PCX_COMMAND_PATH) + "' BIGPPM='" + f.bigPpm.string() +
                      "' BIGPCX='" + f.bigPcx.string() + "' SMALLPCX='" + f.smallPcx.string() + "' TMPDIR='" +
                      place.tmp.string() + "'; cd '" + place.dir.path().string() + "' && ";
    return RunProgram({"bash", "-c", env + script}, input);
}

// ------------------------------------------------------------ signals

struct SignalCase {
    const char* name;
    int signal;
    bool twice;  // a second signal right after the first
};

// On a terminal the command shows progress; the first progress output
// shows the save under way, which is when the signal comes.
TEST(CliStop, SignalsThroughATerminalCancelAndLeaveNothing) {
    const SignalCase cases[] = {
        {"SIGINT", SIGINT, false}, {"SIGTERM", SIGTERM, false}, {"SIGHUP", SIGHUP, false},
        {"SIGINT twice", SIGINT, true}, {"SIGTERM then SIGINT", SIGTERM, true},
    };
    // Conversions the module reports progress for: a save and two opens.
    const std::pair<fs::path, const char*> conversions[] = {
        {Files().bigPpm, "old.pcx"}, {Files().bigPcx, "old.png"}, {Files().bigPcx, "old.ppm"}};
    for (const SignalCase& c : cases) {
        for (const auto& [input, out] : conversions) {
            Place place;
            std::vector<int> signals{c.signal};
            if (c.twice) signals.push_back(SIGINT);
            // A run that ended well had finished before the signals came (a
            // loaded machine may not run this process until then): it tests
            // nothing, and is run again. A command that ignored them would
            // end well every time and fail below.
            SignalledRun run;
            for (int attempt = 0; attempt < 5; ++attempt) {
                WriteFile(place.dir / out, "old contents");
                run = RunSignalledOnProgress({"convert", input.string(), (place.dir / out).string()}, signals,
                                             place.tmp.string());
                if (!run.signalled || !WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) break;
            }
            const std::string& seen = run.seen;
            const int status = run.status;
            ASSERT_TRUE(run.signalled) << c.name << " " << out << ": " << seen;
            ASSERT_TRUE(WIFEXITED(status)) << c.name << " " << out << ": " << seen;
            EXPECT_EQ(WEXITSTATUS(status), 130) << c.name << " " << out << ": " << seen;
            EXPECT_EQ(ReadFile(place.dir / out), "old contents") << c.name << " " << out;
            EXPECT_EQ(place.Leftovers({out}), std::vector<std::string>{}) << c.name << " " << out;
        }
    }
}

// Through `timeout`, while the command is blocked: reading an input that
// does not end, and writing to a reader that does not read. Were the
// signal not taken, the first would wait for its input and the second
// finish once the reader drains the pipe, both with status 0.
TEST(CliStop, SignalsThroughTimeoutStopABlockedCommand) {
    struct Case {
        const char* name;
        std::string script;  // SIG stands for the signal's name
    };
    const Case cases[] = {
        {"reading",
         "mkfifo in && { (head -c 100000 \"$BIGPPM\"; sleep 5) > in 2>/dev/null & } && "
         "timeout --preserve-status -s SIG 0.5 \"$PCX\" convert - out.png --from ppm < in; echo status=$?"},
        {"writing",
         "timeout --preserve-status -s SIG 0.5 \"$PCX\" convert \"$BIGPCX\" - --to ppm | (sleep 5; cat > /dev/null); "
         "echo status=${PIPESTATUS[0]}"},
    };
    for (const Case& c : cases) {
        for (const char* sig : {"INT", "TERM", "HUP"}) {
            Place place;
            std::string script = c.script;
            script.replace(script.find("SIG"), 3, sig);
            RunResult r = Script(place, script);
            EXPECT_NE(r.out.find("status=130"), std::string::npos) << c.name << " " << sig << ": " << r.out << r.err;
            EXPECT_EQ(place.Leftovers({"in"}), std::vector<std::string>{}) << c.name << " " << sig;
        }
    }
}

// A reader that goes away ends the command quietly with status 1, for a
// streamed output and for one staged first.
TEST(CliStop, ClosedOutputPipeEndsQuietly) {
    for (const char* to : {"ppm", "png", "pcx"}) {
        Place place;
        std::string from = std::string(to) == "pcx" ? "\"$BIGPPM\"" : "\"$BIGPCX\"";
        RunResult r = Script(place, "\"$PCX\" convert " + from + " - --to " + to +
                                        " 2> err.txt | head -c 10 > /dev/null; echo status=${PIPESTATUS[0]}; "
                                        "cat err.txt >&2; rm err.txt");
        EXPECT_NE(r.out.find("status=1"), std::string::npos) << to << ": " << r.out;
        EXPECT_EQ(r.err, "") << to;
        EXPECT_EQ(place.Leftovers(), std::vector<std::string>{}) << to;
    }
}

// ------------------------------------------------------------ streams

struct StreamCase {
    const char* name;
    std::string script;  // prints what is compared with `want`
    std::string want;    // a file of Files(), or "" for the PNG signature
};

// Standard input used in place when it is a file, pipes and FIFOs read like
// it, outputs streamed to pipes: all give the bytes a file-to-file
// conversion gives, and none needs $TMPDIR (set to a missing folder here,
// but for the input held beyond memory).
TEST(CliStreams, PipesFifosAndRedirectionsGiveTheSameBytes) {
    const Inputs& f = Files();
    ASSERT_EQ(Pcx({"convert", f.smallPcx.string(), (f.dir / "small.png").string()}).exitCode, 0);
    const std::string noTmp = "TMPDIR=/nonexistent ";
    const StreamCase cases[] = {
        {"stdin from a file", noTmp + "\"$PCX\" convert - - --from pcx --to png < \"$SMALLPCX\"", "small.png"},
        {"stdin from a pipe", "cat \"$SMALLPCX\" | " + noTmp + "\"$PCX\" convert - - --from pcx --to png",
         "small.png"},
        {"process substitution", noTmp + "\"$PCX\" convert <(cat \"$SMALLPCX\") - --to png", "small.png"},
        {"FIFO", "mkfifo in && { cat \"$SMALLPCX\" > in & } && " + noTmp + "\"$PCX\" convert in - --to png",
         "small.png"},
        {"large PPM streamed to a pipe", noTmp + "\"$PCX\" convert \"$BIGPCX\" - --to ppm | cat", "big.ppm"},
        {"large PCX on a pipe, held beyond memory", "cat \"$BIGPCX\" | \"$PCX\" convert - - --from pcx --to ppm",
         "big.ppm"},
        {"large PPM from a file to PCX on a pipe", "\"$PCX\" convert - - --from ppm --to pcx < \"$BIGPPM\" | cat",
         "big.pcx"},
    };
    for (const StreamCase& c : cases) {
        Place place;
        RunResult r = Script(place, c.script);
        EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
        EXPECT_TRUE(r.out == ReadFile(f.dir / c.want)) << c.name << ": " << r.out.size() << " bytes";
        EXPECT_EQ(place.Leftovers({"in"}), std::vector<std::string>{}) << c.name;
    }
}

// Where a copy of the input or of the decoded image is needed, a $TMPDIR
// that is missing or too small is named in the message, with the system's
// reason, and nothing is left in it.
TEST(CliStreams, MissingOrSmallTmpdirIsNamedWithTheReason) {
    const struct {
        const char* name;
        std::string command;
    } cases[] = {
        {"standard input held beyond memory", "cat \"$BIGPCX\" | \"$PCX\" convert - out.ppm --from pcx"},
        {"a PCX image kept for a save that reads it twice", "\"$PCX\" convert \"$BIGPCX\" out.pcx"},
        {"a PCX image kept for another mode", "\"$PCX\" convert \"$BIGPCX\" out.png --mode gray"},
        {"an image's rows kept for the colour quantiser", "\"$PCX\" convert \"$BIGPPM\" out.pcx --colors 16"},
        {"an image's palette indices kept for a save",
         "\"$PCX\" convert \"$BIGPCX\" - --to pgm | \"$PCX\" convert - out.pcx --from pgm --mode indexed"},
    };
    const bool canMount = geteuid() == 0 && RunProgram({"unshare", "-m", "true"}).exitCode == 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Place place;
        RunResult r = Script(place, "export TMPDIR=/nonexistent; " + c.command);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("$TMPDIR (/nonexistent): No such file or directory"), std::string::npos) << r.err;
        EXPECT_EQ(place.Leftovers(), std::vector<std::string>{});
        if (!canMount) continue;
        r = Script(place, "unshare -m --propagation private sh -c 'mount -t tmpfs -o size=64k tmpfs \"$TMPDIR\" && { " +
                              c.command + "; }; status=$?; ls -A \"$TMPDIR\"; exit $status'");
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("$TMPDIR (" + place.tmp.string() + "): No space left on device"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "") << "nothing left in the small $TMPDIR";
        EXPECT_EQ(place.Leftovers(), std::vector<std::string>{});
    }
    if (!canMount) GTEST_SKIP() << "a small $TMPDIR needs a private mount namespace (unshare -m as root)";
}

TEST(CliStreams, InfoReadsStandardInput) {
    RunResult r = Pcx({"info", "--json", "-"}, ReadFile(Files().smallPcx));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\"width\":33"), std::string::npos) << r.out;
}

TEST(CliStreams, AboutPictureGoesToStandardOutput) {
    RunResult r = Pcx({"about", "--png", "-"});
    if (r.exitCode != 0 && r.err.find("font") != std::string::npos) GTEST_SKIP() << "no console font: " << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

}  // namespace
