// pcx convert: one file to another, or many files into a folder.
#include "batch_inputs.h"
#include "batch_progress.h"
#include "cli_support.h"
#include "command_line.h"
#include "commands.h"
#include "dcx_pages.h"
#include "file_names.h"
#include "imageio.h"
#include "input_file.h"
#include "output_file.h"
#include "pcx_file.h"
#include "pcx_host.h"
#include "pcx_inspect.h"
#if PCX_HAVE_IMAGEQUANT
#include "quantize.h"
#endif
#include "sequences.h"
#include "toolbox_control.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using hostkit::ImageInfo;
using hostkit::ImageMode;
using hostkit::Status;
using imageio::Format;

const char kConvertUsage[] =
    "Usage: pcx convert INPUT OUTPUT [--mode MODE] [--colors N [--dither]] [--from FORMAT] [--to FORMAT]\n"
    "                   [--page N] [-q]\n"
    "       pcx convert INPUT... -o DIR --to FORMAT [--mode MODE] [--page N] [-j N] [-r] [-q]\n"
    "       pcx convert INPUT... -o OUTPUT.dcx [--mode MODE] [--page N] [-q]\n";

const char kConvertDescription[] =
    "Converts between PCX, PNG and the netpbm formats (PBM, PGM, PPM, PAM).\n"
    "Formats follow the file names' endings, which also set the kind: a .pgm\n"
    "file is grey and a .pbm file black and white (converted, with a note,\n"
    "when the image is not). --to wins over an ending that says otherwise,\n"
    "with a warning. '-' is standard input or output, with --from or --to\n"
    "naming its format. An input whose first bytes show another format than\n"
    "its name is read as what it is, with a note. --mode rgba makes a 32-bit\n"
    "PCX file that keeps alpha; auto writes 24 bits.\n"
    "\n"
    "A DCX file (PCX pages in one file) gives one output a page, numbered\n"
    "from 1: OUT.png becomes OUT-1.png, OUT-2.png... (in a folder with -o, the\n"
    "same after the input's name); --page N takes page N alone, named as\n"
    "asked. An OUTPUT, or -o, ending in .dcx joins the inputs, in order, as\n"
    "the pages of one DCX file.";

const std::vector<std::string> kFormatWords = {"pcx", "png", "pnm", "ppm", "pgm", "pbm", "pam"};

// A PCX header of a few bytes can claim 32767 x 32767 pixels, which the
// module fills in when the data end early: a gigabyte of output from a
// hundred bytes of input. Like other decoders the command refuses images
// beyond a limit unless asked to take them.
constexpr uint64_t kDefaultMaxPixels = 100000000;

struct Options {
    std::vector<std::string> inputs;
    std::string outputDir;
    Format from = Format::Unknown;
    Format to = Format::Unknown;
    std::string toWord;
    std::optional<ImageMode> mode;  // empty: auto
    int colors = 0;                 // 0: exact
    bool dither = false;
    int threshold = 50;
    // As many files at once as the machine has cores.
    int jobs = (int)std::clamp(std::thread::hardware_concurrency(), 1u, 256u);
    bool recursive = false;
    bool quiet = false;
    uint64_t maxPixels = kDefaultMaxPixels;  // 0: no limit
    cli::Replace replace = cli::Replace::IfWritable;
    int page = 0;  // --page: of each DCX input; 0: every page
};

struct Job {
    std::string input;
    std::string output;
    Format from = Format::Unknown;
    Format to = Format::Unknown;
    std::string problem;  // set when the job cannot run at all
    int page = 0;         // the page of a DCX input, from 1; 0: the input is one image
    // The input already open (standard input, read once for all its pages).
    std::shared_ptr<const cli::InputFile> opened;
    bool outputAbsent = false;  // the output folder was seen without the output's name
};

std::optional<ImageMode> ParseMode(const std::string& word) {
    if (word == "bitmap") return ImageMode::Bitmap;
    if (word == "gray" || word == "grey") return ImageMode::Gray;
    if (word == "indexed") return ImageMode::Indexed;
    if (word == "rgb") return ImageMode::RGB;
    if (word == "rgba") return ImageMode::RGBA;
    return std::nullopt;  // auto
}

