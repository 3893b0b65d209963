// Every coding of the codec keeps its loads and stores inside the buffers
// it is given: each buffer is placed right against a page that may not be
// touched (the sanitizer cannot see every vector load and store), at its
// end, or at its start where a coding might look before it.
#include "codec_differential.h"
#include "module_fixture.h"
#include "ui_support.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <random>

namespace {

using Bytes = std::vector<uint8_t>;

// n bytes whose one side touches a page without access.
class GuardedBuffer {
public:
    enum Side { kGuardAfter, kGuardBefore };
    GuardedBuffer(size_t n, Side side) {
        size_t page = (size_t)sysconf(_SC_PAGESIZE);
        size_t pages = (n + page - 1) / page + 1;
        size_ = (pages + 1) * page;
        base_ = (uint8_t*)mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(base_, MAP_FAILED);
        if (side == kGuardAfter) {
            mprotect(base_ + pages * page, page, PROT_NONE);
            data_ = base_ + pages * page - n;
        } else {
            mprotect(base_, page, PROT_NONE);
            data_ = base_ + page;
        }
    }
    ~GuardedBuffer() { munmap(base_, size_); }
    uint8_t* data() { return data_; }

private:
    uint8_t* base_;
    uint8_t* data_;
    size_t size_;
};

class CodecBounds : public pcxtest::ModuleFixture {
protected:
    void SetUp() override {
        ModuleFixture::SetUp();
        pcxtest::ReopenModuleResources();
    }
    void DecodeGuarded(uint8_t path, const Bytes& stream, int16_t parts, uint32_t width,
                       const std::vector<uint32_t>& strides, int rows);
    // Each coding this CPU runs, the forced one alone when one is.
    std::vector<uint8_t> Codings() const {
        std::vector<uint8_t> all;
        for (const pcxtest::CodecPathName& p : pcxtest::kCodecPaths) {
            if (CodecPathRuns(p.path) && (g_.codecPath == kCodecBest || g_.codecPath == p.path)) all.push_back(p.path);
        }
        return all;
    }
};

const uint32_t kWidths[] = {1, 7, 63, 64, 65, 136, 137, 200, 1000, 4097};

// Decodes rows of parts x width pixels from stream with one coding, into
// rows of each stride, each against a guard page.
void CodecBounds::DecodeGuarded(uint8_t path, const Bytes& stream, int16_t parts, uint32_t width,
                                const std::vector<uint32_t>& strides, int rows) {
    OpenFile(stream);
    uint16_t ioSize = (uint16_t)std::min<size_t>(stream.size(), kMaxIOBuffer);
    GuardedBuffer io(ioSize, GuardedBuffer::kGuardAfter);
    g_.codecPath = path;
    g_.ioBuffer = io.data();
    g_.ioSize = ioSize;
    g_.ioPos = ioSize;
    g_.dataLeft = (uint32_t)stream.size();
    g_.runLeft = 0;
    g_.shortFileWarned = 0;
    host().colorMode = kModeRGB;
    for (uint32_t stride : strides) {
        SetScanlineLayout(&g_, parts, width, stride, stride);
        GuardedBuffer room((size_t)parts * stride, GuardedBuffer::kGuardAfter);
        for (int row = 0; row < rows; row++) EXPECT_EQ(decode(&g_, room.data()), width * parts);
    }
    EXPECT_EQ(g_.result, 0);
}

TEST_F(CodecBounds, DecodeReadsAndStoresInsideItsBuffers) {
    std::mt19937 rng(21);
    auto next = [&rng] { return (uint8_t)rng(); };
    for (uint8_t path : Codings()) {
        for (uint32_t width : kWidths) {
            for (int16_t parts : {1, 3}) {
                SCOPED_TRACE(testing::Message() << "coding " << (int)path << ", width " << width << ", parts " << parts);
                // Rooms shorter than, equal to and longer than the parts, and
                // several scanlines, so that the steps near a part's end meet
                // blocks of many kinds there.
                DecodeGuarded(path, pcxtest::MakeStream(40 * width * parts, next), parts, width,
                              {width, width + 3, width > 2 ? width - 2 : width}, 16);
            }
        }
    }
}

// Literals only: every block gives 64 bytes, so a part that ends 60 to 63
// bytes after a block begins must be finished without a whole block step.
TEST_F(CodecBounds, DecodeOfLiteralsStopsABlockShortOfThePartsEnd) {
    for (uint8_t path : Codings()) {
        for (uint32_t width : {60u, 61u, 62u, 63u, 124u, 127u, 1023u}) {
            for (int16_t parts : {1, 3}) {
                SCOPED_TRACE(testing::Message() << "coding " << (int)path << ", width " << width << ", parts " << parts);
                Bytes stream((size_t)width * parts * 8);
                for (size_t i = 0; i < stream.size(); i++) stream[i] = (uint8_t)(i % 0xC0);
                DecodeGuarded(path, stream, parts, width, {width}, 8);
            }
        }
    }
}

TEST_F(CodecBounds, EncodeAndCountReadAndStoreInsideTheirBuffers) {
    std::mt19937 rng(22);
    auto next = [&rng] { return (uint8_t)rng(); };
    for (uint8_t path : Codings()) {
        for (uint32_t width : kWidths) {
            for (auto side : {GuardedBuffer::kGuardAfter, GuardedBuffer::kGuardBefore}) {
                SCOPED_TRACE(testing::Message() << "coding " << (int)path << ", width " << width);
                Bytes line = pcxtest::MakeLines(width, next);
                GuardedBuffer src(width, side);
                std::copy(line.begin(), line.end(), src.data());
                CreateFile();
                g_.codecPath = path;
                g_.pixelFormat = kFormat8Bit;
                host().colorMode = kModeIndexed;
                host().rowStride = (int32_t)width;
                uint32_t counted = encode_estimate(&g_, src.data());
                for (uint16_t ioSize : {(uint16_t)1, (uint16_t)77, (uint16_t)(2 * width + 2)}) {
                    GuardedBuffer io(ioSize, GuardedBuffer::kGuardAfter);
                    g_.ioBuffer = io.data();
                    g_.ioSize = ioSize;
                    g_.ioPos = 0;
                    g_.dataLeft = counted;
                    g_.result = 0;
                    EXPECT_EQ(encode(&g_, src.data()), counted);
                    EXPECT_EQ(g_.result, 0);
                }
            }
        }
    }
}

// Widths around the plane routines' steps of 8, 32, 64 and 128 pixels.
const uint32_t kPlaneWidths[] = {1, 7, 8, 9, 31, 32, 33, 63, 64, 65, 127, 128, 129, 136, 137, 200, 255, 256, 257, 1000, 4097};

TEST_F(CodecBounds, PlanesPackAndUnpackInsideTheirBuffers) {
    std::mt19937 rng(23);
    void (*unpack[])(GlobalData*, uint8_t*) = {decodebytes_1bit2plane, decodebytes_1bit3plane, decodebytes_1bit4plane};
    for (uint8_t path : Codings()) {
        for (uint32_t width : kPlaneWidths) {
            for (auto side : {GuardedBuffer::kGuardAfter, GuardedBuffer::kGuardBefore}) {
                SCOPED_TRACE(testing::Message() << "coding " << (int)path << ", width " << width << ", guard "
                                                << (side == GuardedBuffer::kGuardAfter ? "after" : "before"));
                g_.codecPath = path;
                host().imageColumns = (int16_t)width;
                GuardedBuffer row(width, side);
                for (uint32_t x = 0; x < width; x++) row.data()[x] = (uint8_t)rng();
                uint32_t q = PlaneLineBytes((int16_t)width);
                GuardedBuffer packed(4 * (size_t)q, side);
                g_.planeBuffer = packed.data();
                encodebytes_1bit4plane(&g_, row.data());
                for (int planes = 2; planes <= 4; planes++) {
                    // Unpacked from the first planes, each part exactly as
                    // long as the pixels need, the last against the guard.
                    GuardedBuffer parts((size_t)planes * q, side);
                    std::copy(packed.data(), packed.data() + (size_t)planes * q, parts.data());
                    g_.planeBuffer = parts.data();
                    g_.partStride = q;
                    GuardedBuffer unpacked(width, side);
                    unpack[planes - 2](&g_, unpacked.data());
                    for (uint32_t x = 0; x < width; x++) {
                        ASSERT_EQ(unpacked.data()[x], row.data()[x] & ((1 << planes) - 1))
                            << "pixel " << x << ", " << planes << " planes";
                    }
                }
            }
        }
    }
}

}  // namespace
