// The GIMP plug-in inside real GIMP: one batch session of gimp-console with
// a throw-away profile (GIMP2_DIRECTORY) runs the whole table through the
// plug-in's procedures, next to GIMP's own PCX plug-in; the tests then
// compare what it wrote with what the pcx command and netpbm make of the
// same files.
#include "command_runner.h"

#include <map>
#include <set>

namespace {

using namespace pcxtest;
namespace fs = std::filesystem;

// A file the session opens, and whether it exports the image again.
struct LoadCase {
    // Ties the parts together: it names the output files and is the key under which the outcome is
    // found.
    std::string name;
    fs::path file;
    // If set, the opened image is also written to NAME_again.pcx.
    bool exportAgain = false;
};

// An image GIMP opens with its own loaders and the plug-in exports.
struct ExportCase {
    std::string name;
    std::string load;     // Script-Fu expression giving the image
    std::string prepare;  // applied to image `img` and drawable `d` first
    // Left empty where the exact pixels are not fixed beforehand; the comparison with the source
    // is then skipped.
    Rgb pixels;           // what the export must hold
    // Bits per pixel and planes expected in the header of the exported file.
    std::pair<int, int> bitsAndPlanes;
};

// One line per case on GIMP's standard error: PCXTEST|name|OK|extra or
// PCXTEST|name|ERR|message.
struct Outcome {
    bool ok = false;
    std::string detail;
};

// Runs GIMP once for all the tests, since starting it is slow. The constructor prepares the cases,
// runs the session and stores the outcomes; after that the object is only read.
class GimpSession {
public:
    // The first call starts GIMP and waits for it, later calls return the finished session. A
    // caller must know beforehand that GIMP is installed, as SetUp makes sure.
    static GimpSession& Get() {
        static GimpSession session;
        return session;
    }

    bool ran() const { return ran_; }
    const std::string& log() const { return log_; }
    const std::vector<LoadCase>& loads() const { return loads_; }
    const std::vector<ExportCase>& exports() const { return exports_; }
    const std::map<std::string, Outcome>& outcomes() const { return outcomes_; }
    // Where the script writes its results and the tests look for them.
    fs::path Out(const std::string& name) const { return dir_ / "out" / name; }

private:
    // The order matters: the script is put together from both tables, and the run needs the
    // profile, the source files and the output directory in place.
    GimpSession() {
        fs::create_directories(dir_ / "out");
        MakeLoadCases();
        MakeExportCases();
        MakeProfile();
        Run();
    }

    // The damaged file has to stay the last entry, because Script and two of the tests fetch it
    // with loads_.back().
    void MakeLoadCases() {
        const fs::path data = fs::path(PCX_SOURCE_DIR) / "tests" / "data" / "corpus";
        struct Made {
            const char* name;
            Kind kind;
            int colors;
            const char* mode;
        };
        const Made made[] = {
            {"bitmap", Kind::Bitmap, 2, "bitmap"},
            {"gray", Kind::Gray, 256, "gray"},
            {"indexed16", Kind::Indexed, 16, "indexed"},
            {"indexed200", Kind::Indexed, 200, "indexed"},
            {"rgb", Kind::Rgb, 0, "rgb"},
            {"odd_width_rgb", Kind::Rgb, 0, "rgb"},
        };
        for (const Made& m : made) {
            // 37 is odd, so one plane of a line takes 37 bytes and is padded to 38; 64 needs no
            // padding.
            int width = std::string(m.name).rfind("odd", 0) == 0 ? 37 : 64;
            fs::path pnm = dir_ / (std::string(m.name) + ".pnm"), pcx = dir_ / (std::string(m.name) + ".pcx");
            WriteFile(pnm, PnmBytesOfKind(MakeImage(m.kind, width, 48, m.colors), m.kind));
            Pcx({"convert", "-q", pnm.string(), pcx.string(), "--mode", m.mode});
            loads_.push_back({m.name, pcx, true});
        }
        // The case is named after the file without directory and extension, for example CGA_FSD.
        for (const char* kept : {"cga/CGA_FSD.PCX", "cga/CGA_BW.PCX", "odd_stride.pcx", "p_4_planes.pcx", "pil184.pcx"})
            loads_.push_back({fs::path(kept).stem().string(), data / kept, false});
        // 300 by 150 dots per inch in the header.
        std::string rgb = ReadFile(dir_ / "rgb.pcx");
        std::string dpi = rgb;
        // The header holds the horizontal resolution in bytes 12 and 13 and the vertical one in 14
        // and 15, low byte first. 300 is 1 x 256 + 44, so the bytes are 44 and 1; 150 fits in the
        // low byte.
        dpi[12] = (char)(300 & 0xff), dpi[13] = (char)(300 >> 8), dpi[14] = (char)150, dpi[15] = 0;
        WriteFile(dir_ / "dpi.pcx", dpi);
        loads_.push_back({"dpi", dir_ / "dpi.pcx", false});
        // Data that end early: the rest is filled in, and GIMP says so.
        WriteFile(dir_ / "short.pcx", rgb.substr(0, 128 + (rgb.size() - 128) / 3));
        loads_.push_back({"short", dir_ / "short.pcx", false});
        // Damaged: the procedure fails in the command's words, GIMP goes on.
        loads_.push_back({"damaged", data / "01r_00.pcx", false});
    }

