// In-process speed of the module: opening (selectors 1-4) and saving
// (options, estimate and write, selectors 5-16) through main_entry of the
// built module, with the PCX file in memory and the rows going to and from
// memory, so nothing but the module and the host's row handling is timed.
// Bytes processed are the image's canonical pixel bytes; memcpy of the same
// byte count is the baseline, and each case has a floor of its own: the
// copies the host interface asks for (scripts/bench.sh prints the ratios).
//
// Every case first checks, untimed, that the file it reads or writes holds
// the image it was made from: a fast wrong answer is worth nothing.
#include "synthetic.h"

#include "module_library.h"
#include "sequences.h"
#include "session.h"
#include "toolbox_control.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using benchimg::Content;
using benchimg::Kind;
using hostkit::ImageInfo;
using hostkit::ImageMode;
using hostkit::Status;

const hostkit::ModuleLibrary* Module() {
    static std::unique_ptr<hostkit::ModuleLibrary> module = [] {
        std::string error;
        auto m = hostkit::ModuleLibrary::Load(PCX_MODULE_PATH, &error);
        if (!m) std::fprintf(stderr, "codec_bench: cannot load the module: %s\n", error.c_str());
        return m;
    }();
    return module.get();
}

// Hands out an image held in memory, as a save reads it: in place where the
// save only reads the rows, as a host holding the image in memory would.
class MemorySource : public hostkit::ImageSource {
public:
    explicit MemorySource(const benchimg::Image& img) : img_(img), rowBytes_(hostkit::RowBytes(img.info)) {}
    const ImageInfo& Info() const override { return img_.info; }
    Status ReadRows(uint8_t* rows, size_t stride, int count) override {
        if (next_ + count > img_.info.height) return Status::Fail("read past the last row");
        for (int k = 0; k < count; k++, next_++) {
            std::memcpy(rows + (size_t)k * stride, img_.pixels.data() + (size_t)next_ * rowBytes_, rowBytes_);
        }
        return Status::Ok();
    }
    const uint8_t* RowsInPlace(int count, size_t* stride) override {
        if (next_ + count > img_.info.height) return nullptr;
        const uint8_t* rows = img_.pixels.data() + (size_t)next_ * rowBytes_;
        next_ += count;
        *stride = rowBytes_;
        return rows;
    }
    Status Rewind() override {
        next_ = 0;
        return Status::Ok();
    }

private:
    const benchimg::Image& img_;
    size_t rowBytes_;
    int next_ = 0;
};

// Keeps what a read delivers in a buffer allocated once, so the timed loop
// does not allocate on the sink's side. Like a host that holds the image in
// memory, it offers the room of the next rows, where they are built.
class MemorySink : public hostkit::ImageSink {
public:
    Status Begin(const ImageInfo& info) override {
        info_ = info;
        rowBytes_ = hostkit::RowBytes(info);
        pixels_.resize(rowBytes_ * (size_t)info.height);
        next_ = 0;
        return Status::Ok();
    }
    uint8_t* RowSpace(int count) override {
        return next_ + count <= info_.height ? pixels_.data() + (size_t)next_ * rowBytes_ : nullptr;
    }
    Status WriteRows(const uint8_t* rows, size_t stride, int count) override {
        if (next_ + count > info_.height) return Status::Fail("too many rows");
        if (rows == pixels_.data() + (size_t)next_ * rowBytes_ && stride == rowBytes_) {
            next_ += count;  // built in place
            return Status::Ok();
        }
        for (int k = 0; k < count; k++, next_++) {
            std::memcpy(pixels_.data() + (size_t)next_ * rowBytes_, rows + (size_t)k * stride, rowBytes_);
        }
        return Status::Ok();
    }
    Status End() override { return next_ == info_.height ? Status::Ok() : Status::Fail("rows missing"); }

    const ImageInfo& info() const { return info_; }
    const std::vector<uint8_t>& pixels() const { return pixels_; }

private:
    ImageInfo info_;
    std::vector<uint8_t> pixels_;
    size_t rowBytes_ = 0;
    int next_ = 0;
};

