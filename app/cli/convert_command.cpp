// pcx convert: one file to another, or many files into a folder.
#include "batch_inputs.h"
#include "batch_progress.h"
#include "cli_support.h"
#include "commands.h"
#include "file_names.h"
#include "imageio.h"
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
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using hostkit::ImageInfo;
using hostkit::ImageMode;
using hostkit::Status;
using imageio::Format;

const char kConvertHelp[] =
    "Usage: pcx convert INPUT OUTPUT [--mode MODE] [--colors N [--dither]] [--from FORMAT] [--to FORMAT] [-q]\n"
    "       pcx convert INPUT... -o DIR --to FORMAT [--mode MODE] [-j N] [-r] [-q]\n"
    "\n"
    "Converts between PCX, PNG and the netpbm formats (PBM, PGM, PPM, PAM).\n"
    "Formats follow the file names' endings, which also set the kind: a .pgm\n"
    "file is grey and a .pbm file black and white (converted, with a note,\n"
    "when the image is not). --to wins over an ending that says otherwise,\n"
    "with a warning. '-' is standard input or output, with --from or --to\n"
    "naming its format. An input whose first bytes show another format than\n"
    "its name is read as what it is, with a note.\n"
    "\n"
    "Options:\n"
    "  --mode MODE      auto (keep the input's kind), bitmap, gray, indexed, rgb or\n"
    "                   rgba (a 32-bit PCX file keeps alpha; auto writes 24 bits)\n"
    "  --colors N       make an indexed image of at most N colours (2 to 256),\n"
    "                   chosen by a colour quantiser\n"
    "  --dither         dither when colours are reduced (--colors, black and white)\n"
    "  --threshold N    black and white: pixels darker than N percent of white\n"
    "                   are black (default 50)\n"
    "  --from FORMAT    format of the input: pcx, png, pnm, ppm, pgm, pbm, pam\n"
    "  --to FORMAT      format of the output (required with -o)\n"
    "  -o, --output-dir DIR   convert every INPUT into DIR, named after the input\n"
    "  -j, --jobs N     convert N files at a time (with -o;\n"
    "                   default: the number of cores)\n"
    "  -r, --recursive  convert the files of folders named as INPUT, and of their\n"
    "                   subfolders, keeping their places\n"
    "  -q, --quiet      no progress and no summary line\n"
    "  --max-pixels N   refuse images of more than N pixels (default 100000000;\n"
    "                   0: no limit): a small PCX file can claim a huge image\n"
    "  --module PATH    use the PCX module at PATH (or set PCX_MODULE)\n"
    "  -h, --help       show this help\n";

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
};

struct Job {
    std::string input;
    std::string output;
    Format from = Format::Unknown;
    Format to = Format::Unknown;
    std::string problem;  // set when the job cannot run at all
};

std::optional<ImageMode> ParseMode(const std::string& word, bool* ok) {
    *ok = true;
    if (word == "auto") return std::nullopt;
    if (word == "bitmap") return ImageMode::Bitmap;
    if (word == "gray" || word == "grey") return ImageMode::Gray;
    if (word == "indexed") return ImageMode::Indexed;
    if (word == "rgb") return ImageMode::RGB;
    if (word == "rgba") return ImageMode::RGBA;
    *ok = false;
    return std::nullopt;
}

