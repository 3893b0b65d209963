// Any bytes as a PCX file, opened through main_entry with the host's whole
// read sequence. The file must open or fail with one of the module's codes;
// either way every buffer is back by the finish selector, no handle or file
// is left open, no buffer is larger than the chunk rules allow, progress
// counts every row once, and a second read of the same file in the same
// session gives the same outcome and the same pixels.
#include "buffer_watch.h"
#include "file_kind.h"
#include "fuzz_support.h"
#include "pcx.h"
#include "test_memory.h"

namespace {

struct ReadOutcome {
    bool stopped = false;  // by the harness's decode budget or image limit
    hostkit::Status status;
    std::vector<uint8_t> pixels;
    hostkit::ImageInfo info;
};

// Scanline bytes the header claims per row, as the module takes them.
int64_t ClaimedLineBytes(const uint8_t* data, size_t size) {
    if (size < 68) return 0;
    int64_t planes = (int8_t)data[65];
    int64_t perPlane = (int16_t)(uint16_t)(data[66] | data[67] << 8);
    return planes > 0 && perPlane > 0 ? planes * perPlane : 0;
}

// A few header bytes can claim 32767 rows of 65532 bytes of filler; the
// harness stops such reads (as a user would) once they have decoded this
// many scanline bytes, so that the fuzzer spends its time elsewhere.
constexpr int64_t kDecodeBudget = int64_t(2) << 20;

ReadOutcome ReadOnce(hostkit::Session& session, const uint8_t* data, size_t size) {
    pcxtest::TestMemory memory(session);
    pcxtest::BufferWatch watch(session);
    int16_t ref = tb::OpenMemoryFile(data, size);
    FUZZ_CHECK(ref > 0);

    int lastDone = 0;
    int progressCalls = 0;
    const int64_t lineBytes = ClaimedLineBytes(data, size);
    int asked = 0;
    bool stopped = false;
    hostkit::HostHooks hooks;
    hooks.shouldStop = [&] {
        stopped = ++asked * lineBytes > kDecodeBudget;
        return stopped;
    };
    hooks.progress = [&](int done, int total) {
        FUZZ_CHECK(done == lastDone + 1);
        FUZZ_CHECK(total == session.block().imageRows);
        lastDone = done;
        progressCalls++;
    };
    session.SetHooks(hooks);

    pcxtest::CheckingSink sink;
    ReadOutcome out;
    out.status = hostkit::ReadPcx(session, ref, sink);
    FUZZ_CHECK(memory.LiveBufferCount() == 0);
    FUZZ_CHECK(watch.AllWithinBounds());
    if (out.status.ok()) {
        FUZZ_CHECK(sink.ended());
        FUZZ_CHECK(progressCalls == sink.info().height);
        out.pixels = sink.pixels();
        out.info = sink.info();
    } else if (stopped) {
        FUZZ_CHECK(out.status.outcome == hostkit::Outcome::Cancelled && out.status.code == userCanceledErr);
    } else if (sink.refused()) {
        out.info = sink.info();
    } else {
        FUZZ_CHECK(!out.status.message.empty());
        // Memory files hold what they claim and the host takes every mode:
        // the only way to fail is the module's refusal of the file.
        FUZZ_CHECK(out.status.code == kErrCannotRead);
    }
    out.stopped = stopped || sink.refused();
    if (out.stopped) out.info = sink.info();
    session.SetHooks({});
    FUZZ_CHECK(tb::CloseFile(ref) == noErr);
    return out;
}

// The host's classification of the file (what pcx info and the refusal
// words rest on) must agree with the module: it refuses what the module
// refuses, in the words the host reports, and describes what the module
// opens as the module delivers it.
void CheckClassification(const ReadOutcome& read, const uint8_t* data, size_t size) {
    int16_t ref = tb::OpenMemoryFile(data, size);
    FUZZ_CHECK(ref > 0);
    FileHeader header;
    PcxTail tail;
    PcxKind kind;
    FUZZ_CHECK(hostkit::ClassifyOpenFile(ref, &header, &tail, &kind) == noErr);
    FUZZ_CHECK(tb::CloseFile(ref) == noErr);
    bool moduleRefused = !read.status.ok() && !read.stopped;
    if (moduleRefused) {
        if (kind.refusal == kRefusalNone) std::fprintf(stderr, "module: %s; classifier: no refusal\n", read.status.message.c_str());
        FUZZ_CHECK(kind.refusal != kRefusalNone);
        FUZZ_CHECK(read.status.message == PcxRefusalWords(kind.refusal));
        return;
    }
    if (kind.refusal != kRefusalNone) std::fprintf(stderr, "classifier refuses: %s\n", PcxRefusalWords(kind.refusal));
    FUZZ_CHECK(kind.refusal == kRefusalNone);
    FUZZ_CHECK(kind.width == read.info.width && kind.height == read.info.height);
    hostkit::ImageMode mode = kind.image.channelCount == 4 ? hostkit::ImageMode::RGBA
                                                           : static_cast<hostkit::ImageMode>(kind.image.colorMode);
    FUZZ_CHECK(mode == read.info.mode);
    if (read.info.mode == hostkit::ImageMode::Indexed) FUZZ_CHECK(kind.image.colorCount == read.info.paletteSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pcxtest::SetUpProcess();
    const int handles = tb::LiveHandleCount();
    const int files = tb::OpenFileCount();
    {
        hostkit::Session session(main_entry);
        ReadOutcome first = ReadOnce(session, data, size);
        ReadOutcome second = ReadOnce(session, data, size);
        CheckClassification(first, data, size);
        FUZZ_CHECK(first.status.ok() == second.status.ok());
        FUZZ_CHECK(first.status.code == second.status.code);
        FUZZ_CHECK(first.pixels == second.pixels);
        if (first.status.ok()) {
            FUZZ_CHECK(first.info.mode == second.info.mode);
            FUZZ_CHECK(first.info.width == second.info.width && first.info.height == second.info.height);
            for (int i = 0; i < first.info.paletteSize; i++) FUZZ_CHECK(first.info.palette[i] == second.info.palette[i]);
        }
    }
    FUZZ_CHECK(tb::LiveHandleCount() == handles);
    FUZZ_CHECK(tb::OpenFileCount() == files);
    return 0;
}
