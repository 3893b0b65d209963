// Running the built pcx command and peer tools from tests, and the small
// pieces of image handling the comparisons need (independent of the code
// under test: a plain PNM parser and writer).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace pcxtest {

struct RunResult {
    int exitCode = -1;  // 128 + signal when killed by one
    std::string out;
    std::string err;
};

// Runs argv[0] (searched in PATH) with the arguments; feeds input to its
// standard input and collects both output streams.
inline RunResult RunProgram(const std::vector<std::string>& argv, const std::string& input = {}) {
    RunResult result;
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return result;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    size_t written = 0;
    if (input.empty()) {
        close(in[1]);
        in[1] = -1;
    }
    char buf[65536];
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
        int n = in[1] >= 0 ? 3 : 2;
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            if (!(fds[k].revents & (POLLIN | POLLHUP))) continue;
            ssize_t got = read(fds[k].fd, buf, sizeof buf);
            if (got > 0) (k == 0 ? result.out : result.err).append(buf, (size_t)got);
            else (k == 0 ? outOpen : errOpen) = false;
        }
        if (n == 3 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = (fds[2].revents & POLLOUT) ? write(in[1], input.data() + written, input.size() - written) : -1;
            if (put > 0) written += (size_t)put;
            if (put <= 0 || written == input.size()) {
                close(in[1]);
                in[1] = -1;
            }
        }
    }
    if (in[1] >= 0) close(in[1]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

inline RunResult Pcx(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), PCX_COMMAND_PATH);
    return RunProgram(args, input);
}

// Whether a program is on PATH (or is an absolute path that exists).
// The command run on a terminal of its own (so that it shows progress),
// sent the given signals one after the other as soon as its first progress
// output appears: how a user's Ctrl-C, or a kill, reaches a conversion
// that is under way.
struct SignalledRun {
    bool signalled = false;  // progress appeared and the signals were sent
    int status = 0;          // as waitpid gives it
    std::string seen;        // what the terminal showed
};

inline SignalledRun RunSignalledOnProgress(const std::vector<std::string>& args, const std::vector<int>& signals,
                                           const std::string& tmpdir = {}) {
    SignalledRun run;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return run;
    if (pid == 0) {
        if (!tmpdir.empty()) setenv("TMPDIR", tmpdir.c_str(), 1);
        // On a busy machine the command must not finish before this process
        // gets a CPU to send the signal: let it yield first.
        setpriority(PRIO_PROCESS, 0, 19);
        std::vector<char*> argv{const_cast<char*>(PCX_COMMAND_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(PCX_COMMAND_PATH, argv.data());
        _exit(127);
    }
    char buf[4096];
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;  // EIO once the child has gone
        run.seen.append(buf, (size_t)n);
        if (!run.signalled && run.seen.find('%') != std::string::npos) {
            for (int sig : signals) kill(pid, sig);
            run.signalled = true;
        }
    }
    close(master);
    waitpid(pid, &run.status, 0);
    return run;
}

inline bool HaveTool(const std::string& name) {
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

inline bool HavePillow() {
    return HaveTool("/usr/bin/python3") && RunProgram({"/usr/bin/python3", "-c", "import PIL"}).exitCode == 0;
}

inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(bytes.data(), (std::streamsize)bytes.size());
}

// A fresh directory for one test, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "pcx-test-XXXXXX").string();
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back(0);
        path_ = mkdtemp(buf.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path_;
};

// A folder for one case with $TMPDIR inside it; Leftovers lists what is in
// either besides the given names.
struct Place {
    TempDir dir;
    std::filesystem::path tmp = dir / "tmp";
    Place() { std::filesystem::create_directory(tmp); }
    std::vector<std::string> Leftovers(std::vector<std::string> expected = {}) const {
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            std::string name = e.path().filename().string();
            if (name != "tmp" && std::find(expected.begin(), expected.end(), name) == expected.end())
                left.push_back(name);
        }
        for (const auto& e : std::filesystem::directory_iterator(tmp))
            left.push_back("tmp/" + e.path().filename().string());
        return left;
    }
};

// An RGB image, three bytes per pixel.
struct Rgb {
    int width = 0, height = 0;
    std::vector<uint8_t> px;
    bool operator==(const Rgb&) const = default;
};

// Parses binary PBM, PGM or PPM (maxval 255) into RGB; false if it cannot.
inline bool ParsePnm(const std::string& bytes, Rgb* image) {
    size_t pos = 0;
    auto number = [&](long* v) {
        while (pos < bytes.size() && (isspace((unsigned char)bytes[pos]) || bytes[pos] == '#')) {
            if (bytes[pos] == '#')
                while (pos < bytes.size() && bytes[pos] != '\n') pos++;
            else
                pos++;
        }
        if (pos >= bytes.size() || !isdigit((unsigned char)bytes[pos])) return false;
        *v = 0;
        while (pos < bytes.size() && isdigit((unsigned char)bytes[pos])) *v = *v * 10 + (bytes[pos++] - '0');
        return true;
    };
    if (bytes.size() < 2 || bytes[0] != 'P') return false;
    char kind = bytes[1];
    pos = 2;
    long w, h, maxval = 1;
    if (!number(&w) || !number(&h)) return false;
    if (kind != '4' && (!number(&maxval) || maxval != 255)) return false;
    pos++;
    image->width = (int)w;
    image->height = (int)h;
    image->px.assign((size_t)w * h * 3, 0);
    size_t need = kind == '4' ? (size_t)((w + 7) / 8) * h : kind == '5' ? (size_t)w * h : (size_t)w * h * 3;
    if (bytes.size() < pos + need) return false;
    const uint8_t* d = reinterpret_cast<const uint8_t*>(bytes.data()) + pos;
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) {
            uint8_t* o = &image->px[((size_t)y * w + x) * 3];
            if (kind == '4') {
                bool black = d[y * ((w + 7) / 8) + x / 8] & (0x80 >> (x % 8));
                o[0] = o[1] = o[2] = black ? 0 : 255;
            } else if (kind == '5') {
                o[0] = o[1] = o[2] = d[y * w + x];
            } else if (kind == '6') {
                std::memcpy(o, d + (y * w + x) * 3, 3);
            } else {
                return false;
            }
        }
    return true;
}

