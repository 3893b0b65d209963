// An image described by the fuzz bytes (mode, size, resolution, colours,
// pixels) saved with the host's save sequence into a memory file, then
// opened again. The save must succeed, the file must be exactly as long as
// the estimate said, and the file must open to the same pixels: the same
// bits, grey levels and RGB triples, and for indexed images the same colour
// at every pixel. When the input asks for it, the same save is repeated
// into a file that fills up before the end, which must fail with the
// disk-full code and leave no buffer or handle behind.
#include "buffer_watch.h"
#include "fuzz_support.h"
#include "imageio.h"
#include "pcx.h"
#include "test_memory.h"

#include <algorithm>

namespace {

using hostkit::ImageInfo;
using hostkit::ImageMode;

struct Description {
    ImageInfo info;
    std::vector<uint8_t> pixels;
    bool diskFull = false;
    uint16_t diskFullAt = 0;
};

Description Describe(const uint8_t* data, size_t size) {
    pcxtest::ByteReader in(data, size);
    Description d;
    uint8_t flags = in.Byte();
    d.info.mode = static_cast<ImageMode>(flags & 3);
    bool wide = (flags & 4) != 0;
    d.diskFull = (flags & 8) != 0;
    // Mostly small images, which run fast; sometimes one or two rows as wide
    // as a file allows, whose rows exceed a 64 KiB chunk on their own.
    uint16_t w = in.Word();
    uint8_t h = in.Byte();
    d.info.width = wide ? 1 + w % 32767 : 1 + w % 300;
    d.info.height = wide ? 1 + h % 2 : 1 + h % 80;
    d.info.dpiX = in.Word() % 10000;
    d.info.dpiY = in.Word() % 10000;
    d.diskFullAt = in.Word();
    if (d.info.mode == ImageMode::Indexed) {
        d.info.paletteSize = 1 + in.Byte();
        for (int i = 0; i < d.info.paletteSize; i++) d.info.palette[i] = {in.Byte(), in.Byte(), in.Byte()};
    }

    size_t rowBytes = hostkit::RowBytes(d.info);
    d.pixels.assign(rowBytes * (size_t)d.info.height, 0);
    // The rest of the input, repeated, is the pixels: short inputs give
    // long runs and patterns, long ones anything at all.
    if (in.restSize() > 0) {
        for (size_t i = 0; i < d.pixels.size(); i++) d.pixels[i] = in.rest()[i % in.restSize()];
    }
    if (d.info.mode == ImageMode::Indexed) {
        for (uint8_t& p : d.pixels) p = (uint8_t)(p % d.info.paletteSize);
    }
    if (d.info.mode == ImageMode::Bitmap && d.info.width % 8) {
        // Bits beyond the width are not part of the image.
        uint8_t mask = (uint8_t)(0xFF00u >> (d.info.width % 8));
        for (int y = 0; y < d.info.height; y++) d.pixels[(size_t)y * rowBytes + rowBytes - 1] &= mask;
    }
    return d;
}

void CheckSamePixels(const Description& d, const pcxtest::CheckingSink& sink) {
    const ImageInfo& got = sink.info();
    FUZZ_CHECK(got.width == d.info.width && got.height == d.info.height);
    FUZZ_CHECK(got.mode == d.info.mode);
    if (d.info.mode != ImageMode::Indexed) {
        FUZZ_CHECK(sink.pixels() == d.pixels);
        return;
    }
    FUZZ_CHECK(sink.pixels().size() == d.pixels.size());
    for (size_t i = 0; i < d.pixels.size(); i++) {
        uint8_t back = sink.pixels()[i];
        FUZZ_CHECK(back < got.paletteSize);
        FUZZ_CHECK(got.palette[back] == d.info.palette[d.pixels[i]]);
    }
}

// The reader takes scanlines of at most 65532 bytes, and bytesPerLine as a
// signed 16-bit number: RGB images wider than 21844 pixels (three planes of
// W bytes) and 8-bit ones with W = 32768 make files it would refuse, which
// the save refuses to write. An indexed image that wide may still fit as 16
// colours in four one-bit planes.
enum class Width { Fits, TooWide, Either };
Width WidthClass(const ImageInfo& info) {
    int64_t w = (info.width + 1) & ~1;
    if (info.mode == ImageMode::RGB) return 3 * w > 65532 ? Width::TooWide : Width::Fits;
    if (w <= 32767) return Width::Fits;
    if (info.mode == ImageMode::Gray) return Width::TooWide;
    return info.mode == ImageMode::Indexed ? Width::Either : Width::Fits;
}

void SaveAndReopen(const Description& d) {
    hostkit::Session session(main_entry);
    pcxtest::TestMemory memory(session);
    std::vector<uint8_t> file;
    {
        pcxtest::BufferWatch watch(session);
        imageio::MemoryImage source(d.info, d.pixels);
        int16_t ref = tb::CreateMemoryFile();
        int64_t written = -1;
        hostkit::Status s = hostkit::SavePcx(session, source, ref, &written);
        FUZZ_CHECK(memory.LiveBufferCount() == 0);
        FUZZ_CHECK(watch.AllWithinBounds());
        file = tb::MemoryFileContents(ref);
        Width width = WidthClass(d.info);
        if (width == Width::TooWide || (width == Width::Either && !s.ok())) {
            // Refused before anything is written.
            FUZZ_CHECK(s.code == kErrTooLarge && !s.message.empty());
            FUZZ_CHECK(file.empty());
            FUZZ_CHECK(tb::CloseFile(ref) == noErr);
            return;
        }
        if (!s.ok()) std::fprintf(stderr, "save failed: %s\n", s.message.c_str());
        FUZZ_CHECK(s.ok());
        FUZZ_CHECK((int64_t)file.size() == written);
        FUZZ_CHECK(written == session.block().minFileBytes && written == session.block().maxFileBytes);
        FUZZ_CHECK(tb::CloseFile(ref) == noErr);
    }

    hostkit::Session reader(main_entry);
    pcxtest::TestMemory readerMemory(reader);
    int16_t ref = tb::OpenMemoryFile(file.data(), file.size());
    pcxtest::CheckingSink sink;
    hostkit::OperationNotes notes;
    hostkit::Status s = hostkit::ReadPcx(reader, ref, sink, &notes);
    if (!s.ok()) std::fprintf(stderr, "reopening failed: %s\n", s.message.c_str());
    FUZZ_CHECK(s.ok());
    FUZZ_CHECK(!notes.shortFile);
    FUZZ_CHECK(readerMemory.LiveBufferCount() == 0);
    CheckSamePixels(d, sink);

    // The saving session opens it too, as a host reopens what it saved: what
    // the save left in the module's state must not show in the read.
    pcxtest::CheckingSink again;
    FUZZ_CHECK(hostkit::ReadPcx(session, ref, again).ok());
    FUZZ_CHECK(again.pixels() == sink.pixels());
    FUZZ_CHECK(memory.LiveBufferCount() == 0);
    FUZZ_CHECK(tb::CloseFile(ref) == noErr);

    if (d.diskFull) {
        // Room for anything from nothing to all but the last byte.
        int64_t limit = (int64_t)(d.diskFullAt % file.size());
        imageio::MemoryImage source(d.info, d.pixels);
        int16_t full = tb::CreateMemoryFile();
        tb::SetFileSizeLimit(full, limit);
        hostkit::Status f = hostkit::SavePcx(session, source, full);
        FUZZ_CHECK(!f.ok());
        FUZZ_CHECK(f.code == dskFulErr);
        FUZZ_CHECK(!f.message.empty());
        FUZZ_CHECK(memory.LiveBufferCount() == 0);
        FUZZ_CHECK(tb::CloseFile(full) == noErr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pcxtest::SetUpProcess();
    const int handles = tb::LiveHandleCount();
    const int files = tb::OpenFileCount();
    Description d = Describe(data, size);
    SaveAndReopen(d);
    FUZZ_CHECK(tb::LiveHandleCount() == handles);
    FUZZ_CHECK(tb::OpenFileCount() == files);
    return 0;
}