// Parses the arguments after "convert"; returns false after printing a
// usage error.
bool ParseOptions(int argc, char** argv, Options* opt, bool* help) {
    auto fail = [](const std::string& message) {
        cli::PrintUsageError(message, "pcx convert --help");
        return false;
    };
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (endOfOptions || arg == "-" || arg.empty() || arg[0] != '-') {
            opt->inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            endOfOptions = true;
            continue;
        }
        std::string name = arg, value;
        bool hasValue = false;
        if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        } else if (arg.size() > 2 && arg[1] != '-' && (arg[1] == 'j' || arg[1] == 'o')) {
            name = arg.substr(0, 2);
            value = arg.substr(2);
            hasValue = true;
        }
        auto takeValue = [&](std::string* out) {
            if (hasValue) {
                *out = value;
                return true;
            }
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        if (name == "-h" || name == "--help") {
            *help = true;
            return true;
        } else if (name == "-q" || name == "--quiet") {
            opt->quiet = true;
        } else if (name == "--dither") {
            opt->dither = true;
        } else if (name == "-r" || name == "--recursive") {
            opt->recursive = true;
        } else if (name == "--colors" || name == "--threshold") {
            const bool colors = name == "--colors";
            const long low = colors ? 2 : 0, high = colors ? 256 : 100;
            const std::string what = colors ? "a number of colours from 2 to 256" : "a percentage from 0 to 100";
            std::string word;
            if (!takeValue(&word)) return fail(name + " needs " + what);
            char* end = nullptr;
            long n = std::strtol(word.c_str(), &end, 10);
            if (word.empty() || !std::isdigit((unsigned char)word[0]) || *end != '\0' || n < low || n > high)
                return fail(name + " needs " + what + ", not '" + word + "'");
            (colors ? opt->colors : opt->threshold) = (int)n;
        } else if (name == "--mode") {
            std::string word;
            bool ok;
            if (!takeValue(&word)) return fail("--mode needs a value: auto, bitmap, gray, indexed, rgb or rgba");
            opt->mode = ParseMode(word, &ok);
            if (!ok) return fail("unknown mode '" + word + "': use auto, bitmap, gray, indexed, rgb or rgba");
        } else if (name == "--from" || name == "--to") {
            std::string word;
            if (!takeValue(&word)) return fail(name + " needs a format: pcx, png, pnm, ppm, pgm, pbm or pam");
            Format f = imageio::FormatFromWord(word);
            if (f == Format::Unknown)
                return fail("unknown format '" + word + "': use pcx, png, pnm, ppm, pgm, pbm or pam");
            if (name == "--from") {
                opt->from = f;
            } else {
                opt->to = f;
                opt->toWord = word;
                std::transform(opt->toWord.begin(), opt->toWord.end(), opt->toWord.begin(), ::tolower);
            }
        } else if (name == "--max-pixels") {
            std::string word;
            if (!takeValue(&word)) return fail("--max-pixels needs a number of pixels");
            char* end = nullptr;
            errno = 0;
            unsigned long long n = std::strtoull(word.c_str(), &end, 10);
            if (word.empty() || !std::isdigit((unsigned char)word[0]) || *end != '\0' || errno == ERANGE)
                return fail("--max-pixels needs a whole number of pixels (0 for no limit), not '" + word + "'");
            opt->maxPixels = n;
        } else if (name == "-o" || name == "--output-dir") {
            if (!takeValue(&opt->outputDir) || opt->outputDir.empty()) return fail("-o needs a folder");
        } else if (name == "-j" || name == "--jobs") {
            std::string word;
            if (!takeValue(&word)) return fail("-j needs a number of jobs");
            char* end = nullptr;
            long n = std::strtol(word.c_str(), &end, 10);
            if (word.empty() || *end != '\0' || n < 1 || n > 256)
                return fail("-j needs a number of jobs from 1 to 256, not '" + word + "'");
            opt->jobs = (int)n;
        } else {
            return fail("unknown option '" + arg + "'");
        }
    }
    return true;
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