// The image `pcx convert` makes of a file, read back from a PPM in dir; a
// conversion that fails is a test failure.
inline Rgb ConvertedToRgb(const std::filesystem::path& file, const TempDir& dir) {
    std::filesystem::path out = dir / "converted.ppm";
    RunResult r = Pcx({"convert", file.string(), out.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Rgb image;
    EXPECT_TRUE(ParsePnm(ReadFile(out), &image));
    return image;
}

inline std::string PpmBytes(const Rgb& image) {
    std::string s = "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    s.append(reinterpret_cast<const char*>(image.px.data()), image.px.size());
    return s;
}

// Where two images first differ, in words; empty when they are equal.
inline std::string Difference(const Rgb& want, const Rgb& got) {
    if (want.width != got.width || want.height != got.height)
        return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + " instead of " +
               std::to_string(want.width) + "x" + std::to_string(want.height);
    for (size_t i = 0; i < want.px.size(); i += 3)
        if (std::memcmp(&want.px[i], &got.px[i], 3) != 0) {
            size_t p = i / 3;
            char text[160];
            std::snprintf(text, sizeof text, "pixel (%zu, %zu) is %d,%d,%d instead of %d,%d,%d", p % want.width,
                          p / want.width, got.px[i], got.px[i + 1], got.px[i + 2], want.px[i], want.px[i + 1],
                          want.px[i + 2]);
            return text;
        }
    return {};
}

// Test images: `colors` distinct colours (2 = black and white; gray = 256
// greys) spread over the image so that neighbouring pixels differ and runs
// of equal pixels occur too.
enum class Kind { Bitmap, Gray, Indexed, Rgb };

inline Rgb MakeImage(Kind kind, int width, int height, int colors = 256) {
    Rgb im{width, height, std::vector<uint8_t>((size_t)width * height * 3)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* o = &im.px[((size_t)y * width + x) * 3];
            int v = (x / 3 + y * 7 + (x * y) % 5);
            switch (kind) {
                case Kind::Bitmap: o[0] = o[1] = o[2] = ((x + y / 2) % 3 == 0) ? 0 : 255; break;
                case Kind::Gray: o[0] = o[1] = o[2] = (uint8_t)(v * 37 % 256); break;
                case Kind::Indexed: {
                    int c = v % colors;
                    // Distinct colours for every index below 256.
                    o[0] = (uint8_t)(c * 53 % 256);
                    o[1] = (uint8_t)(c * 101 % 256 ^ 0x5a);
                    o[2] = (uint8_t)c;
                    break;
                }
                case Kind::Rgb:
                    o[0] = (uint8_t)(x * 255 / std::max(width - 1, 1));
                    o[1] = (uint8_t)(y * 255 / std::max(height - 1, 1));
                    o[2] = (uint8_t)((x * 7 + y * 13) % 256);
                    break;
            }
        }
    return im;
}

// The image as the PNM flavour of its kind (PBM for bitmaps, PGM for grey).
inline std::string PnmBytesOfKind(const Rgb& im, Kind kind) {
    std::string head = std::to_string(im.width) + " " + std::to_string(im.height) + "\n";
    std::string s;
    if (kind == Kind::Bitmap) {
        s = "P4\n" + head;
        size_t rowBytes = (size_t)(im.width + 7) / 8;
        for (int y = 0; y < im.height; ++y) {
            std::string row(rowBytes, '\0');
            for (int x = 0; x < im.width; ++x)
                if (im.px[((size_t)y * im.width + x) * 3] == 0) row[x / 8] |= (char)(0x80 >> (x % 8));
            s += row;
        }
    } else if (kind == Kind::Gray) {
        s = "P5\n" + head + "255\n";
        for (size_t i = 0; i < im.px.size(); i += 3) s += (char)im.px[i];
    } else {
        s = PpmBytes(im);
    }
    return s;
}

// Writes the image to pnm as a file of its kind and has `pcx convert` make
// pcx of it. Indexed images come from PNG palettes in practice; from PNM the
// command must be asked for them.
inline RunResult ConvertPnmToPcx(const Rgb& image, Kind kind, const std::filesystem::path& pnm,
                                 const std::filesystem::path& pcx) {
    WriteFile(pnm, PnmBytesOfKind(image, kind));
    std::vector<std::string> args = {"convert", pnm.string(), pcx.string()};
    if (kind == Kind::Indexed) args.insert(args.end(), {"--mode", "indexed"});
    return Pcx(args);
}

inline const char* KindName(Kind k) {
    switch (k) {
        case Kind::Bitmap: return "bitmap";
        case Kind::Gray: return "gray";
        case Kind::Indexed: return "indexed";
        case Kind::Rgb: return "rgb";
    }
    return "";
}

}  // namespace pcxtest