// The options of `pcx convert`, one line each.
void AddConvertOptions(CLI::App& cmd, Options& opt) {
    cmd.add_option("INPUT", opt.inputs, "the images to convert, then the OUTPUT (without -o)")->required();
    cmd.add_option_function<std::string>(
           "--mode", [&opt](const std::string& w) { opt.mode = ParseMode(cli::Lowered(w)); },
           "auto (keep the input's kind), bitmap, gray, indexed, rgb or rgba")
        ->check(cli::OneOf("mode", {"auto", "bitmap", "gray", "grey", "indexed", "rgb", "rgba"}))
        ->option_text("MODE");
    cmd.add_option("--colors", opt.colors, "make an indexed image of at most N colours, chosen by a colour quantiser")
        ->check(cli::WholeNumber("a number of colours", 2, 256))
        ->option_text("N");
    cmd.add_flag("--dither", opt.dither, "dither when colours are reduced (--colors, black and white)");
    cmd.add_option("--threshold", opt.threshold,
                   "black and white: pixels darker than N percent of white are black (default 50)")
        ->check(cli::WholeNumber("a percentage", 0, 100))
        ->option_text("N");
    cmd.add_option_function<std::string>(
           "--from", [&opt](const std::string& w) { opt.from = imageio::FormatFromWord(w); },
           "format of the input: pcx, png, pnm, ppm, pgm, pbm, pam")
        ->check(cli::OneOf("format", kFormatWords))
        ->option_text("FORMAT");
    cmd.add_option_function<std::string>(
           "--to",
           [&opt](const std::string& w) {
               opt.to = imageio::FormatFromWord(w);
               opt.toWord = cli::Lowered(w);
           },
           "format of the output (required with -o)")
        ->check(cli::OneOf("format", kFormatWords))
        ->option_text("FORMAT");
    cmd.add_option("-o,--output-dir", opt.outputDir,
                   "convert every INPUT into DIR, named after the input; or, ending in .dcx, join the INPUTs as the "
                   "pages of one DCX file")
        ->check([](const std::string& dir) { return dir.empty() ? std::string("needs a folder") : std::string(); })
        ->option_text("DIR");
    cmd.add_option("-j,--jobs", opt.jobs, "convert N files at a time (with -o; default: the number of cores)")
        ->check(cli::WholeNumber("a number of jobs", 1, 256))
        ->option_text("N");
    cmd.add_flag("-r,--recursive", opt.recursive,
                 "convert the files of folders named as INPUT, and of their subfolders, keeping their places");
    cmd.add_option("--page", opt.page, "of a DCX input, convert page N alone (pages are numbered from 1)")
        ->check(cli::WholeNumber("a page number", 1, hostkit::kDcxMaxPages))
        ->option_text("N");
    cmd.add_flag("-q,--quiet", opt.quiet, "no progress and no summary line");
    CLI::Option* noClobber = cmd.add_flag_callback(
        "-n,--no-clobber", [&opt] { opt.replace = cli::Replace::Never; }, "never replace an existing file");
    cmd.add_flag_callback("-f,--force", [&opt] { opt.replace = cli::Replace::Always; },
                          "replace existing files, read-only ones too")
        ->excludes(noClobber);
    cmd.add_option("--max-pixels", opt.maxPixels,
                   "refuse images of more than N pixels (default 100000000; 0: no limit): a small PCX file can "
                   "claim a huge image")
        ->check(cli::WholeNumber("a whole number of pixels (0 for no limit)", 0, UINT64_MAX))
        ->option_text("N");
}

// The format a file's first bytes show; Unknown when they show none.
Format Sniff(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return Format::Unknown;
    uint8_t b[8] = {};
    size_t n = std::fread(b, 1, sizeof b, f);
    std::fclose(f);
    return imageio::FormatFromBytes(b, n);
}

// Whether two formats are read alike (the netpbm family by one reader).
bool ReadAlike(Format a, Format b) { return a == b || (imageio::IsNetpbm(a) && imageio::IsNetpbm(b)); }

// How colours are reduced, as the options say.
imageio::Reduction ReductionOf(const Options& opt) {
    imageio::Reduction reduction;
    reduction.colors = opt.colors;
    reduction.dither = opt.dither;
    reduction.threshold = opt.threshold;
#if PCX_HAVE_IMAGEQUANT
    reduction.quantizer = imageio::QuantizeImage;
#endif
    return reduction;
}

// Opens page n of a DCX input (*container keeps the file open), or for n 0
// the input itself, as a PCX file for the module.
Status OpenPcxInput(const cli::InputFile& input, int page, std::unique_ptr<hostkit::PcxFile>* container,
                    int16_t* ref) {
    if (page == 0) return input.OpenPcx(ref);
    Status status;
    *container = hostkit::PcxFile::Open(input.path(), &status);
    if (!*container) return status;
    *ref = (*container)->OpenPage(page, &status);
    return status;
}

// The module says only that it cannot read a file; the inspector can
// usually say why.
Status ExplainRefusal(const cli::InputFile& input, int page, Status status) {
    std::unique_ptr<hostkit::PcxFile> container;
    int16_t ref = 0;
    if (!OpenPcxInput(input, page, &container, &ref).ok()) return status;
    cli::PcxInspection info;
    std::string error;
    if (!cli::InspectPcxOpenFile(ref, &info, &error)) return Status::Fail(error, status.code);
    if (!info.refusal.empty()) status.message = info.refusal;
    return status;
}

