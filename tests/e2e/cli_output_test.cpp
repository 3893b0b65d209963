// Where the pcx command's output goes: devices, FIFOs and sockets written
// straight through, existing files refused, kept or replaced as asked,
// symbolic and hard links, the replaced file's mode and owner, and nothing
// left beside the destination or in $TMPDIR after any of them.
#include "command_runner.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <functional>
#include <thread>

namespace {

using namespace pcxtest;

namespace fs = std::filesystem;

// A 5 x 3 RGB image, as PPM, and its bytes as PNG and PCX (made by the
// command itself, once).
struct Fixture {
    TempDir dir;
    std::string ppm = PpmBytes(MakeImage(Kind::Rgb, 5, 3));
    std::string png, pcx;
    Fixture() {
        WriteFile(dir / "in.ppm", ppm);
        EXPECT_EQ(Pcx({"convert", (dir / "in.ppm").string(), (dir / "in.png").string()}).exitCode, 0);
        EXPECT_EQ(Pcx({"convert", (dir / "in.ppm").string(), (dir / "in.pcx").string()}).exitCode, 0);
        png = ReadFile(dir / "in.png");
        pcx = ReadFile(dir / "in.pcx");
    }
};

const Fixture& Inputs() {
    static Fixture* fixture = new Fixture();
    return *fixture;
}

// Shell scripts run in a fresh folder $D with $PCX the command, $IN a PPM
// input and $TMPDIR a folder inside $D.
std::string Env(const TempDir& dir) {
    return "D='" + dir.path().string() + "' PCX='" + PCX_COMMAND_PATH + "' IN='" + (Inputs().dir / "in.ppm").string() +
           "' TMPDIR='" + (dir / "tmp").string() + "' ";
}

RunResult Script(const TempDir& dir, const std::string& script, const std::string& input = {}) {
    fs::create_directories(dir / "tmp");
    return RunProgram({"sh", "-c", Env(dir) + "; export D PCX IN TMPDIR; cd \"$D\" && " + script}, input);
}

std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ------------------------------------------------------------ destinations

struct DestinationCase {
    const char* name;
    const char* setup;      // shell commands run in the folder first
    const char* command;    // the conversion
    int exitCode;
    const char* saying;     // words standard error must hold ("" for none)
    const char* check;      // shell test that must pass afterwards
    std::vector<std::string> left;  // the folder's entries afterwards (tmp aside)
};

TEST(CliOutput, DestinationsAreWrittenRefusedOrReplacedAsTheyAsk) {
    const std::vector<DestinationCase> cases = {
        {"new file", "", "$PCX convert $IN out.png", 0, "", "test -f out.png && test \"$(stat -c %a out.png)\" = 644",
         {"out.png"}},
        {"existing file keeps its mode", "echo old > out.png && chmod 640 out.png", "$PCX convert $IN out.png", 0, "",
         "test \"$(stat -c %a out.png)\" = 640 && ! grep -q old out.png", {"out.png"}},
        {"read-only file is refused", "echo old > out.png && chmod 444 out.png", "$PCX convert $IN out.png", 1,
         "-f", "grep -q old out.png", {"out.png"}},
        {"read-only file replaced with -f", "echo old > out.png && chmod 444 out.png", "$PCX convert $IN out.png -f",
         0, "", "! grep -q old out.png && test \"$(stat -c %a out.png)\" = 444", {"out.png"}},
        {"-n leaves an existing file", "echo old > out.png", "$PCX convert $IN out.png -n", 0, "not replaced",
         "grep -q old out.png", {"out.png"}},
        {"-n writes a missing file", "", "$PCX convert $IN out.png --no-clobber", 0, "", "test -s out.png",
         {"out.png"}},
        {"symlink written through to its target",
         "mkdir other && echo old > other/target.png && ln -s other/target.png out.png",
         "$PCX convert $IN out.png", 0, "",
         "test -L out.png && ! grep -q old other/target.png && test \"$(ls -A other)\" = target.png",
         {"other", "out.png"}},
        {"dangling symlink creates its target", "mkdir other && ln -s other/new.png out.png",
         "$PCX convert $IN out.png", 0, "", "test -L out.png && test -s other/new.png", {"other", "out.png"}},
        {"hard link is split, and said", "echo old > out.png && ln out.png twin.png", "$PCX convert $IN out.png", 0,
         "hard link", "grep -q old twin.png && ! grep -q old out.png", {"out.png", "twin.png"}},
        {"folder is refused", "mkdir out.png", "$PCX convert $IN out.png", 1, "directory", "test -d out.png",
         {"out.png"}},
        {"character device stays a device", "mknod null c 1 3", "$PCX convert $IN null --to png", 0, "",
         "test -c null", {"null"}},
        {"PCX to a character device", "mknod null c 1 3", "$PCX convert $IN null --to pcx", 0, "", "test -c null",
         {"null"}},
        {"FIFO gets the bytes", "mkfifo fifo && (cat fifo > got.png &)",
         "$PCX convert $IN fifo --to png && sleep 0.2 && cmp got.png \"$PNG\"", 0, "",
         "test -p fifo", {"fifo", "got.png"}},
        {"/dev/stdout into a pipe", "", "$PCX convert $IN /dev/stdout --to png | cat > got.png && cmp got.png \"$PNG\"",
         0, "", "true", {"got.png"}},
        {"/dev/stdout redirected to a file", "", "$PCX convert $IN /dev/stdout --to png > got.png && cmp got.png \"$PNG\"",
         0, "", "true", {"got.png"}},
        // A batch looks at its output folder once, before it starts: a file
        // that takes an output's name later (here while the input, a FIFO,
        // is still being written) is judged when the output is put in place.
        {"batch: a file that came meanwhile is kept with -n", "mkdir out && mkfifo in.pcx",
         "{ { exec 3>in.pcx; echo old > out/in.png; cat \"$PCXIN\" >&3; } & $PCX convert in.pcx -o out --to png -n; }",
         1,
         "took its name", "wait; grep -q old out/in.png && test \"$(ls -A out)\" = in.png", {"in.pcx", "out"}},
        {"batch: a file that came meanwhile is replaced", "mkdir out && mkfifo in.pcx",
         "{ { exec 3>in.pcx; echo old > out/in.png; chmod 640 out/in.png; cat \"$PCXIN\" >&3; } & "
         "$PCX convert in.pcx -o out --to png; }", 0, "",
         "wait; ! grep -q old out/in.png && test -s out/in.png && test \"$(stat -c %a out/in.png)\" = 640 && test \"$(ls -A out)\" = in.png",
         {"in.pcx", "out"}},
        {"batch: a read-only file that came meanwhile is refused", "mkdir out && mkfifo in.pcx",
         "{ { exec 3>in.pcx; echo old > out/in.png; chmod 444 out/in.png; cat \"$PCXIN\" >&3; } & "
         "$PCX convert in.pcx -o out --to png; }", 1, "read-only",
         "wait; grep -q old out/in.png && test \"$(ls -A out)\" = in.png", {"in.pcx", "out"}},
    };
    for (const DestinationCase& c : cases) {
        TempDir dir;
        std::string script = std::string("PNG='") + (Inputs().dir / "in.png").string() + "' PCXIN='" +
                             (Inputs().dir / "in.pcx").string() + "'; " + c.setup +
                             (c.setup[0] ? " && " : "") + c.command + " 2> err.txt; status=$?; cat err.txt >&2; rm "
                             "err.txt; " + c.check + " || echo CHECK FAILED; exit $status";
        RunResult r = Script(dir, script);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.saying), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(r.out.find("CHECK FAILED"), std::string::npos) << c.name << ": " << r.err;
        std::vector<std::string> left = Entries(dir.path());
        left.erase(std::remove(left.begin(), left.end(), "tmp"), left.end());
        EXPECT_EQ(left, c.left) << c.name << ": nothing beside the destination";
        EXPECT_TRUE(fs::is_empty(dir / "tmp")) << c.name << ": nothing in $TMPDIR";
    }
}