// Whether what a read gave back shows the image: the same bytes, or for
// indexed images the same colour at every pixel (the module may number the
// palette differently).
std::string Compare(const benchimg::Image& want, const MemorySink& got) {
    const ImageInfo& a = want.info;
    const ImageInfo& b = got.info();
    if (a.width != b.width || a.height != b.height) return "the size differs";
    if (a.mode != b.mode) return "the mode differs";
    if (a.mode != ImageMode::Indexed) return want.pixels == got.pixels() ? "" : "the pixels differ";
    for (size_t i = 0; i < want.pixels.size(); i++) {
        if (!(a.palette[want.pixels[i]] == b.palette[got.pixels()[i]])) return "the colours differ";
    }
    return "";
}

struct Case {
    Kind kind;
    Content content;
    int width, height;
};

std::string CaseName(const Case& c) {
    return std::string(benchimg::KindName(c.kind)) + "/" + benchimg::ContentName(c.content) + "/" +
           std::to_string(c.width) + "x" + std::to_string(c.height);
}

// The image of a case and the PCX file the module makes of it, built once
// and checked by reading the file back.
struct Prepared {
    benchimg::Image image;
    std::vector<uint8_t> pcx;
    std::string problem;  // non-empty: the module got it wrong
};

const Prepared& Prepare(const Case& c) {
    static std::map<std::tuple<int, int, int, int>, std::unique_ptr<Prepared>> cache;
    auto key = std::make_tuple((int)c.kind, (int)c.content, c.width, c.height);
    auto& slot = cache[key];
    if (slot) return *slot;
    slot = std::make_unique<Prepared>();
    Prepared& p = *slot;
    p.image = benchimg::Make(c.kind, c.content, c.width, c.height);
    if (!Module()) {
        p.problem = "the module did not load";
        return p;
    }
    hostkit::Session session(Module()->entry());
    MemorySource source(p.image);
    int16_t out = tb::CreateMemoryFile();
    Status s = hostkit::SavePcx(session, source, out);
    p.pcx = tb::MemoryFileContents(out);
    tb::CloseFile(out);
    if (!s.ok()) {
        p.problem = "save failed: " + s.message;
        return p;
    }
    session.NewDocument();
    int16_t in = tb::OpenMemoryFile(p.pcx.data(), p.pcx.size());
    MemorySink sink;
    s = hostkit::ReadPcx(session, in, sink);
    tb::CloseFile(in);
    if (!s.ok()) p.problem = "read failed: " + s.message;
    else if (std::string why = Compare(p.image, sink); !why.empty()) p.problem = "round trip wrong: " + why;
    return p;
}

void SetFigures(benchmark::State& st, const Prepared& p) {
    int64_t pixelBytes = (int64_t)p.image.pixels.size();
    st.SetBytesProcessed(st.iterations() * pixelBytes);
    st.counters["pixel_bytes"] = (double)pixelBytes;
    st.counters["pcx_bytes"] = (double)p.pcx.size();
}

void BM_Read(benchmark::State& st, Case c) {
    const Prepared& p = Prepare(c);
    if (!p.problem.empty()) {
        st.SkipWithError(p.problem.c_str());
        return;
    }
    hostkit::Session session(Module()->entry());
    int16_t ref = tb::OpenMemoryFile(p.pcx.data(), p.pcx.size());
    MemorySink sink;
    for (auto _ : st) {
        session.NewDocument();
        Status s = hostkit::ReadPcx(session, ref, sink);
        if (!s.ok()) {
            st.SkipWithError(s.message.c_str());
            break;
        }
        benchmark::DoNotOptimize(sink.pixels().data());
    }
    tb::CloseFile(ref);
    SetFigures(st, p);
}

void BM_Save(benchmark::State& st, Case c) {
    const Prepared& p = Prepare(c);
    if (!p.problem.empty()) {
        st.SkipWithError(p.problem.c_str());
        return;
    }
    hostkit::Session session(Module()->entry());
    MemorySource source(p.image);
    // One file, emptied before each save: its storage is allocated and
    // touched once, as a host writing into a file it keeps would, so the
    // timed loop holds the module's work and not the stand-in's growth.
    int16_t ref = tb::CreateMemoryFile();
    for (auto _ : st) {
        session.NewDocument();
        source.Rewind();
        tb::EmptyMemoryFile(ref);
        Status s = hostkit::SavePcx(session, source, ref);
        if (!s.ok()) {
            st.SkipWithError(s.message.c_str());
            break;
        }
    }
    tb::CloseFile(ref);
    SetFigures(st, p);
}

