// pcx info: what a PCX file holds and how it is laid out.
#include "cli_support.h"
#include "command_line.h"
#include "commands.h"
#include "dcx_pages.h"
#include "file_names.h"
#include "imageio.h"
#include "info_report.h"
#include "input_file.h"
#include "pcx_file.h"
#include "pcx_host.h"
#include "pcx_inspect.h"
#include "sequences.h"
#include "toolbox_control.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using cli::PcxInspection;
using hostkit::Status;

const char kInfoUsage[] = "Usage: pcx info [--json] FILE...\n";

const char kInfoDescription[] =
    "Prints the header fields of each PCX file, the kind of image, its size and\n"
    "resolution, where its palette comes from and where it was found, where its\n"
    "sections lie, and the warnings that opening it gives. For a DCX file, its\n"
    "pages: how many, and each one's place, kind and size. '-' is standard input.";

// The parser fills this through references taken in AddInfoOptions, so the object must live until
// the command has run.
struct Options {
    std::vector<std::string> files;
    bool json = false;
};

// The options of `pcx info`, one line each.
void AddInfoOptions(CLI::App& cmd, Options& opt) {
    cmd.add_option("FILE", opt.files, "the PCX or DCX files to describe")->required();
    cmd.add_flag("--json", opt.json, "one JSON object per file, one per line");
}

using cli::ReadReport;

// Reads the file behind ref (which it closes) through the module.
ReadReport TryRead(hostkit::Session& session, int16_t ref, const std::string& name) {
    ReadReport outcome;
    // One session serves every file and page of the command, so each read begins with a new
    // document.
    session.NewDocument();
    // The hooks are given the address of this counter, so it is declared before the read and
    // looked at only after ReadPcx has returned.
    int alerts = 0;
    session.SetHooks(cli::MakeHooks(name, false, &alerts));
    cli::DescribingSink sink(outcome);
    hostkit::OperationNotes notes;
    outcome.status = hostkit::ReadPcx(session, ref, sink, &notes);
    // The file is closed whatever the status, so callers hand ref over and must not close it
    // themselves.
    tb::CloseFile(ref);
    // Either sign is enough: the note left by the read, or at least one alert counted by the
    // hooks.
    outcome.shortFile = notes.shortFile || alerts > 0;
    return outcome;
}

// The module only says it cannot read a file; the inspector says why.
void ExplainRefusal(const PcxInspection& info, ReadReport* read) {
    // Only the text changes, not the code or the outcome. Other errors keep their own message, and
    // so does this one when the inspector found nothing to refuse.
    if (read->status.code == kErrCannotRead && !info.refusal.empty()) read->status.message = info.refusal;
}

// Colours shown in the text, before "and N more".
constexpr size_t kShortPalette = 8;

void PrintText(const std::string& path, const PcxInspection& info, const ReadReport& read) {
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
        // The temporary string joined for the place lives until the end of the printf statement,
        // so its c_str() is good for the call.
        if (info.palette == kPaletteNone)
            std::printf("  palette:     none\n");
        else
            std::printf("  palette:     %s (%d colours)%s\n", cli::PaletteSourceName(info.palette), info.paletteColors,
                        info.palettePlace.empty() ? "" : (", found " + info.palettePlace).c_str());
        // The colours come from the read, not from the inspection; when there are none, the whole
        // line is left out.
        std::vector<std::string> colors = cli::PaletteColors(read);
        if (!colors.empty()) {
            std::printf("  colours:    ");
            // Sixteen colours print as the first eight and "and 8 more"; exactly eight print with
            // no such ending.
            for (size_t i = 0; i < colors.size() && i < kShortPalette; ++i) std::printf(" %s", colors[i].c_str());
            if (colors.size() > kShortPalette) std::printf(" and %zu more", colors.size() - kShortPalette);
            std::printf("\n");
        }
    }
    std::printf("  file:        %lld bytes\n", (long long)info.fileLength);
    std::printf("  sections:    header 0-127");
    // dataEnd is one past the last byte, while the printed range includes both ends: offset 128
    // and end 1128 give 128-1127.
    if (info.dataEnd > info.dataOffset)
        std::printf(", data %lld-%lld", (long long)info.dataOffset, (long long)info.dataEnd - 1);
    else
        std::printf(", no data");
    // A negative offset means no palette section. Both ends are included, so an offset of 1000
    // prints 1000-1768, 769 bytes.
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
    // The map from the inspection is printed whatever palette the image uses, so it can differ
    // from the colours listed above.
    for (const hostkit::Color& c : info.colorMap) std::printf(" %02x%02x%02x", c.r, c.g, c.b);
    std::printf("\n");
    for (const std::string& w : cli::AllWarnings(info, read)) std::printf("  warning:     %s\n", w.c_str());
    // RunInfo has already passed read through ExplainRefusal, so the message here can be the
    // inspector's reason.
    if (read.status.ok())
        std::printf("  opens:       yes\n");
    else
        std::printf("  opens:       no: %s\n", read.status.message.c_str());
}