// The real /dev/null, in a mount namespace of the test's own with a /dev
// of its own, so that a fault cannot replace the machine's device.
TEST(CliOutput, DevNullStaysADevice) {
    if (geteuid() != 0 || RunProgram({"unshare", "-m", "true"}).exitCode != 0)
        GTEST_SKIP() << "needs a private mount namespace (unshare -m as root)";
    TempDir dir;
    for (const char* to : {"png", "ppm", "pcx"}) {
        RunResult r = Script(dir, std::string("unshare -m --propagation private sh -c 'mount -t tmpfs tmpfs /dev && "
                                              "mknod -m 666 /dev/null c 1 3 && \"$PCX\" convert \"$IN\" /dev/null "
                                              "--to ") + to + " && test -c /dev/null && echo DEVICE'");
        EXPECT_EQ(r.exitCode, 0) << to << ": " << r.err;
        EXPECT_NE(r.out.find("DEVICE"), std::string::npos) << to << ": " << r.err;
    }
}

// A listening local socket takes the bytes like a pipe.
TEST(CliOutput, SocketGetsTheBytes) {
    TempDir dir;
    std::string path = (dir / "sock").string();
    int server = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(server, 1), 0);
    std::string got;
    std::thread reader([&] {
        int c = accept(server, nullptr, nullptr);
        char buf[4096];
        ssize_t n;
        while ((n = read(c, buf, sizeof buf)) > 0) got.append(buf, (size_t)n);
        close(c);
    });
    RunResult r = Pcx({"convert", (Inputs().dir / "in.ppm").string(), path, "--to", "pcx"});
    reader.join();
    close(server);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(got, Inputs().pcx);
}