Status CheckPixelCount(const ImageInfo& info, uint64_t maxPixels) {
    uint64_t pixels = (uint64_t)(info.width > 0 ? info.width : 0) * (uint64_t)(info.height > 0 ? info.height : 0);
    if (maxPixels == 0 || pixels <= maxPixels) return Status::Ok();
    return Status::Fail("the image is " + std::to_string(info.width) + " x " + std::to_string(info.height) +
                        " pixels, more than the limit of " + std::to_string(maxPixels) +
                        " (use --max-pixels to raise it)");
}

// Passes everything on to another sink; the sinks below step in at Begin.
class PassOn : public hostkit::ImageSink {
public:
    explicit PassOn(hostkit::ImageSink& next) : next_(next) {}
    Status Begin(const ImageInfo& info) override { return next_.Begin(info); }
    Status WriteRows(const uint8_t* rows, size_t stride, int count) override {
        return next_.WriteRows(rows, stride, count);
    }
    uint8_t* RowSpace(int count) override { return next_.RowSpace(count); }
    bool TakesFlippedIndices(uint8_t flip) override { return next_.TakesFlippedIndices(flip); }
    Status End() override { return next_.End(); }

private:
    hostkit::ImageSink& next_;
};

// Refuses, before the first row is decoded, an image of more pixels than
// the limit.
class PixelLimit : public PassOn {
public:
    PixelLimit(hostkit::ImageSink& next, uint64_t maxPixels) : PassOn(next), maxPixels_(maxPixels) {}
    Status Begin(const ImageInfo& info) override {
        Status s = CheckPixelCount(info, maxPixels_);
        return s.ok() ? PassOn::Begin(info) : s;
    }

private:
    uint64_t maxPixels_;
};

// The most a netpbm file of the image takes, so that the space can be
// reserved before the first row: the header and, by the kind the format
// writes, a bit, a byte or four bytes a pixel.
uint64_t NetpbmBytesAtMost(Format format, const ImageInfo& info) {
    const uint64_t w = (uint64_t)std::max(info.width, 0), h = (uint64_t)std::max(info.height, 0);
    const ImageMode mode = imageio::ModeForFormat(format, info.mode);
    // Colours are three bytes a pixel (indexed ones expanded too), four
    // with alpha, which only PAM keeps.
    uint64_t row = mode == ImageMode::Bitmap ? (format == Format::Pam ? w : (w + 7) / 8)
                   : mode == ImageMode::Gray ? w
                   : mode == ImageMode::RGBA ? 4 * w
                                             : 3 * w;
    return 128 + row * h;
}

// Reserves a netpbm output's space before the first row.
class ReserveSpace : public PassOn {
public:
    ReserveSpace(hostkit::ImageSink& next, cli::OutputFile& out, Format format)
        : PassOn(next), out_(out), format_(format) {}
    Status Begin(const ImageInfo& info) override {
        if (imageio::IsNetpbm(format_)) out_.Reserve(NetpbmBytesAtMost(format_, info));
        return PassOn::Begin(info);
    }

private:
    cli::OutputFile& out_;
    Format format_;
};

// What conversions lost, said whichever way the conversion ends.
struct LostNotes {
    const std::string& name;
    imageio::Warnings lost;
    ~LostNotes() {
        for (const std::string& note : lost) cli::PrintWarning(name, note);
    }
};

// The input's format: what its first bytes show, else what its name or
// --from says; a DCX page is a PCX file.
Format InputFormat(const Job& job, const Options& opt, const std::string& inPath, const std::string& name) {
    if (job.page > 0) return Format::Pcx;
    if (opt.from != Format::Unknown) return opt.from;
    Format sniffed = Sniff(inPath);
    if (sniffed != Format::Unknown && job.from != Format::Unknown && !ReadAlike(sniffed, job.from))
        cli::PrintWarning(name, std::string("is a ") + imageio::FormatName(sniffed) + " file, though its name says " +
                                    imageio::FormatName(job.from) + "; read as " + imageio::FormatName(sniffed));
    return sniffed != Format::Unknown ? sniffed : job.from;
}

// The input opened for the job: the one already open, or a fresh one.
std::shared_ptr<const cli::InputFile> OpenInput(const Job& job, Status* status) {
    if (job.opened) return job.opened;
    return cli::InputFile::Open(job.input, status);
}