// A DCX file's pages, a line each with the kind and size, then what
// opening them gives.
void PrintPages(const std::string& path, int64_t fileLength, const std::vector<cli::PageReport>& pages) {
    std::printf("%s:\n", cli::PrintableName(path).c_str());
    std::printf("  kind:        DCX, %zu %s\n", pages.size(), pages.size() == 1 ? "page" : "pages");
    std::printf("  file:        %lld bytes\n", (long long)fileLength);
    for (size_t i = 0; i < pages.size(); i++) {
        const cli::PageReport& p = pages[i];
        const PcxInspection& info = p.inspection;
        std::string what;
        // The order counts: inspectError explains a page that was not inspected, and only for an
        // inspected one are the refusal, kind and size in info looked at.
        if (!p.inspected)
            what = "cannot be read: " + p.inspectError;
        else if (!info.refusal.empty())
            what = "unknown: " + info.refusal;
        else
            what = info.kind + " (" + imageio::ModeName(info.mode) + " image), " +
                   (info.width > 0 && info.height > 0
                        ? std::to_string(info.width) + " x " + std::to_string(info.height) + " pixels"
                        : std::string("no size"));
        // Pages are counted from 1, the vector from 0. The byte range includes both ends: offset
        // 100 and length 50 print 100-149.
        std::printf("  page %-7s bytes %lld-%lld: %s\n", (std::to_string(i + 1) + ":").c_str(), (long long)p.offset,
                    (long long)(p.offset + p.length - 1), what.c_str());
        if (p.inspected)
            for (const std::string& w : cli::AllWarnings(info, p.read)) std::printf("    warning:   %s\n", w.c_str());
    }
    std::string error;
    // One answer for the file as a whole. RunInfo asks the same of the same pages, so this line
    // and the exit status agree.
    if (cli::PagesOpen(pages, &error))
        std::printf("  opens:       yes\n");
    else
        std::printf("  opens:       no: %s\n", error.c_str());
}

// Takes the files in order. A file that fails sets status, which nothing sets back, and the loop
// goes on to the next; a cancellation returns at once and leaves the remaining files out.
int RunInfo(const Options& opt) {
    const hostkit::ModuleLibrary* module = cli::LoadModule();
    if (!module) return cli::kExitFailed;
    hostkit::Session session(module->entry());
    int status = cli::kExitOk;
    for (const std::string& path : opt.files) {
        if (cli::Interrupted()) return cli::kExitCancelled;
        // For a file of which nothing can be described. With --json it still prints an object, so
        // the file keeps its line in the output; the caller must continue afterwards.
        auto fail = [&](const std::string& error) {
            cli::PrintError(cli::PrintableName(path), error);
            if (opt.json) std::printf("%s\n", cli::InfoFailureJson(path, error).c_str());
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
        // Why the file does not open, if it does not; what it holds.
        std::string error;
        // The file is looked into through input->path(), while path stays as the user gave it for
        // messages and output.
        const bool dcx = cli::IsDcxFile(input->path());
        std::vector<cli::PageReport> pages;
        int64_t fileLength = 0;
        PcxInspection info;
        ReadReport read;
        if (dcx) {
            std::unique_ptr<hostkit::PcxFile> file = hostkit::PcxFile::Open(input->path(), &opened);
            if (!file) {
                fail(opened.message);
                continue;
            }
            // TryRead closes each ref it is given, and the page's name goes to the hooks in place
            // of the file's.
            pages = cli::ReportPages(
                *file, [&](int n, int16_t ref) { return TryRead(session, ref, cli::PageName(path, n)); },
                cli::Interrupted);
            // An interruption can stop ReportPages early, so the pages gathered so far are not
            // printed as if they were the whole file.
            if (cli::Interrupted()) return cli::kExitCancelled;
            // The last page runs to the end of the file.
            const hostkit::PageSpan last = file->page(file->pageCount());
            // A last page at offset 5000 with length 700 makes the file 5700 bytes long.
            fileLength = last.offset + last.length;
            // The returned bool is not needed: error, tested below, tells whether the pages open.
            cli::PagesOpen(pages, &error);
        } else {
            // Failure here means there is no inspection to print. A file that was inspected but
            // refused goes on, and is described with the reason it does not open.
            if (!cli::InspectPcxFile(input->path(), &info, &error)) {
                fail(error);
                continue;
            }
            int16_t ref = 0;
            read.status = input->OpenPcx(&ref);
            // ref is used only after OpenPcx succeeded; otherwise read keeps that failure as its
            // status.
            if (read.status.ok()) read = TryRead(session, ref, path);
            // This must come before the message is copied to error, so that the error message and
            // the description give the same reason.
            ExplainRefusal(info, &read);
            if (read.status.outcome == hostkit::Outcome::Cancelled) return cli::kExitCancelled;
            if (!read.status.ok()) error = read.status.message;
        }
        // A file that does not open is still described below; the error is reported as well and
        // makes the exit status a failure.
        if (!error.empty()) {
            cli::PrintError(cli::PrintableName(path), error);
            status = cli::kExitFailed;
        }
        if (opt.json)
            std::printf("%s\n",
                        (dcx ? cli::DcxInfoJson(path, fileLength, pages) : cli::InfoJson(path, info, read)).c_str());
        else if (dcx)
            PrintPages(path, fileLength, pages);
        else
            PrintText(path, info, read);
        std::fflush(stdout);
    }
    return status;
}

}  // namespace

Command AddInfoCommand(CLI::App& pcx) {
    CLI::App* cmd = cli::AddSubcommand(pcx, "info", "describe PCX files", kInfoUsage, kInfoDescription);
    // Shared because parsing fills the options after this function has returned: the lambda's copy
    // of the pointer keeps alive the object that the parser's references point to.
    auto opt = std::make_shared<Options>();
    AddInfoOptions(*cmd, *opt);
    return {cmd, [opt] { return RunInfo(*opt); }};
}
