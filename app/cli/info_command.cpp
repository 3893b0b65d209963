// pcx info: what a PCX file holds and how it is laid out.
#include "cli_support.h"
#include "command_line.h"
#include "commands.h"
#include "file_names.h"
#include "input_file.h"
#include "imageio.h"
#include "pcx_host.h"
#include "pcx_inspect.h"
#include "sequences.h"
#include "toolbox_control.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace {

using cli::PcxInspection;
using hostkit::Status;

const char kInfoUsage[] = "Usage: pcx info [--json] FILE...\n";

const char kInfoDescription[] =
    "Prints the header fields of each PCX file, the kind of image, its size and\n"
    "resolution, where its palette comes from, where its sections lie, and the\n"
    "warnings that opening it gives. '-' is standard input.";

struct Options {
    std::vector<std::string> files;
    bool json = false;
};

// The options of `pcx info`, one line each.
void AddInfoOptions(CLI::App& cmd, Options& opt) {
    cmd.add_option("FILE", opt.files, "the PCX files to describe")->required();
    cmd.add_flag("--json", opt.json, "one JSON object per file, one per line");
}

// Rows go nowhere: the read is run only to learn what it reports, and the
// image as opening gives it (its palette).
class NullSink : public hostkit::ImageSink {
public:
    explicit NullSink(hostkit::ImageInfo* info) : info_(info) {}
    Status Begin(const hostkit::ImageInfo& info) override {
        *info_ = info;
        return Status::Ok();
    }
    Status WriteRows(const uint8_t*, size_t, int) override { return Status::Ok(); }
    Status End() override { return Status::Ok(); }

private:
    hostkit::ImageInfo* info_;
};

struct ReadOutcome {
    Status status;
    bool shortFile = false;
    bool begun = false;
    hostkit::ImageInfo image;  // as opened, when begun
};

ReadOutcome TryRead(hostkit::Session& session, const cli::InputFile& input, const std::string& name) {
    ReadOutcome outcome;
    session.NewDocument();
    int alerts = 0;
    session.SetHooks(cli::MakeHooks(name, false, &alerts));
    int16_t ref = 0;
    outcome.status = input.OpenPcx(&ref);
    if (!outcome.status.ok()) return outcome;
    outcome.image.width = -1;
    NullSink sink(&outcome.image);
    hostkit::OperationNotes notes;
    outcome.status = hostkit::ReadPcx(session, ref, sink, &notes);
    outcome.begun = outcome.image.width >= 0;
    tb::CloseFile(ref);
    outcome.shortFile = notes.shortFile || alerts > 0;
    return outcome;
}

std::vector<std::string> AllWarnings(const PcxInspection& info, const ReadOutcome& read) {
    std::vector<std::string> warnings = info.warnings;
    if (read.shortFile) warnings.push_back("the image data end early; the rest of the image is filled in");
    return warnings;
}

// The palette colours opening the file gives, as "#rrggbb"; empty for
// images without one or a file that does not open.
std::vector<std::string> PaletteColors(const ReadOutcome& read) {
    std::vector<std::string> colors;
    if (!read.begun || read.image.mode != hostkit::ImageMode::Indexed) return colors;
    for (int i = 0; i < read.image.paletteSize && i < 256; ++i) {
        const hostkit::Color& c = read.image.palette[(size_t)i];
        char text[8];
        std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
        colors.push_back(text);
    }
    return colors;
}

// The file's name as JSON holds it; a name that is not UTF-8 keeps its
// bytes too, so that a script can still find the file.
void PutName(nlohmann::json& j, const std::string& path) {
    j["file"] = cli::Utf8Name(path);
    if (!cli::IsUtf8(path)) j["fileBytes"] = cli::HexBytes(path);
}

// A file that could not be looked at.
nlohmann::json FailureJson(const std::string& path, const std::string& error) {
    nlohmann::json j;
    PutName(j, path);
    j["opens"] = false;
    j["error"] = error;
    return j;
}