// The whole image of the job's input, readable more than once: a PCX file
// (or DCX page) read once into a temporary file, another format through its
// reader. Null with *status set on failure.
std::unique_ptr<hostkit::ImageSource> ReadImage(hostkit::Session& session, const cli::InputFile& input, Format from,
                                                int page, const Options& opt, const std::string& name,
                                                const int& alerts, Status* status) {
    if (from != Format::Pcx) {
        imageio::Warnings warnings;
        auto source = imageio::OpenReader(from, input.path(), status, &warnings);
        for (const std::string& w : warnings) cli::PrintWarning(name, w);
        if (!source) return nullptr;
        *status = CheckPixelCount(source->Info(), opt.maxPixels);
        if (!status->ok()) return nullptr;
        return source;
    }
    std::unique_ptr<hostkit::PcxFile> container;
    int16_t ref = 0;
    *status = OpenPcxInput(input, page, &container, &ref);
    if (!status->ok()) return nullptr;
    auto image = std::make_unique<imageio::SpooledImage>();
    PixelLimit limited(*image, opt.maxPixels);
    hostkit::OperationNotes notes;
    *status = hostkit::ReadPcx(session, ref, limited, &notes);
    tb::CloseFile(ref);
    if (notes.shortFile || alerts > 0)
        cli::PrintWarning(name, "the image data end early; the rest of the image is filled in");
    if (status->code == kErrCannotRead) *status = ExplainRefusal(input, page, *status);
    if (!status->ok()) return nullptr;
    return image;
}

// The image in the kind a PCX file of it is written in.
std::unique_ptr<hostkit::ImageSource> KindForPcx(std::unique_ptr<hostkit::ImageSource> source, const Options& opt,
                                                 const std::string& name, imageio::Warnings* lost, Status* status) {
    ImageMode mode = opt.mode.value_or(source->Info().mode);
    // Few readers take 32-bit PCX files: alpha goes into one only when
    // asked for.
    if (!opt.mode && mode == ImageMode::RGBA) {
        const bool gray = source->Info().grayColors;
        mode = gray ? ImageMode::Gray : ImageMode::RGB;
        cli::PrintWarning(name, std::string("the alpha channel is dropped: ") +
                                    (gray ? "an 8-bit greyscale" : "a 24-bit") +
                                    " PCX file is written (--mode rgba keeps it)");
    }
    return imageio::ConvertMode(std::move(source), mode, status, ReductionOf(opt), lost);
}

// A File Manager reference onto the output, for a PCX or DCX save; 0 with
// *status set on failure.
int16_t OpenForSave(cli::OutputFile& out, Status* status) {
    std::string path = out.seekablePath(status);
    if (path.empty()) return 0;
    OSErr err = 0;
    int posixErrno = 0;
    int16_t ref = tb::OpenFile(path, tb::OpenMode::ReadWrite, &err, &posixErrno);
    if (ref <= 0)
        *status = Status::Fail("cannot write " + out.name() + ": " +
                               (posixErrno ? std::strerror(posixErrno) : hostkit::DescribeCode(err)));
    return ref > 0 ? ref : 0;
}

// Starts a document in the session for one input, with hooks that show
// progress under name and count the module's alerts.
void StartDocument(hostkit::Session& session, const std::string& name, bool showProgress,
                   const std::function<void(int, int)>& onProgress, int* alerts) {
    session.NewDocument();
    hostkit::HostHooks hooks = cli::MakeHooks(name, showProgress, alerts);
    if (onProgress) hooks.progress = onProgress;
    session.SetHooks(hooks);
}