// Copies between blocks at the same offset within a page can be several
// times slower in some libc routines (rep movsb); the benchmarks' own
// buffers are set off by this much.
constexpr size_t kSkew = 64;
constexpr size_t kPage = 4096;

// The floor of a case: the copies that the host interface itself asks for,
// with no decoding or encoding. A read brings the file into the module's
// I/O buffer a buffer at a time and hands the rows to the host; a save hands
// every row to the module once per pass (the estimate and the write), and
// the file's bytes leave its I/O buffer.
void BM_Floor(benchmark::State& st, Case c, bool save) {
    const Prepared& p = Prepare(c);
    if (!p.problem.empty()) {
        st.SkipWithError(p.problem.c_str());
        return;
    }
    static constexpr size_t kPiece = 64 * 1024;  // the largest I/O buffer
    const std::vector<uint8_t>& pixels = p.image.pixels;
    // The piece sits half a page off the page offsets of the large blocks
    // (which malloc maps whole), whatever the heap gives.
    std::vector<uint8_t> room(kPiece + 2 * kPage), image(pixels.size()), file(p.pcx.size());
    uint8_t* piece = room.data() + (kPage - (uintptr_t)room.data() % kPage) + kPage / 2;
    // Copies `bytes` in pieces, from `from` (or the piece) to `to` (or the
    // piece).
    auto inPieces = [piece](const uint8_t* from, uint8_t* to, size_t bytes) {
        for (size_t at = 0; at < bytes; at += kPiece) {
            size_t n = std::min(kPiece, bytes - at);
            std::memcpy(to ? to + at : piece, from ? from + at : piece, n);
        }
    };
    for (auto _ : st) {
        if (save) {
            inPieces(pixels.data(), nullptr, pixels.size());
            inPieces(pixels.data(), nullptr, pixels.size());
            inPieces(nullptr, file.data(), file.size());
        } else {
            inPieces(p.pcx.data(), nullptr, p.pcx.size());
            inPieces(nullptr, image.data(), image.size());
        }
        benchmark::DoNotOptimize(image.data());
        benchmark::DoNotOptimize(file.data());
        benchmark::ClobberMemory();
    }
    SetFigures(st, p);
}

// The baseline: copying the image's pixel bytes once. The destination sits 64
// bytes off the source's offset within a page: two page-aligned blocks make
// some libc copies (rep movsb) up to ten times slower at some sizes, which
// would flatter every ratio.
void BM_Memcpy(benchmark::State& st, size_t bytes) {
    std::vector<uint8_t> from(bytes, 0x5A), to(bytes + kSkew, 0);
    for (auto _ : st) {
        std::memcpy(to.data() + kSkew, from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(st.iterations() * (int64_t)bytes);
    st.counters["pixel_bytes"] = (double)bytes;
}

}  // namespace

int main(int argc, char** argv) {
    const int sizes[][2] = {{4000, 3000}, {640, 480}};
    for (const auto& size : sizes) {
        std::set<size_t> copySizes;
        for (Kind k : {Kind::RGB, Kind::Indexed256, Kind::Gray, Kind::Indexed16, Kind::Bitmap}) {
            for (Content content : {Content::Photo, Content::Flat}) {
                Case c{k, content, size[0], size[1]};
                std::string name = CaseName(c);
                benchmark::RegisterBenchmark(("read/" + name).c_str(), BM_Read, c)->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(("save/" + name).c_str(), BM_Save, c)->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(("floor/read/" + name).c_str(), BM_Floor, c, false)
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(("floor/save/" + name).c_str(), BM_Floor, c, true)
                    ->Unit(benchmark::kMillisecond);
                ImageInfo info;
                info.mode = k == Kind::RGB ? ImageMode::RGB : k == Kind::Bitmap ? ImageMode::Bitmap : ImageMode::Gray;
                info.width = size[0];
                copySizes.insert(hostkit::RowBytes(info) * (size_t)size[1]);
            }
        }
        // Named with the size, so a filter on it keeps the baselines.
        for (size_t bytes : copySizes) {
            std::string name = "memcpy/" + std::to_string(size[0]) + "x" + std::to_string(size[1]) + "/" +
                               std::to_string(bytes);
            benchmark::RegisterBenchmark(name.c_str(), BM_Memcpy, bytes)->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