nlohmann::json ToJson(const std::string& path, const PcxInspection& info, const ReadOutcome& read) {
    const FileHeader& h = info.header;
    nlohmann::json j;
    PutName(j, path);
    j["fileLength"] = info.fileLength;
    j["opens"] = read.status.ok();
    j["error"] = read.status.ok() ? nlohmann::json(nullptr) : nlohmann::json(read.status.message);
    if (h.manufacturer != 10) {
        // Not a PCX file at all: its "fields" would mean nothing.
        j["kind"] = nullptr;
        return j;
    }
    nlohmann::json colorMap = nlohmann::json::array();
    for (const hostkit::Color& c : info.colorMap) colorMap.push_back({c.r, c.g, c.b});
    j["header"] = {{"manufacturer", h.manufacturer}, {"version", h.version},         {"encoding", h.encoding},
                   {"bitsPerPixel", h.bitsPerPixel}, {"xMin", h.xMin},               {"yMin", h.yMin},
                   {"xMax", h.xMax},                 {"yMax", h.yMax},               {"hDpi", h.hDpi},
                   {"vDpi", h.vDpi},                 {"colorMap", colorMap},         {"reserved", h.reserved},
                   {"planeCount", h.planeCount},     {"bytesPerLine", h.bytesPerLine}, {"paletteInfo", h.paletteInfo},
                   {"hScreenSize", h.hScreenSize},   {"vScreenSize", h.vScreenSize}};
    // A window whose end lies before its start gives no size.
    j["width"] = info.width > 0 ? nlohmann::json(info.width) : nlohmann::json(nullptr);
    j["height"] = info.height > 0 ? nlohmann::json(info.height) : nlohmann::json(nullptr);
    j["resolution"] = {{"x", h.hDpi}, {"y", h.vDpi}};
    if (info.refusal.empty()) {
        j["kind"] = info.kind;
        j["mode"] = imageio::ModeName(info.mode);
        j["palette"] = {{"source", cli::PaletteSourceName(info.palette)},
                        {"count", info.paletteColors},
                        {"colors", PaletteColors(read)}};
    } else {
        j["kind"] = nullptr;
        j["mode"] = nullptr;
        j["palette"] = nullptr;
    }
    nlohmann::json sections;
    sections["header"] = {{"offset", 0}, {"length", 128}};
    sections["data"] = {{"offset", info.dataOffset}, {"length", std::max<int64_t>(info.dataEnd - info.dataOffset, 0)}};
    sections["palette"] = info.paletteOffset >= 0 ? nlohmann::json{{"offset", info.paletteOffset},
                                                                   {"length", 769},
                                                                   {"found", info.palettePlace}}
                                                  : nlohmann::json(nullptr);
    j["sections"] = sections;
    j["warnings"] = AllWarnings(info, read);
    return j;
}

// Colours shown in the text, before "and N more".
constexpr size_t kShortPalette = 8;