// Converts one file (or DCX page); the returned Status says how it went, in
// words. Messages are printed after the input's name.
Status ConvertFile(hostkit::Session& session, const Job& job, const Options& opt, const std::string& name,
                   bool showProgress, const std::function<void(int, int)>& onProgress = nullptr,
                   bool* readerGone = nullptr) {
    int alerts = 0;
    StartDocument(session, name, showProgress, onProgress, &alerts);
    // Whichever way the conversion ends, the progress line goes.
    struct ProgressEnd {
        ~ProgressEnd() { cli::EndProgress(); }
    } progressEnd;

    Status status;
    std::shared_ptr<const cli::InputFile> input = OpenInput(job, &status);
    if (!input) return status;
    const Format from = InputFormat(job, opt, input->path(), name);
    if (from == Format::Unknown) return Status::Fail("not a PCX, PNG, PNM or PAM file");
    const imageio::Reduction reduction = ReductionOf(opt);
    LostNotes lost{name, {}};

    std::vector<std::string> outputNotes;
    auto out = cli::OutputFile::Create(job.output, opt.replace, &status, &outputNotes, job.outputAbsent);
    for (const std::string& note : outputNotes) cli::PrintLine("pcx: " + note);
    if (!out) return status;  // Ok: --no-clobber left the file alone
    // *readerGone: the output was a pipe whose reader went away.
    struct ReaderGone {
        cli::OutputFile& out;
        bool* gone;
        ~ReaderGone() {
            if (gone) *gone = out.readerGone();
        }
    } readerGoneOnReturn{*out, readerGone};

    if (from == Format::Pcx && job.to != Format::Pcx && !opt.mode) {
        // Straight through: rows go to the writer as the module decodes them.
        std::unique_ptr<hostkit::PcxFile> container;
        int16_t ref = 0;
        status = OpenPcxInput(*input, job.page, &container, &ref);
        if (!status.ok()) return status;
        std::FILE* stream = out->stream(&status);
        if (stream == nullptr) {
            tb::CloseFile(ref);
            return status;
        }
        auto sink = imageio::NewWriter(job.to, stream, reduction, &lost.lost);
        ReserveSpace reserved(*sink, *out, job.to);
        PixelLimit limited(reserved, opt.maxPixels);
        hostkit::OperationNotes notes;
        status = hostkit::ReadPcx(session, ref, limited, &notes);
        tb::CloseFile(ref);
        if (notes.shortFile || alerts > 0)
            cli::PrintWarning(name, "the image data end early; the rest of the image is filled in");
        if (status.code == kErrCannotRead) status = ExplainRefusal(*input, job.page, status);
    } else {
        std::unique_ptr<hostkit::ImageSource> source =
            ReadImage(session, *input, from, job.page, opt, name, alerts, &status);
        if (!source) return out->Explain(status);
        if (job.to == Format::Pcx) {
            source = KindForPcx(std::move(source), opt, name, &lost.lost, &status);
            if (!source) return status;
            int16_t ref = OpenForSave(*out, &status);
            if (ref == 0) return status;
            // The estimate gives the file's size before it is written.
            status = hostkit::SavePcx(session, *source, ref, nullptr, [&out](int64_t bytes) { out->Reserve(bytes); });
            OSErr closeErr = tb::CloseFile(ref);
            if (status.ok() && closeErr != 0) status = hostkit::FromCode(closeErr);
        } else {
            const ImageMode mode = opt.mode.value_or(source->Info().mode);
            source = imageio::ConvertMode(std::move(source), mode, &status, reduction, &lost.lost);
            if (!source) return status;
            std::FILE* stream = out->stream(&status);
            if (stream == nullptr) return status;
            auto sink = imageio::NewWriter(job.to, stream, reduction, &lost.lost);
            ReserveSpace reserved(*sink, *out, job.to);
            status = imageio::Pump(*source, reserved, &cli::StopTaken);
        }
    }
    if (!status.ok()) return out->Explain(status);
    if (cli::Interrupted()) return Status::Cancel();
    return out->Commit();
}

std::string Describe(const Status& s) {
    return s.outcome == hostkit::Outcome::Cancelled ? "cancelled" : s.message;
}

// The pages of a DCX input to convert: all of them, or the one --page
// names. Empty with *problem set when the file's page table is damaged or
// the page is not there.
std::vector<int> PagesOf(const std::string& path, const Options& opt, std::string* problem) {
    Status status;
    std::unique_ptr<hostkit::PcxFile> file = hostkit::PcxFile::Open(path, &status);
    if (!file) {
        *problem = status.message;
        return {};
    }
    if (opt.page > file->pageCount()) {
        *problem = cli::PageOutOfRange(opt.page, file->pageCount());
        return {};
    }
    if (opt.page > 0) return {opt.page};
    std::vector<int> pages;
    for (int n = 1; n <= file->pageCount(); n++) pages.push_back(n);
    return pages;
}

// The jobs of one input: a job a page for a DCX file (dcx: page 0 for any
// other file, which has one page), each with its output named by
// outputFor(page, numbered); numbered when every page of a DCX file is
// converted. One job with its problem set when the input cannot be had.
std::vector<Job> JobsOf(const Job& job, const std::string& path, bool dcx, const Options& opt,
                        const std::function<std::string(int, bool)>& outputFor) {
    std::vector<int> pages = {0};
    Job failed = job;
    if (dcx)
        pages = PagesOf(path, opt, &failed.problem);
    else if (opt.page > 1)
        failed.problem = cli::PageOutOfRange(opt.page, 1);
    if (!failed.problem.empty()) return {failed};
    std::vector<Job> jobs;
    for (int page : pages) {
        Job pageJob = job;
        pageJob.page = page;
        pageJob.output = outputFor(page, page > 0 && opt.page == 0);
        jobs.push_back(pageJob);
    }
    return jobs;
}

std::string JobName(const Job& job, const std::string& inputName) {
    return job.page > 0 ? cli::PageName(inputName, job.page) : inputName;
}