    void MakeExportCases() {
        Rgb rgb = MakeImage(Kind::Rgb, 45, 31), gray = MakeImage(Kind::Gray, 45, 31);
        WriteFile(dir_ / "source_rgb.ppm", PpmBytes(rgb));
        WriteFile(dir_ / "source_gray.pgm", PnmBytesOfKind(gray, Kind::Gray));
        // GIMP's load procedures take the file name twice, as the path and as the name the user
        // entered. They return a list, from which car takes the image.
        auto pnmLoad = [this](const char* name) {
            std::string p = (dir_ / name).string();
            return "(car (file-pnm-load RUN-NONINTERACTIVE \"" + p + "\" \"" + p + "\"))";
        };
        exports_.push_back({"export_rgb", pnmLoad("source_rgb.ppm"), "", rgb, {8, 3}});
        exports_.push_back({"export_gray", pnmLoad("source_gray.pgm"), "", gray, {8, 1}});
        // Adds an alpha channel but changes no colour, so the export must still hold the source
        // pixels.
        exports_.push_back({"export_rgba", pnmLoad("source_rgb.ppm"), "(gimp-layer-add-alpha d)", rgb, {8, 3}});
        // GIMP builds the palette of up to 255 colours, so the pixels are not known beforehand and
        // stay empty. More than 16 colours means 8 bits in one plane.
        exports_.push_back({"export_rgb_as_indexed",
                            pnmLoad("source_rgb.ppm"),
                            "(gimp-image-convert-indexed img CONVERT-DITHER-NONE CONVERT-PALETTE-GENERATE 255 FALSE "
                            "FALSE \"\")",
                            {},
                            {8, 1}});
    }

    void MakeProfile() {
        // Only the plug-ins the table needs, so GIMP starts quickly: Script-Fu
        // for the batch, PNG and PNM, GIMP's own PCX plug-in (the plug-in
        // must win over it), and ours.
        fs::path plugins = dir_ / "profile" / "plug-ins";
        fs::create_directories(plugins);
        for (const char* p : {"script-fu", "file-png", "file-pnm", "file-pcx"}) {
            fs::path system = fs::path(GIMP_SYSTEM_PLUGIN_DIR) / p;
            // A plug-in missing from the system directory is passed over and simply not available
            // in the session.
            if (fs::exists(system)) fs::create_directory_symlink(system, plugins / p);
        }
        fs::path ours = fs::path(GIMP_PLUGIN_FILE);
        // The link keeps the directory's name, because GIMP 2.10 looks for a plug-in in a
        // directory named like its executable.
        fs::create_directory_symlink(ours.parent_path(), plugins / ours.parent_path().filename());
        for (const char* d : {"brushes", "dynamics", "fonts", "gradients", "palettes", "patterns", "tool-presets"})
            fs::create_directories(dir_ / "profile" / d);
        // Names the one directory to search, so GIMP does not go through the system's full set of
        // plug-ins.
        WriteFile(dir_ / "profile" / "gimprc", "(plug-in-path \"" + plugins.string() + "\")\n");
    }

    // Adds no escapes, so s must hold neither a quote nor a backslash.
    static std::string Quote(const std::string& s) { return "\"" + s + "\""; }

