// Any bytes as a PCX file, opened through main_entry with the host's whole
// read sequence. The file must open or fail with one of the module's codes;
// either way every buffer is back by the finish selector, no handle or file
// is left open, no buffer is larger than the chunk rules allow, progress
// counts every row once, and a second read of the same file in the same
// session gives the same outcome and the same pixels.
#include "buffer_watch.h"
#include "fuzz_support.h"
#include "pcx.h"
#include "pcx_inspect.h"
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

    fuzzsupport::CheckingSink sink;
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
        // Memory files hold what they claim: the only ways to fail are the
        // module's refusals.
        FUZZ_CHECK(out.status.code == kErrCannotRead || out.status.code == kErrBadParams);
    }
    out.stopped = stopped || sink.refused();
    if (out.stopped) out.info = sink.info();
    session.SetHooks({});
    FUZZ_CHECK(tb::CloseFile(ref) == noErr);
    return out;
}

// The host's own reading of the header (what pcx info prints) must agree
// with the module: it refuses what the module refuses, and describes what
// the module opens as the module delivers it.
void CheckInspection(const ReadOutcome& read, const uint8_t* data, size_t size) {
    hostkit::PcxInspection inspection;
    std::string error;
    int marker = size >= 769 ? data[size - 769] : -1;
    bool inspected = hostkit::InspectPcxHeader(data, size < 128 ? size : 128, (int64_t)size, marker, &inspection, &error);
    bool moduleRefused = !read.status.ok() && !read.stopped;
    if (!inspected) {
        FUZZ_CHECK(moduleRefused);
        return;
    }
    if (moduleRefused) {
        if (inspection.refusal.empty()) std::fprintf(stderr, "module: %s; inspector: no refusal\n", read.status.message.c_str());
        FUZZ_CHECK(!inspection.refusal.empty());
        return;
    }
    if (!inspection.refusal.empty()) std::fprintf(stderr, "inspector refuses: %s\n", inspection.refusal.c_str());
    FUZZ_CHECK(inspection.refusal.empty());
    FUZZ_CHECK(inspection.width == read.info.width && inspection.height == read.info.height);
    FUZZ_CHECK(inspection.mode == read.info.mode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::SetUpProcess();
    const int handles = tb::LiveHandleCount();
    const int files = tb::OpenFileCount();
    {
        hostkit::Session session(main_entry);
        ReadOutcome first = ReadOnce(session, data, size);
        ReadOutcome second = ReadOnce(session, data, size);
        CheckInspection(first, data, size);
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