// pcx convert IN... -o OUT.dcx: the inputs, in order, as the pages of one
// DCX file (every page of a DCX input, or the one --page names). Nothing is
// written unless every input can be had.
int RunJoin(const Options& opt, const std::vector<std::string>& inputs, const std::string& output) {
    if (opt.to != Format::Unknown && opt.to != Format::Pcx) {
        cli::PrintUsageError("a DCX file holds PCX pages: --to " + opt.toWord + " does not go with a .dcx output",
                             "pcx convert --help");
        return cli::kExitUsage;
    }
    if (inputs.empty()) {
        cli::PrintUsageError("convert needs at least one INPUT", "pcx convert --help");
        return cli::kExitUsage;
    }
    std::vector<Job> pages;
    for (const std::string& path : inputs) {
        const std::string name = cli::InputName(path);
        Status status;
        Job job;
        job.input = path;
        job.from = opt.from != Format::Unknown ? opt.from : imageio::FormatFromName(path);
        job.to = Format::Pcx;
        job.opened = cli::InputFile::Open(path, &status);
        if (!job.opened) {
            cli::PrintError(name, Describe(status));
            return cli::ExitFor(status);
        }
        for (Job& page : JobsOf(job, job.opened->path(), cli::IsDcxFile(job.opened->path()), opt, [&](int, bool) { return output; })) {
            if (page.problem.empty() && page.page == 0 &&
                InputFormat(page, opt, page.opened->path(), name) == Format::Unknown)
                page.problem = "not a PCX, PNG, PNM or PAM file";
            if (!page.problem.empty()) {
                cli::PrintError(name, page.problem);
                return cli::kExitFailed;
            }
            pages.push_back(page);
        }
    }
    if (pages.size() > (size_t)hostkit::kDcxMaxPages) {
        cli::PrintError(cli::PrintableName(output), "a DCX file holds at most " + std::to_string(hostkit::kDcxMaxPages) +
                                                        " pages; the inputs make " + std::to_string(pages.size()));
        return cli::kExitFailed;
    }
    const hostkit::ModuleLibrary* module = cli::LoadModule();
    if (!module) return cli::kExitFailed;
    hostkit::Session session(module->entry());

    Status status;
    std::vector<std::string> outputNotes;
    auto out = cli::OutputFile::Create(output, opt.replace, &status, &outputNotes);
    for (const std::string& note : outputNotes) cli::PrintLine("pcx: " + note);
    if (!out) {
        if (!status.ok()) cli::PrintError(cli::PrintableName(output), Describe(status));
        return cli::ExitFor(status);  // Ok: --no-clobber left the file alone
    }
    std::string failedName = cli::PrintableName(output);
    int16_t ref = OpenForSave(*out, &status);
    if (ref != 0) {
        std::unique_ptr<hostkit::DcxWriter> writer = hostkit::DcxWriter::Start(ref, (int)pages.size(), &status);
        for (size_t i = 0; writer && i < pages.size() && status.ok(); i++) {
            if (cli::Interrupted()) {
                status = Status::Cancel();
                break;
            }
            const Job& page = pages[i];
            const std::string name = JobName(page, cli::InputName(page.input));
            int alerts = 0;
            StartDocument(session, name, !opt.quiet, nullptr, &alerts);
            LostNotes lost{name, {}};
            const Format from = InputFormat(page, opt, page.opened->path(), name);
            std::unique_ptr<hostkit::ImageSource> source =
                ReadImage(session, *page.opened, from, page.page, opt, name, alerts, &status);
            if (source) source = KindForPcx(std::move(source), opt, name, &lost.lost, &status);
            if (source) status = writer->AddPage(session, *source);
            cli::EndProgress();
            if (!status.ok()) failedName = name;
        }
        if (writer && status.ok()) status = writer->Finish();
        OSErr closeErr = tb::CloseFile(ref);
        if (status.ok() && closeErr != 0) status = hostkit::FromCode(closeErr);
    }
    if (status.ok() && cli::Interrupted()) status = Status::Cancel();
    status = status.ok() ? out->Commit() : out->Explain(status);
    if (!status.ok() && status.outcome != hostkit::Outcome::Cancelled) cli::PrintError(failedName, Describe(status));
    return cli::ExitFor(status);
}

