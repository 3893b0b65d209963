// pcx convert: one file to another, or many files into a folder.
#include "cli_support.h"
#include "commands.h"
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
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

using hostkit::ImageInfo;
using hostkit::ImageMode;
using hostkit::Status;
using imageio::Format;

const char kConvertHelp[] =
    "Usage: pcx convert INPUT OUTPUT [--mode MODE] [--from FORMAT] [--to FORMAT] [-q]\n"
    "       pcx convert INPUT... -o DIR --to FORMAT [--mode MODE] [-j N] [-q]\n"
    "\n"
    "Converts between PCX, PNG and PNM (PBM, PGM, PPM) images. Formats follow\n"
    "the file names' endings; '-' is standard input or output, with --from or\n"
    "--to naming its format.\n"
    "\n"
    "Options:\n"
    "  --mode MODE      auto (keep the input's kind), bitmap, gray, indexed, rgb or\n"
    "                   rgba (a 32-bit PCX file keeps alpha; auto writes 24 bits)\n"
    "  --from FORMAT    format of the input: pcx, png, pnm, ppm, pgm, pbm\n"
    "  --to FORMAT      format of the output (required with -o)\n"
    "  -o, --output-dir DIR   convert every INPUT into DIR, named after the input\n"
    "  -j, --jobs N     convert N files at a time (with -o)\n"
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
    int jobs = 1;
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
        } else if (name == "--mode") {
            std::string word;
            bool ok;
            if (!takeValue(&word)) return fail("--mode needs a value: auto, bitmap, gray, indexed, rgb or rgba");
            opt->mode = ParseMode(word, &ok);
            if (!ok) return fail("unknown mode '" + word + "': use auto, bitmap, gray, indexed, rgb or rgba");
        } else if (name == "--from" || name == "--to") {
            std::string word;
            if (!takeValue(&word)) return fail(name + " needs a format: pcx, png, pnm, ppm, pgm or pbm");
            Format f = imageio::FormatFromWord(word);
            if (f == Format::Unknown) return fail("unknown format '" + word + "': use pcx, png, pnm, ppm, pgm or pbm");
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

// Guesses a format from the first bytes, for names without a known ending.
Format Sniff(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return Format::Unknown;
    unsigned char b[8] = {};
    size_t n = std::fread(b, 1, sizeof b, f);
    std::fclose(f);
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (n == 8 && std::memcmp(b, kPng, 8) == 0) return Format::Png;
    if (n >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6') return Format::Pnm;
    if (n >= 1 && b[0] == 10) return Format::Pcx;
    return Format::Unknown;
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
                   bool showProgress) {
    session.NewDocument();
    int alerts = 0;
    session.SetHooks(cli::MakeHooks(name, showProgress, &alerts));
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
    Format from = job.from;
    if (from == Format::Unknown) from = Sniff(inPath);
    if (from == Format::Unknown) return Status::Fail("not a PCX, PNG or PNM file");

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
            imageio::Warnings writerNotes;
            auto sink = imageio::NewWriter(job.to, stream, {}, &writerNotes);
            PixelLimit limited(*sink, opt.maxPixels);
            status = hostkit::ReadPcx(session, ref, limited, &notes);
            for (const std::string& note : writerNotes) cli::PrintWarning(name, note);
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
        imageio::Warnings notes;
        imageio::Reduction reduction;
#if PCX_HAVE_IMAGEQUANT
        reduction.quantizer = imageio::QuantizeImage;
#endif
        source = imageio::ConvertMode(std::move(source), mode, &status, reduction, &notes);
        for (const std::string& note : notes) cli::PrintWarning(name, note);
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
            imageio::Warnings writerNotes;
            auto sink = imageio::NewWriter(job.to, stream, {}, &writerNotes);
            status = imageio::Pump(*source, *sink, &cli::Interrupted);
            for (const std::string& note : writerNotes) cli::PrintWarning(name, note);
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
    if (job.to == Format::Unknown) job.to = imageio::FormatFromName(job.output);
    if (job.to == Format::Unknown) {
        cli::PrintUsageError(job.output == "-" ? "writing standard output needs --to FORMAT"
                                               : "cannot tell the output format from '" + job.output +
                                                     "': use a name ending in .pcx, .png, .pnm, .ppm, .pgm or "
                                                     ".pbm, or --to FORMAT",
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
    std::vector<Job> jobs;
    std::map<std::string, std::string> claimed;  // output -> input
    for (const std::string& input : opt.inputs) {
        Job job;
        job.input = input;
        job.from = opt.from != Format::Unknown ? opt.from : imageio::FormatFromName(input);
        job.to = opt.to;
        if (input == "-") {
            job.problem = "standard input cannot be converted into a folder";
        } else {
            std::filesystem::path stem = std::filesystem::path(input).stem();
            job.output = (std::filesystem::path(opt.outputDir) / stem).string() + "." + opt.toWord;
            auto [it, fresh] = claimed.emplace(job.output, input);
            if (!fresh) job.problem = "would be written to " + job.output + ", as " + it->second + " is";
        }
        jobs.push_back(job);
    }
    const hostkit::ModuleLibrary* module = cli::LoadModule();
    if (!module) return cli::kExitFailed;

    std::vector<Status> results(jobs.size());
    std::vector<char> tried(jobs.size(), 0);
    std::atomic<size_t> next{0};
    const int workers = std::min<int>(opt.jobs, (int)jobs.size());
    const bool showProgress = !opt.quiet && workers == 1;
    auto work = [&] {
        hostkit::Session session(module->entry());  // module state is per session
        for (;;) {
            if (cli::Interrupted()) return;
            size_t i = next.fetch_add(1);
            if (i >= jobs.size()) return;
            tried[i] = 1;
            const Job& job = jobs[i];
            results[i] = job.problem.empty() ? ConvertFile(session, job, opt, job.input, showProgress)
                                             : Status::Fail(job.problem);
            if (!results[i].ok() && results[i].outcome != hostkit::Outcome::Cancelled)
                cli::PrintError(job.input, Describe(results[i]));
        }
    };
    if (workers <= 1) {
        work();
    } else {
        std::vector<std::thread> threads;
        for (int t = 0; t < workers; ++t) threads.emplace_back(work);
        for (auto& t : threads) t.join();
    }
    size_t converted = 0, failed = 0;
    bool cancelled = false;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (!tried[i] || results[i].outcome == hostkit::Outcome::Cancelled) cancelled = true;
        else if (results[i].ok()) converted++;
        else failed++;
    }
    if (cancelled) {
        cli::PrintLine("pcx: cancelled: " + std::to_string(converted) + " of " + std::to_string(jobs.size()) +
                       " files converted");
        return cli::kExitCancelled;
    }
    if (!opt.quiet || failed > 0)
        cli::PrintLine("pcx: " + std::to_string(converted) + " of " + std::to_string(jobs.size()) +
                       " files converted" + (failed ? ", " + std::to_string(failed) + " failed" : std::string()));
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
    cli::InstallInterruptHandler();
    return opt.outputDir.empty() ? RunSingle(opt) : RunBatch(opt);
}
