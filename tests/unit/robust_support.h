// Shared pieces of the robustness tests: files of every kind made by the
// module's save path or by hand, a sink that keeps what it is given (and
// may stop early), the read selectors driven as a host drives them, and a
// fixture that keeps the Resource Manager's loaded copies out of the
// handle counts.
#pragma once

#include "buffer_watch.h"
#include "collecting_sink.h"
#include "pcx.h"
#include "pcx_builder.h"
#include "sequences.h"
#include "session.h"
#include "test_memory.h"
#include "toolbox_control.h"
#include "ui_support.h"
#include "write_test_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pcxtest {

using Bytes = std::vector<uint8_t>;
using hostkit::ImageInfo;
using hostkit::ImageMode;
using hostkit::Status;

// An image description for the save path: mode, size, colours in use.
struct ImageCase {
    const char* name;
    ImageMode mode;
    int width, height;
    int colors;  // indexed: palette entries
};

// Pixels with long runs and stretches of noise, both at and above 0xC0,
// so that files hold runs, literals and runs of one.
inline pcxtest::MemoryImage Pattern(const ImageCase& c) {
    ImageInfo info = pcxtest::Info(c.mode, c.width, c.height);
    info.paletteSize = c.colors;
    for (int i = 0; i < 256; i++) info.palette[i] = {(uint8_t)(i * 5), (uint8_t)(255 - i), (uint8_t)(i * 11)};
    pcxtest::MemoryImage image(info);
    size_t bytes = hostkit::RowBytes(info);
    uint32_t noise = 12345;
    for (int y = 0; y < c.height; y++) {
        uint8_t* row = image.Row(y);
        for (size_t x = 0; x < bytes; x++) {
            noise = noise * 1103515245u + 12345u;
            uint8_t v = (x / 16) % 2 ? (uint8_t)(noise >> 16) : (uint8_t)(y * 3);
            row[x] = c.colors > 0 ? (uint8_t)(v % c.colors) : v;
        }
    }
    if (c.mode == ImageMode::Bitmap && c.width % 8) {
        for (int y = 0; y < c.height; y++) image.Row(y)[bytes - 1] &= (uint8_t)(0xFF00u >> (c.width % 8));
    }
    return image;
}

// The file the module's save path writes for the case.
inline Bytes SavedFile(const ImageCase& c) {
    pcxtest::MemoryImage image = Pattern(c);
    hostkit::Session session(main_entry);
    int16_t ref = tb::CreateMemoryFile();
    Status s = hostkit::SavePcx(session, image, ref);
    EXPECT_TRUE(s.ok()) << c.name << ": " << s.message;
    Bytes file = tb::MemoryFileContents(ref);
    tb::CloseFile(ref);
    return file;
}

// Opens the bytes as a PCX file in the session.
inline Status Open(hostkit::Session& session, const Bytes& file, CollectingSink& sink, hostkit::OperationNotes* notes = nullptr) {
    int16_t ref = tb::OpenMemoryFile(file.data(), file.size());
    Status s = hostkit::ReadPcx(session, ref, sink, notes);
    tb::CloseFile(ref);
    return s;
}

// What a checked open saw.
struct Opened {
    Status status;
    bool shortFile = false;
    int rows = 0;
    ImageInfo info;
};

// The sink stops after this many rows: enough to see the chunk machinery
// and the filler at work, without delivering a billion pixels of filler.
constexpr int kRowsLooked = 300;

// Opens the bytes in a fresh session and checks what every file must give:
// the whole image, or a failure in words that is the module's refusal of
// the file; no buffer held afterwards; no buffer beyond the chunk rules.
inline Opened OpenChecked(const Bytes& file, const std::string& what) {
    Opened out;
    hostkit::Session session(main_entry);
    pcxtest::TestMemory memory(session);
    pcxtest::BufferWatch watch(session);
    CollectingSink sink(kRowsLooked);
    hostkit::OperationNotes notes;
    out.status = Open(session, file, sink, &notes);
    out.shortFile = notes.shortFile;
    out.rows = sink.rows_;
    out.info = sink.info_;
    bool stoppedBySink = sink.rows_ >= kRowsLooked;
    if (out.status.ok()) {
        EXPECT_EQ(sink.rows_, sink.info_.height) << what;
    } else {
        EXPECT_FALSE(out.status.message.empty()) << what;
        if (!stoppedBySink) {
            EXPECT_EQ(out.status.code, kErrCannotRead) << what << ": " << out.status.message;
        }
    }
    EXPECT_EQ(memory.LiveBufferCount(), 0) << what;
    EXPECT_TRUE(watch.AllWithinBounds()) << what;
    for (int32_t s : watch.sizes()) EXPECT_LE(s, 4 * 32768) << what;
    return out;
}

// Either the whole image arrived, or the sink had seen enough.
inline bool Delivered(const Opened& o) { return o.status.ok() || o.rows >= kRowsLooked; }

// Drives the read selectors straight, as the host does: prepare, start,
// continue until the module ends the image, finish whatever happened.
// Returns the first non-zero code, or the finish's.
inline int16_t ReadSelectors(hostkit::Session& session, int16_t ref) {
    session.block().fileRef = ref;
    int16_t code = session.Call(kSelectorReadPrepare);
    if (code == 0) code = session.Call(kSelectorReadStart);
    for (int calls = 0; code == 0 && calls < 1 << 16; calls++) {
        code = session.Call(kSelectorReadContinue);
        if (session.block().pixelData == nullptr) break;
    }
    int16_t finish = session.Call(kSelectorReadFinish);
    return code != 0 ? code : finish;
}

// Every test starts with the module's resources open and the short-file
// alert's template loaded, so that the copies the Resource Manager keeps do
// not count as a leak of the first test that shows the alert.
class RobustTest : public ::testing::Test {
protected:
    void SetUp() override {
        tb::ResetFaults();
        pcxtest::ReopenModuleResources();
        ShowAlert(kShortFileAlertID);
        handles_ = tb::LiveHandleCount();
        files_ = tb::OpenFileCount();
    }
    void TearDown() override {
        tb::ResetFaults();
        EXPECT_EQ(tb::LiveHandleCount(), handles_) << "every handle is gone with its session";
        EXPECT_EQ(tb::OpenFileCount(), files_) << "every file is closed";
    }
    int handles_ = 0;
    int files_ = 0;
};

}  // namespace pcxtest