int RunSingle(const Options& opt) {
    if (opt.inputs.size() != 2) {
        cli::PrintUsageError(opt.inputs.size() < 2 ? "convert needs an INPUT and an OUTPUT"
                                                   : "convert takes one INPUT and one OUTPUT (use -o DIR for many)",
                             "pcx convert --help");
        return cli::kExitUsage;
    }
    Job job;
    job.input = opt.inputs[0];
    job.output = opt.inputs[1];
    job.from = opt.from;
    job.to = opt.to;
    if (job.from == Format::Unknown) job.from = imageio::FormatFromName(job.input);
    if (cli::NamesDcx(job.output) && (job.to == Format::Unknown || job.to == Format::Pcx))
        return RunJoin(opt, {job.input}, job.output);
    Format named = imageio::FormatFromName(job.output);
    // A generic .pnm name agrees with any of its kinds but PAM.
    bool agrees = named == job.to || (named == Format::Pnm && imageio::IsNetpbm(job.to) && job.to != Format::Pam);
    if (job.to != Format::Unknown && named != Format::Unknown && !agrees)
        cli::PrintWarning(job.output, std::string("written as ") + imageio::FormatName(job.to) +
                                          ", as --to says, though its name ends in ." + imageio::FormatExtension(named));
    if (job.to == Format::Unknown) job.to = named;
    if (job.to == Format::Unknown) {
        cli::PrintUsageError(job.output == "-" ? "writing standard output needs --to FORMAT"
                                               : "cannot tell the output format from '" + job.output +
                                                     "': use a name ending in .pcx, .png, .pnm, .ppm, .pgm, "
                                                     ".pbm or .pam, or --to FORMAT",
                             "pcx convert --help");
        return cli::kExitUsage;
    }
    const std::string name = cli::InputName(job.input);
    // Opened once: standard input is read once for all its pages.
    Status status;
    job.opened = cli::InputFile::Open(job.input, &status);
    if (!job.opened) {
        if (status.outcome != hostkit::Outcome::Cancelled) cli::PrintError(name, Describe(status));
        return cli::ExitFor(status);
    }
    const bool dcx = cli::IsDcxFile(job.opened->path());
    if (job.input == "-" && job.from == Format::Unknown && !dcx) {
        cli::PrintUsageError("reading standard input needs --from FORMAT", "pcx convert --help");
        return cli::kExitUsage;
    }
    std::vector<Job> jobs = JobsOf(job, job.opened->path(), dcx, opt, [&](int page, bool numbered) {
        return numbered && job.output != "-" ? cli::PageOutputName(job.output, page) : job.output;
    });
    if (!jobs[0].problem.empty()) {
        cli::PrintError(name, jobs[0].problem);
        return cli::kExitFailed;
    }
    if (jobs.size() > 1 && job.output == "-") {
        cli::PrintUsageError(name + " has " + std::to_string(jobs.size()) +
                                 " pages: name an output file for them (OUT.png gives OUT-1.png, OUT-2.png...) or "
                                 "take one with --page N",
                             "pcx convert --help");
        return cli::kExitUsage;
    }
    const hostkit::ModuleLibrary* module = cli::LoadModule();
    if (!module) return cli::kExitFailed;
    hostkit::Session session(module->entry());
    int exitStatus = cli::kExitOk;
    for (const Job& page : jobs) {
        if (cli::Interrupted()) return cli::kExitCancelled;
        const std::string pageName = JobName(page, name);
        bool readerGone = false;
        Status s = ConvertFile(session, page, opt, pageName, !opt.quiet, nullptr, &readerGone);
        // Like other filters, a command whose reader went away ends quietly.
        if (!s.ok() && !readerGone) cli::PrintError(pageName, Describe(s));
        if (s.outcome == hostkit::Outcome::Cancelled) return cli::ExitFor(s);
        if (!s.ok()) exitStatus = cli::ExitFor(s);
    }
    return exitStatus;
}