// As root the replaced file keeps its owner and group; as another user a
// file that user may not write is refused in words.
TEST(CliOutput, OwnerIsKeptAndOtherUsersFilesRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own files as someone else";
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    RunResult r = Script(dir,
                         "echo old > out.png && chown 65534:65534 out.png && chmod 664 out.png && "
                         "$PCX convert $IN out.png && stat -c '%u:%g %a' out.png");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("65534:65534 664"), std::string::npos) << r.out;
    if (RunProgram({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "true"}).exitCode != 0)
        GTEST_SKIP() << "cannot run as another user";
    // Root's file, which nobody may write, in a folder everyone may write.
    r = Script(dir,
               "cp \"$IN\" in.ppm && chmod 644 in.ppm && echo old > mine.png && chmod 644 mine.png && chmod 1777 . && "
               "setpriv --reuid=65534 --regid=65534 --clear-groups $PCX convert in.ppm mine.png; status=$?; "
               "grep -q old mine.png || echo REPLACED; exit $status");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("read-only or not yours"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("REPLACED"), std::string::npos);
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"in.ppm", "mine.png", "out.png", "tmp"}));
}

// ------------------------------------------------------------ write errors

// A file-size limit stops every format with the system's words, naming the
// output, and leaves the old file and nothing else.
TEST(CliOutput, WriteErrorsGiveTheSystemsReasonAndTheOutput) {
    TempDir dir;
    WriteFile(dir / "big.ppm", PpmBytes(MakeImage(Kind::Rgb, 300, 200)));
    for (const char* out : {"out.pcx", "out.png", "out.ppm", "out.pgm", "out.pam"}) {
        RunResult r = Script(dir, std::string("echo old > ") + out + " && ulimit -f 2 && exec $PCX convert big.ppm " +
                                      out + " -q");
        EXPECT_EQ(r.exitCode, 1) << out << ": " << r.err;
        EXPECT_NE(r.err.find(std::string("cannot write ") + out + ": File too large"), std::string::npos)
            << out << ": " << r.err;
        EXPECT_EQ(ReadFile(dir / out), "old\n") << out;
        EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"big.ppm", out, "tmp"})) << out;
        fs::remove(dir / out);
    }
}

}  // namespace