void PrintText(const std::string& path, const PcxInspection& info, const ReadOutcome& read) {
    const FileHeader& h = info.header;
    std::printf("%s:\n", cli::PrintableName(path).c_str());
    if (h.manufacturer != 10) {
        // Not a PCX file at all: its "fields" would mean nothing.
        std::printf("  kind:        unknown: %s\n  file:        %lld bytes\n  opens:       no\n", info.refusal.c_str(),
                    (long long)info.fileLength);
        return;
    }
    if (info.refusal.empty()) {
        std::printf("  kind:        %s (%s image)\n", info.kind.c_str(), imageio::ModeName(info.mode));
    } else {
        std::printf("  kind:        unknown: %s\n", info.refusal.c_str());
    }
    if (info.width > 0 && info.height > 0)
        std::printf("  size:        %d x %d pixels\n", info.width, info.height);
    else
        std::printf("  size:        none: the window ends before it starts\n");
    std::printf("  resolution:  %u x %u dpi\n", h.hDpi, h.vDpi);
    if (info.refusal.empty()) {
        if (info.palette == kPaletteNone)
            std::printf("  palette:     none\n");
        else
            std::printf("  palette:     %s (%d colours)%s\n", cli::PaletteSourceName(info.palette),
                        info.paletteColors,
                        info.palettePlace.empty() ? "" : (", found " + info.palettePlace).c_str());
        std::vector<std::string> colors = PaletteColors(read);
        if (!colors.empty()) {
            std::printf("  colours:    ");
            for (size_t i = 0; i < colors.size() && i < kShortPalette; ++i) std::printf(" %s", colors[i].c_str());
            if (colors.size() > kShortPalette) std::printf(" and %zu more", colors.size() - kShortPalette);
            std::printf("\n");
        }
    }
    std::printf("  file:        %lld bytes\n", (long long)info.fileLength);
    std::printf("  sections:    header 0-127");
    if (info.dataEnd > info.dataOffset)
        std::printf(", data %lld-%lld", (long long)info.dataOffset, (long long)info.dataEnd - 1);
    else
        std::printf(", no data");
    if (info.paletteOffset >= 0)
        std::printf(", palette %lld-%lld", (long long)info.paletteOffset, (long long)info.paletteOffset + 768);
    std::printf("\n");
    std::printf("  header:      manufacturer %u, version %d, encoding %u, bitsPerPixel %d, planeCount %d,\n",
                h.manufacturer, h.version, h.encoding, h.bitsPerPixel, h.planeCount);
    std::printf("               bytesPerLine %d, paletteInfo %u, window (%u, %u)-(%u, %u),\n", h.bytesPerLine,
                h.paletteInfo, h.xMin, h.yMin, h.xMax, h.yMax);
    std::printf("               hDpi %u, vDpi %u, screen %u x %u, reserved %u\n", h.hDpi, h.vDpi, h.hScreenSize,
                h.vScreenSize, h.reserved);
    std::printf("  colorMap:   ");
    for (const hostkit::Color& c : info.colorMap) std::printf(" %02x%02x%02x", c.r, c.g, c.b);
    std::printf("\n");
    for (const std::string& w : AllWarnings(info, read)) std::printf("  warning:     %s\n", w.c_str());
    if (read.status.ok())
        std::printf("  opens:       yes\n");
    else
        std::printf("  opens:       no: %s\n", read.status.message.c_str());
}

int RunInfo(const Options& opt) {
    const hostkit::ModuleLibrary* module = cli::LoadModule();
    if (!module) return cli::kExitFailed;
    hostkit::Session session(module->entry());
    int status = cli::kExitOk;
    for (const std::string& path : opt.files) {
        if (cli::Interrupted()) return cli::kExitCancelled;
        auto fail = [&](const std::string& error) {
            cli::PrintError(cli::PrintableName(path), error);
            if (opt.json)
                std::printf("%s\n",
                            FailureJson(path, error).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
            std::fflush(stdout);
            status = cli::kExitFailed;
        };
        Status opened;
        std::unique_ptr<cli::InputFile> input = cli::InputFile::Open(path, &opened);
        if (!input) {
            if (opened.outcome == hostkit::Outcome::Cancelled) return cli::kExitCancelled;
            fail(opened.message);
            continue;
        }
        PcxInspection info;
        std::string error;
        if (!cli::InspectPcxFile(input->path(), &info, &error)) {
            fail(error);
            continue;
        }
        ReadOutcome read = TryRead(session, *input, path);
        // The module only says it cannot read the file; the inspector says why.
        if (read.status.code == kErrCannotRead && !info.refusal.empty()) read.status.message = info.refusal;
        if (read.status.outcome == hostkit::Outcome::Cancelled) return cli::kExitCancelled;
        if (!read.status.ok()) {
            cli::PrintError(cli::PrintableName(path), read.status.message);
            status = cli::kExitFailed;
        }
        if (opt.json)
            std::printf("%s\n", ToJson(path, info, read).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        else
            PrintText(path, info, read);
        std::fflush(stdout);
    }
    return status;
}

}  // namespace

Command AddInfoCommand(CLI::App& pcx) {
    CLI::App* cmd = cli::AddSubcommand(pcx, "info", "describe PCX files", kInfoUsage, kInfoDescription);
    auto opt = std::make_shared<Options>();
    AddInfoOptions(*cmd, *opt);
    return {cmd, [opt] { return RunInfo(*opt); }};
}