int RunBatch(const Options& opt) {
    if (opt.to == Format::Unknown) {
        cli::PrintUsageError("-o DIR needs --to FORMAT", "pcx convert --help");
        return cli::kExitUsage;
    }
    if (opt.inputs.empty()) {
        cli::PrintUsageError("convert needs at least one INPUT", "pcx convert --help");
        return cli::kExitUsage;
    }
    std::error_code ec;
    std::filesystem::create_directories(opt.outputDir, ec);
    if (!std::filesystem::is_directory(opt.outputDir)) {
        cli::PrintError(opt.outputDir, "cannot use as the output folder" + (ec ? ": " + ec.message() : std::string()));
        return cli::kExitFailed;
    }
    std::vector<std::string> notes;
    std::vector<cli::BatchFile> files = cli::CollectBatchFiles(opt.inputs, opt.recursive, &notes);
    for (const std::string& note : notes) cli::PrintLine("pcx: note: " + note);
    std::vector<Job> jobs;
    std::map<std::string, std::string> claimed;  // output -> input
    std::set<std::filesystem::path> madeFolders;
    for (const cli::BatchFile& file : files) {
        Job job;
        job.input = file.input;
        job.from = opt.from != Format::Unknown ? opt.from : imageio::FormatFromName(file.input);
        job.to = opt.to;
        job.problem = file.problem;
        if (file.input == "-") job.problem = "standard input cannot be converted into a folder";
        if (!job.problem.empty()) {
            jobs.push_back(job);
            continue;
        }
        // Each page of a DCX file is an output of its own: name-1.png...
        auto outputFor = [&](int page, bool numbered) {
            std::string relative = numbered ? file.relative + "-" + std::to_string(page) : file.relative;
            return (std::filesystem::path(opt.outputDir) / (relative + "." + opt.toWord)).string();
        };
        for (Job& page : JobsOf(job, file.input, file.regular && cli::RegularFileIsDcx(file.input), opt, outputFor)) {
            if (page.problem.empty()) {
                auto [it, fresh] = claimed.emplace(page.output, JobName(page, file.input));
                if (!fresh) page.problem = "would be written to " + page.output + ", as " + it->second + " is";
            }
            // Each output folder made once.
            std::filesystem::path output(page.output);
            std::error_code made;
            if (page.problem.empty() && output.has_parent_path() && madeFolders.insert(output.parent_path()).second)
                std::filesystem::create_directories(output.parent_path(), made);
            jobs.push_back(page);
        }
    }
    // Each output folder listed once, now that the folders are made.
    std::map<std::string, std::optional<std::set<std::string>>> folders;
    for (Job& job : jobs) {
        if (!job.problem.empty()) continue;
        std::filesystem::path output(job.output);
        auto [it, fresh] = folders.try_emplace(output.parent_path().string());
        if (fresh) {
            std::set<std::string> names;
            if (cli::ListFolder(it->first, &names)) it->second = std::move(names);
        }
        job.outputAbsent = it->second && it->second->count(output.filename().string()) == 0;
    }
    const hostkit::ModuleLibrary* module = cli::LoadModule();
    if (!module) return cli::kExitFailed;

    std::vector<Status> results(jobs.size());
    std::vector<char> tried(jobs.size(), 0);
    std::atomic<size_t> next{0};
    const int workers = std::max(std::min<int>(opt.jobs, (int)jobs.size()), 1);
    cli::BatchProgress progress(jobs.size(), workers, !opt.quiet && isatty(STDERR_FILENO));
    auto work = [&](int worker) {
        hostkit::Session session(module->entry());  // module state is per session
        for (;;) {
            if (cli::Interrupted()) return;
            size_t i = next.fetch_add(1);
            if (i >= jobs.size()) return;
            tried[i] = 1;
            const Job& job = jobs[i];
            const std::string name = JobName(job, cli::PrintableName(job.input));
            progress.Begin(worker, JobName(job, job.input));
            results[i] = job.problem.empty()
                             ? ConvertFile(session, job, opt, name, false,
                                           [&progress, worker](int done, int total) { progress.Step(worker, done, total); })
                             : Status::Fail(job.problem);
            progress.Finish(worker);
            if (!results[i].ok() && results[i].outcome != hostkit::Outcome::Cancelled) cli::PrintError(name, Describe(results[i]));
        }
    };
    if (workers <= 1) {
        work(0);
    } else {
        std::vector<std::thread> threads;
        for (int t = 0; t < workers; ++t) threads.emplace_back(work, t);
        for (auto& t : threads) t.join();
    }
    cli::EndProgress();
    size_t converted = 0, failed = 0;
    bool cancelled = false;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (!tried[i] || results[i].outcome == hostkit::Outcome::Cancelled) cancelled = true;
        else if (results[i].ok()) converted++;
        else failed++;
    }
    // "1 of 1 file converted", "2 of 3 files converted, 1 failed".
    const std::string summary = std::to_string(converted) + " of " + std::to_string(jobs.size()) +
                                (jobs.size() == 1 ? " file" : " files") + " converted";
    if (cancelled) {
        cli::PrintLine("pcx: cancelled: " + summary);
        return cli::kExitCancelled;
    }
    if (!opt.quiet || failed > 0)
        cli::PrintLine("pcx: " + summary + (failed ? ", " + std::to_string(failed) + " failed" : std::string()));
    return failed ? cli::kExitFailed : cli::kExitOk;
}

}  // namespace

Command AddConvertCommand(CLI::App& pcx) {
    CLI::App* cmd =
        cli::AddSubcommand(pcx, "convert", "convert images between PCX, PNG and netpbm", kConvertUsage, kConvertDescription);
    auto opt = std::make_shared<Options>();
    AddConvertOptions(*cmd, *opt);
    return {cmd, [opt] {
                // --colors asks for an indexed image.
                if (opt->colors > 0) {
                    if (opt->mode && *opt->mode != ImageMode::Indexed) {
                        cli::PrintUsageError("--colors makes an indexed image: it does not go with --mode " +
                                                 std::string(imageio::ModeName(*opt->mode)),
                                             "pcx convert --help");
                        return cli::kExitUsage;
                    }
                    opt->mode = ImageMode::Indexed;
                }
                if (opt->outputDir.empty()) return RunSingle(*opt);
                // -o OUT.dcx joins the inputs into one file; any other -o is a folder.
                if (cli::NamesDcx(opt->outputDir) && !std::filesystem::is_directory(opt->outputDir))
                    return RunJoin(*opt, opt->inputs, opt->outputDir);
                return RunBatch(*opt);
            }};
}
