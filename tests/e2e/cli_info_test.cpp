// pcx info on awkward inputs: names that are not UTF-8, files that cannot
// be read or are not PCX files, and the palette's colours in both forms.
#include "command_runner.h"
#include "pcx_builder.h"

#include <nlohmann/json.hpp>

#include <sstream>

namespace {

using namespace pcxtest;

namespace fs = std::filesystem;

std::vector<nlohmann::json> JsonLines(const std::string& out) {
    std::vector<nlohmann::json> objects;
    std::stringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // Throws (failing the test) on anything but well-formed JSON.
        objects.push_back(nlohmann::json::parse(line));
    }
    return objects;
}

std::string SamplePcx(const TempDir& dir) {
    WriteFile(dir / "in.ppm", PpmBytes(MakeImage(Kind::Indexed, 9, 4, 12)));
    RunResult r = Pcx({"convert", (dir / "in.ppm").string(), (dir / "made.pcx").string(), "--mode", "indexed"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return ReadFile(dir / "made.pcx");
}

// Every file named gets one object, in order, whatever became of it; names
// that are not UTF-8 (CP437 and Latin-1 names from DOS archives) come out as
// valid JSON, with their bytes beside them.
TEST(CliInfoNames, EveryFileGetsAnObjectAndNamesAreValidJson) {
    TempDir dir;
    std::string pcx = SamplePcx(dir);
    const std::string cp437 = "\x81\x62\x65r.pcx";  // "über" in CP437
    const std::string latin1 = "caf\xe9.pcx";
    const std::string utf8 = "caf\xc3\xa9.pcx";
    WriteFile(dir / cp437, pcx);
    WriteFile(dir / latin1, std::string(300, 'x'));  // not a PCX file
    WriteFile(dir / utf8, pcx);
    WriteFile(dir / "tiny.pcx", "\x0a\x05");  // too short for a header
    const struct {
        std::string name;
        std::string shown;      // "file" in the JSON
        std::string bytes;      // "fileBytes", empty when absent
        bool opens;
        bool hasHeader;
    } cases[] = {
        {cp437, "\xEF\xBF\xBD" "ber.pcx", "816265722e706378", true, true},
        {latin1, "caf\xEF\xBF\xBD.pcx", "636166e92e706378", false, false},
        {utf8, utf8, "", true, true},
        {"tiny.pcx", "tiny.pcx", "", false, false},
        {"missing.pcx", "missing.pcx", "", false, false},
    };
    std::vector<std::string> args = {"info", "--json"};
    for (const auto& c : cases) args.push_back((dir / c.name).string());
    RunResult r = Pcx(args);
    EXPECT_EQ(r.exitCode, 1);  // some failed
    std::vector<nlohmann::json> objects = JsonLines(r.out);
    ASSERT_EQ(objects.size(), std::size(cases)) << r.out;
    for (size_t i = 0; i < objects.size(); ++i) {
        const auto& c = cases[i];
        const nlohmann::json& o = objects[i];
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(o["file"], (dir.path() / c.shown).string());
        if (c.bytes.empty()) {
            EXPECT_FALSE(o.contains("fileBytes"));
        } else {
            std::string dirHex;
            for (unsigned char ch : dir.path().string() + "/") {
                char h[3];
                std::snprintf(h, sizeof h, "%02x", ch);
                dirHex += h;
            }
            EXPECT_EQ(o["fileBytes"], dirHex + c.bytes);
        }
        EXPECT_EQ(o["opens"], c.opens);
        EXPECT_EQ(o.contains("header"), c.hasHeader);
        if (!c.opens) {
            EXPECT_TRUE(o["error"].is_string() && !o["error"].get<std::string>().empty()) << o.dump();
        }
        // No negative sizes, ever.
        for (const char* key : {"width", "height", "fileLength"})
            if (o.contains(key) && !o[key].is_null()) {
                EXPECT_GE(o[key].get<int64_t>(), 0) << key;
            }
    }
    // The text form escapes the bytes instead, one name per line.
    r = Pcx({"info", (dir / cp437).string(), (dir / latin1).string()});
    EXPECT_NE(r.out.find("\\x81ber.pcx:\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("caf\\xe9.pcx:\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("caf\\xe9.pcx: not a PCX file"), std::string::npos) << r.err;
}

TEST(CliInfoNames, AWindowEndingBeforeItStartsHasNoSize) {
    TempDir dir;
    // xMin 10 > xMax 2: no width, not a negative one.
    PcxFields f;
    f.bitsPerPixel = 1;
    f.xMin = 10;
    f.width = 2 - 10 + 1;
    f.bytesPerLine = 2;
    f.paletteInfo = 0;
    f.hDpi = f.vDpi = 0;
    WriteFile(dir / "back.pcx", AsString(PcxHeader(f)) + std::string(16, '\0'));
    RunResult r = Pcx({"info", "--json", (dir / "back.pcx").string()});
    std::vector<nlohmann::json> objects = JsonLines(r.out);
    ASSERT_EQ(objects.size(), 1u) << r.out << r.err;
    EXPECT_TRUE(objects[0]["width"].is_null()) << objects[0].dump();
    r = Pcx({"info", (dir / "back.pcx").string()});
    EXPECT_EQ(r.out.find("size:        -"), std::string::npos) << r.out;
}

TEST(CliInfoNames, TextShowsTheFirstColorsOfThePalette) {
    TempDir dir;
    SamplePcx(dir);
    RunResult r = Pcx({"info", (dir / "made.pcx").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Rgb image = MakeImage(Kind::Indexed, 9, 4, 12);
    char first[8];
    std::snprintf(first, sizeof first, "#%02x%02x%02x", image.px[0], image.px[1], image.px[2]);
    size_t line = r.out.find("  colours:     ");
    ASSERT_NE(line, std::string::npos) << r.out;
    std::string colors = r.out.substr(line, r.out.find('\n', line) - line);
    EXPECT_NE(colors.find(first), std::string::npos) << colors;
    EXPECT_NE(colors.find(" and "), std::string::npos) << colors;  // a 16-colour file's rest
}

}  // namespace