// The module says only that it cannot read a file; the inspector can
// usually say why.
Status ExplainRefusal(const std::string& path, Status status) {
    cli::PcxInspection info;
    std::string error;
    if (!cli::InspectPcxFile(path, &info, &error)) return Status::Fail(error, status.code);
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

// Passes rows on to another sink, after refusing, before the first row is
// decoded, an image of more pixels than the limit.
class PixelLimit : public hostkit::ImageSink {
public:
    PixelLimit(hostkit::ImageSink& next, uint64_t maxPixels) : next_(next), maxPixels_(maxPixels) {}
    Status Begin(const ImageInfo& info) override {
        Status s = CheckPixelCount(info, maxPixels_);
        return s.ok() ? next_.Begin(info) : s;
    }
    Status WriteRows(const uint8_t* rows, size_t stride, int count) override {
        return next_.WriteRows(rows, stride, count);
    }
    Status End() override { return next_.End(); }

private:
    hostkit::ImageSink& next_;
    uint64_t maxPixels_;
};

Status OpenPcxInput(const std::string& path, int16_t* ref) {
    OSErr err = 0;
    int posixErrno = 0;
    *ref = tb::OpenFile(path, tb::OpenMode::Read, &err, &posixErrno);
    if (*ref > 0) return Status::Ok();
    return Status::Fail(std::string("cannot open: ") +
                        (posixErrno ? std::strerror(posixErrno) : hostkit::DescribeCode(err).c_str()));
}

// Converts one file; the returned Status says how it went, in words.
// Messages are printed after the input's name; a failure to put the output
// in place names the output too, so the reader knows which file is at fault.
Status AboutOutput(const std::string& output, Status status) {
    if (status.outcome == hostkit::Outcome::Failed) {
        status.message = "cannot write " + (output == "-" ? std::string("the standard output") : output) + ": " +
                         status.message;
    }
    return status;
}

Status ConvertFile(hostkit::Session& session, const Job& job, const Options& opt, const std::string& name,
                   bool showProgress, const std::function<void(int, int)>& onProgress = nullptr) {
    session.NewDocument();
    int alerts = 0;
    hostkit::HostHooks hooks = cli::MakeHooks(name, showProgress, &alerts);
    if (onProgress) hooks.progress = onProgress;
    session.SetHooks(hooks);
    // Whichever way the conversion ends, the progress line goes.
    struct ProgressEnd {
        ~ProgressEnd() { cli::EndProgress(); }
    } progressEnd;

    std::unique_ptr<cli::SpooledInput> spool;
    std::string inPath = job.input;
    Status status;
    if (inPath == "-") {
        spool = cli::SpooledInput::FromStdin(&status);
        if (!spool) return status;
        inPath = spool->path();
    } else if (!std::filesystem::exists(inPath)) {
        return Status::Fail("no such file");
    } else if (std::filesystem::is_directory(inPath)) {
        return Status::Fail("is a folder, not an image file");
    }
    // A name's ending can be wrong; the first bytes say what a file is.
    Format from = opt.from;
    if (from == Format::Unknown) {
        Format sniffed = Sniff(inPath);
        from = sniffed != Format::Unknown ? sniffed : job.from;
        if (sniffed != Format::Unknown && job.from != Format::Unknown && !ReadAlike(sniffed, job.from))
            cli::PrintWarning(name, std::string("is a ") + imageio::FormatName(sniffed) + " file, though its name says " +
                                        imageio::FormatName(job.from) + "; read as " + imageio::FormatName(sniffed));
    }
    if (from == Format::Unknown) return Status::Fail("not a PCX, PNG, PNM or PAM file");
    const imageio::Reduction reduction = ReductionOf(opt);
    // What conversions lost, said whichever way the conversion ends.
    imageio::Warnings lost;
    struct LostOut {
        const std::string& name;
        imageio::Warnings& lost;
        ~LostOut() {
            for (const std::string& note : lost) cli::PrintWarning(name, note);
        }
    } lostOut{name, lost};

    auto out = cli::AtomicOutput::Create(job.output, &status);
    if (!out) return AboutOutput(job.output, status);

    std::unique_ptr<hostkit::ImageSource> source;
    if (from == Format::Pcx) {
        int16_t ref = 0;
        status = OpenPcxInput(inPath, &ref);
        if (!status.ok()) return status;
        hostkit::OperationNotes notes;
        if (job.to != Format::Pcx && !opt.mode) {
            // Straight through: rows go to the writer as the module decodes them.
            std::FILE* stream = out->stream();
            if (stream == nullptr) {
                tb::CloseFile(ref);
                return Status::Fail("cannot write the temporary output file");
            }
            auto sink = imageio::NewWriter(job.to, stream, reduction, &lost);
            PixelLimit limited(*sink, opt.maxPixels);
            status = hostkit::ReadPcx(session, ref, limited, &notes);
        } else {
            // Read once into a temporary file: the save reads it twice.
            auto image = std::make_unique<imageio::SpooledImage>();
            PixelLimit limited(*image, opt.maxPixels);
            status = hostkit::ReadPcx(session, ref, limited, &notes);
            source = std::move(image);
        }
        tb::CloseFile(ref);
        if (notes.shortFile || alerts > 0)
            cli::PrintWarning(name, "the image data end early; the rest of the image is filled in");
        if (status.code == kErrCannotRead) status = ExplainRefusal(inPath, status);
        if (!status.ok()) return status;
    } else {
        imageio::Warnings warnings;
        source = imageio::OpenReader(from, inPath, &status, &warnings);
        for (const std::string& w : warnings) cli::PrintWarning(name, w);
        if (!source) return status;
        status = CheckPixelCount(source->Info(), opt.maxPixels);
        if (!status.ok()) return status;
    }

    if (source) {
        ImageMode mode = opt.mode.value_or(source->Info().mode);
        // Few readers take 32-bit PCX files: alpha goes into one only when
        // asked for.
        if (job.to == Format::Pcx && !opt.mode && mode == ImageMode::RGBA) {
            mode = ImageMode::RGB;
            cli::PrintWarning(name, "the alpha channel is dropped: a 24-bit PCX file is written (--mode rgba keeps it)");
        }
        source = imageio::ConvertMode(std::move(source), mode, &status, reduction, &lost);
        if (!source) return status;
        if (job.to == Format::Pcx) {
            OSErr err = 0;
            int16_t ref = tb::OpenFile(out->temporaryPath(), tb::OpenMode::ReadWrite, &err);
            if (ref <= 0) return Status::Fail("cannot open the temporary output file: " + hostkit::DescribeCode(err));
            status = hostkit::SavePcx(session, *source, ref);
            OSErr closeErr = tb::CloseFile(ref);
            if (status.ok() && closeErr != 0) status = hostkit::FromCode(closeErr);
        } else {
            std::FILE* stream = out->stream();
            if (stream == nullptr) return Status::Fail("cannot write the temporary output file");
            auto sink = imageio::NewWriter(job.to, stream, reduction, &lost);
            status = imageio::Pump(*source, *sink, &cli::Interrupted);
        }
    }
    if (!status.ok()) return status;
    if (cli::Interrupted()) return Status::Cancel();
    return AboutOutput(job.output, out->Commit());
}

int ExitFor(const Status& s) {
    switch (s.outcome) {
        case hostkit::Outcome::Ok: return cli::kExitOk;
        case hostkit::Outcome::Cancelled: return cli::kExitCancelled;
        case hostkit::Outcome::Failed: break;
    }
    return cli::kExitFailed;
}

std::string Describe(const Status& s) {
    return s.outcome == hostkit::Outcome::Cancelled ? "cancelled" : s.message;
}

int RunSingle(const Options& opt) {
    if (opt.inputs.size() != 2) {
        cli::PrintUsageError(opt.inputs.size() < 2 ? "convert needs an INPUT and an OUTPUT"
                                                   : "convert takes one INPUT and one OUTPUT (use -o DIR for many)",
                             "pcx convert --help");
        return cli::kExitUsage;
    }
    Job job{opt.inputs[0], opt.inputs[1], opt.from, opt.to, {}};
    if (job.from == Format::Unknown) job.from = imageio::FormatFromName(job.input);
    if (job.input == "-" && job.from == Format::Unknown) {
        cli::PrintUsageError("reading standard input needs --from FORMAT", "pcx convert --help");
        return cli::kExitUsage;
    }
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
    const hostkit::ModuleLibrary* module = cli::LoadModule();
    if (!module) return cli::kExitFailed;
    hostkit::Session session(module->entry());
    std::string name = job.input == "-" ? "standard input" : job.input;
    Status s = ConvertFile(session, job, opt, name, !opt.quiet);
    if (!s.ok()) cli::PrintError(name, Describe(s));
    return ExitFor(s);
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
    for (const cli::BatchFile& file : files) {
        Job job;
        job.input = file.input;
        job.from = opt.from != Format::Unknown ? opt.from : imageio::FormatFromName(file.input);
        job.to = opt.to;
        job.problem = file.problem;
        if (file.input == "-") {
            job.problem = "standard input cannot be converted into a folder";
        } else if (job.problem.empty()) {
            std::filesystem::path output = std::filesystem::path(opt.outputDir) / (file.relative + "." + opt.toWord);
            job.output = output.string();
            auto [it, fresh] = claimed.emplace(job.output, file.input);
            if (!fresh) job.problem = "would be written to " + job.output + ", as " + it->second + " is";
            std::error_code made;
            if (job.problem.empty() && output.has_parent_path()) std::filesystem::create_directories(output.parent_path(), made);
        }
        jobs.push_back(job);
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
            progress.Begin(worker, job.input);
            results[i] = job.problem.empty()
                             ? ConvertFile(session, job, opt, cli::PrintableName(job.input), false,
                                           [&progress, worker](int done, int total) { progress.Step(worker, done, total); })
                             : Status::Fail(job.problem);
            progress.Finish(worker);
            if (!results[i].ok() && results[i].outcome != hostkit::Outcome::Cancelled)
                cli::PrintError(cli::PrintableName(job.input), Describe(results[i]));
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

int RunConvertCommand(int argc, char** argv) {
    Options opt;
    bool help = false;
    if (!ParseOptions(argc, argv, &opt, &help)) return cli::kExitUsage;
    if (help) {
        std::fputs(kConvertHelp, stdout);
        return cli::kExitOk;
    }
    // --colors asks for an indexed image.
    if (opt.colors > 0) {
        if (opt.mode && *opt.mode != ImageMode::Indexed) {
            cli::PrintUsageError("--colors makes an indexed image: it does not go with --mode " +
                                     std::string(imageio::ModeName(*opt.mode)),
                                 "pcx convert --help");
            return cli::kExitUsage;
        }
        opt.mode = ImageMode::Indexed;
    }
    cli::InstallInterruptHandler();
    return opt.outputDir.empty() ? RunSingle(opt) : RunBatch(opt);
}