    // Puts the helpers first and then one call per case. pcx-try gives a list of 'ok and the
    // result or 'error and the message, and pcx-report turns that into a PCXTEST line. In pcx-load
    // the image outlives the try, since the last function still reads its resolution before
    // deleting it.
    std::string Script() const {
        std::string s =
            // Runs thunk; an error becomes (error "message") instead of
            // ending the batch.
            "(define (pcx-try thunk)"
            "  (let ((saved *error-hook*))"
            "    (call/cc (lambda (k)"
            "      (set! *error-hook* (lambda (msg . rest) (set! *error-hook* saved) (k (list 'error msg))))"
            "      (let ((r (thunk))) (set! *error-hook* saved) (list 'ok r))))))"
            "(define (pcx-report name r extra)"
            "  (gimp-message (string-append \"PCXTEST|\" name (if (eq? (car r) 'ok) (string-append \"|OK|\" (extra "
            "(cadr r)))"
            "                                                 (string-append \"|ERR|\" (cadr r))))))"
            "(define (pcx-dpi img) (let ((r (gimp-image-get-resolution img)))"
            "  (string-append (number->string (car r)) \"x\" (number->string (cadr r)))))"
            "(define (pcx-load name in png pcx)"
            "  (pcx-report name (pcx-try (lambda ()"
            "    (let* ((img (car (file-pcx-module-load RUN-NONINTERACTIVE in in)))"
            "           (d (car (gimp-image-get-active-drawable img))))"
            "      (file-png-save-defaults RUN-NONINTERACTIVE img d png png)"
            "      (if (> (string-length pcx) 0) (file-pcx-module-export RUN-NONINTERACTIVE img d pcx pcx))"
            "      img)))"
            "    (lambda (img) (let ((dpi (pcx-dpi img))) (gimp-image-delete img) dpi))))";
        for (const LoadCase& c : loads_) {
            // An empty path tells pcx-load to leave out the second export.
            std::string pcx = c.exportAgain ? Out(c.name + "_again.pcx").string() : "";
            s += "(pcx-load " + Quote(c.name) + " " + Quote(c.file.string()) + " " +
                 Quote(Out(c.name + ".png").string()) + " " + Quote(pcx) + ")";
        }
        for (const ExportCase& e : exports_) {
            // The drawable is fetched again after the preparation, so that the export gets the one
            // active at that moment.
            std::string out = Out(e.name + ".pcx").string();
            s += "(pcx-report " + Quote(e.name) + " (pcx-try (lambda () (let* ((img " + e.load +
                 ") (d (car (gimp-image-get-active-drawable img)))) " + e.prepare +
                 " (set! d (car (gimp-image-get-active-drawable img)))"
                 " (file-pcx-module-export RUN-NONINTERACTIVE img d " +
                 Quote(out) + " " + Quote(out) + ") (gimp-image-delete img) 0))) (lambda (x) \"\"))";
        }
        // GIMP's own choice of handler for a .pcx file: ours, by its words.
        const LoadCase& damaged = loads_.back();
        // gimp-file-load names no plug-in, so GIMP has to pick one. The file is the damaged one,
        // and the wording of the error tells which plug-in was picked.
        s += "(pcx-report \"chosen\" (pcx-try (lambda () (gimp-file-load RUN-NONINTERACTIVE " +
             Quote(damaged.file.string()) + " " + Quote(damaged.file.string()) + "))) (lambda (x) \"\"))";
        // The length goes before the text, which may run over several lines. Run reads line by
        // line, so only the length and the first line end up in the outcome.
        s += "(pcx-report \"about\" (pcx-try (lambda () (car (plug-in-pcx-module-about RUN-NONINTERACTIVE))))"
             " (lambda (texts) (string-append (number->string (string-length texts)) \"|\" texts)))";
        return s;
    }

    void Run() {
        std::string script = Script();
        // A copy of the script in the session's directory; GIMP gets the text itself as an
        // argument below.
        WriteFile(dir_ / "table.scm", script);
        // The options turn off the interface, the data files and the fonts, ask for a new instance
        // and send messages to the console, where the outcome lines are read. The second batch
        // command ends GIMP, which would otherwise keep running.
        RunResult r = RunProgram({"env", "GIMP2_DIRECTORY=" + (dir_ / "profile").string(), "gimp-console-2.10", "-i",
                                  "-d", "-f", "-n", "-c", "-b", script, "-b", "(gimp-quit 0)"});
        log_ = r.err + r.out;
        ran_ = r.exitCode == 0;
        std::istringstream lines(log_);
        for (std::string line; std::getline(lines, line);) {
            // The mark is looked for anywhere in the line, since GIMP puts words of its own before
            // a message.
            size_t at = line.find("PCXTEST|");
            if (at == std::string::npos) continue;
            // 8 is the length of the mark. From "dpi|OK|300.0x150.0" the steps below take the name
            // "dpi", ok as true and the detail "300.0x150.0".
            std::string rest = line.substr(at + 8);
            size_t bar = rest.find('|');
            std::string name = rest.substr(0, bar), tail = rest.substr(bar + 1);
            Outcome o;
            o.ok = tail.rfind("OK|", 0) == 0;
            o.detail = tail.substr(tail.find('|') + 1);
            outcomes_[name] = o;
        }
    }

    TempDir dir_;
    std::vector<LoadCase> loads_;
    std::vector<ExportCase> exports_;
    std::map<std::string, Outcome> outcomes_;
    std::string log_;
    bool ran_ = false;
};

// Any failure gives an image without pixels, never a half-parsed one.
Rgb ThroughCommand(const fs::path& file) {
    Rgb im;
    RunResult r = Pcx({"convert", "-q", file.string(), "-", "--to", "pnm"});
    if (r.exitCode != 0 || !ParsePnm(r.out, &im)) return {};
    return im;
}

// The same for any program that writes PNM to standard output, here the netpbm readers.
Rgb ThroughProgram(const std::vector<std::string>& argv) {
    Rgb im;
    RunResult r = RunProgram(argv);
    if (r.exitCode != 0 || !ParsePnm(r.out, &im)) return {};
    return im;
}

std::string CommandWords(const fs::path& file) {
    RunResult r = Pcx({"convert", "-q", file.string(), "-", "--to", "pnm"});
    std::string prefix = "pcx: " + file.string() + ": ";
    size_t at = r.err.find(prefix);
    if (at == std::string::npos) return "(no words)";
    std::string words = r.err.substr(at + prefix.size());
    return words.substr(0, words.find('\n'));
}

// Null means that the case left no line, for example because the session ended before reaching it.
// The pointer stays valid, since the map is not changed after the run.
const Outcome* OutcomeOf(const std::string& name) {
    auto it = GimpSession::Get().outcomes().find(name);
    return it == GimpSession::Get().outcomes().end() ? nullptr : &it->second;
}

class GimpPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before the first use of GimpSession, whose constructor starts GIMP.
        if (!HaveTool("gimp-console-2.10")) GTEST_SKIP() << "gimp-console-2.10 is not installed";
        ASSERT_TRUE(GimpSession::Get().ran()) << GimpSession::Get().log();
    }
};

TEST_F(GimpPlugin, OpensEveryKindAsTheCommandDoes) {
    for (const LoadCase& c : GimpSession::Get().loads()) {
        if (c.name == "damaged") continue;
        SCOPED_TRACE(c.name);
        const Outcome* o = OutcomeOf(c.name);
        ASSERT_NE(o, nullptr) << GimpSession::Get().log();
        ASSERT_TRUE(o->ok) << o->detail;
        Rgb want = ThroughCommand(c.file);
        // Without this, two failed conversions could compare as equal, both being empty.
        ASSERT_GT(want.width, 0);
        // GIMP's PNG plug-in wrote what the layer holds; netpbm reads it.
        Rgb got = ThroughProgram({"pngtopnm", GimpSession::Get().Out(c.name + ".png").string()});
        EXPECT_EQ(Difference(want, got), "");
    }
}

TEST_F(GimpPlugin, SetsTheResolutionFromTheFile) {
    const Outcome* o = OutcomeOf("dpi");
    ASSERT_NE(o, nullptr);
    ASSERT_TRUE(o->ok) << o->detail;
    // Script-Fu writes the resolution as a floating-point number, hence the ".0".
    EXPECT_EQ(o->detail, "300.0x150.0");
}

TEST_F(GimpPlugin, AShortFileOpensAndGimpSaysTheDataEndEarly) {
    const Outcome* o = OutcomeOf("short");
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(o->ok) << o->detail;
    // The whole log is searched because the notice is a message of its own, not part of the case's
    // outcome line.
    EXPECT_NE(GimpSession::Get().log().find("the image data end early; the rest of the image is filled in"),
              std::string::npos)
        << GimpSession::Get().log();
}

TEST_F(GimpPlugin, ADamagedFileFailsInTheCommandsWordsAndGimpCarriesOn) {
    const LoadCase& damaged = GimpSession::Get().loads().back();
    const Outcome* o = OutcomeOf("damaged");
    ASSERT_NE(o, nullptr);
    EXPECT_FALSE(o->ok);
    // The command's words are asked for at test time from the same file, so the wording is not
    // repeated here.
    EXPECT_NE(o->detail.find(CommandWords(damaged.file)), std::string::npos) << o->detail;
    // The cases after it ran.
    EXPECT_NE(OutcomeOf("about"), nullptr);
}

TEST_F(GimpPlugin, GimpChoosesThisPluginForPcxFiles) {
    // GIMP's own PCX plug-in is installed beside it in the session; the
    // words of the failure are this plug-in's.
    const Outcome* o = OutcomeOf("chosen");
    ASSERT_NE(o, nullptr);
    EXPECT_FALSE(o->ok);
    EXPECT_NE(o->detail.find(CommandWords(GimpSession::Get().loads().back().file)), std::string::npos) << o->detail;
}

std::pair<int, int> KindOfFile(const fs::path& file) {
    std::string bytes = ReadFile(file);
    return bytes.size() < 128 ? std::pair{-1, -1} : std::pair{(int)(uint8_t)bytes[3], (int)(uint8_t)bytes[65]};
}

TEST_F(GimpPlugin, ExportsEachBaseTypeAsTheKindTheCommandWouldChoose) {
    // Images GIMP opened with its own loaders.
    for (const ExportCase& e : GimpSession::Get().exports()) {
        SCOPED_TRACE(e.name);
        const Outcome* o = OutcomeOf(e.name);
        ASSERT_NE(o, nullptr);
        ASSERT_TRUE(o->ok) << o->detail;
        fs::path out = GimpSession::Get().Out(e.name + ".pcx");
        EXPECT_EQ(KindOfFile(out), e.bitsAndPlanes);
        Rgb command = ThroughCommand(out);
        // A second reader, independent of the command, so that a mistake shared by its reading and
        // writing would not go unseen.
        Rgb netpbm = ThroughProgram({"pcxtoppm", out.string()});
        if (!e.pixels.px.empty()) {
            EXPECT_EQ(Difference(e.pixels, command), "");
        }
        EXPECT_EQ(Difference(command, netpbm), "") << "netpbm reads it as the command does";
    }
    // Images opened through the plug-in and exported again: the same kind of
    // file and the same pixels.
    for (const LoadCase& c : GimpSession::Get().loads()) {
        if (!c.exportAgain) continue;
        SCOPED_TRACE(c.name + " again");
        fs::path again = GimpSession::Get().Out(c.name + "_again.pcx");
        // Shows that the kind survives the way through GIMP: an indexed image of 16 colours must
        // not come back with 8 bits per pixel.
        EXPECT_EQ(KindOfFile(again), KindOfFile(c.file));
        Rgb want = ThroughCommand(c.file);
        EXPECT_EQ(Difference(want, ThroughCommand(again)), "");
        EXPECT_EQ(Difference(want, ThroughProgram({"pcxtoppm", again.string()})), "") << "netpbm";
    }
}

TEST_F(GimpPlugin, TheAboutBoxComesFromTheModule) {
    const Outcome* o = OutcomeOf("about");
    ASSERT_NE(o, nullptr);
    ASSERT_TRUE(o->ok) << o->detail;
    RunResult about = Pcx({"about"});
    ASSERT_EQ(about.exitCode, 0);
    std::string firstLine = about.out.substr(0, about.out.find('\n'));
    // An empty line would be found in any text, so the search below needs this check.
    EXPECT_FALSE(firstLine.empty());
    // Searched for rather than compared, because the detail starts with the length and a bar.
    EXPECT_NE(o->detail.find(firstLine), std::string::npos) << o->detail;
}

}  // namespace
