// The options, estimate and write selectors: the kind of file chosen, the
// size counted, the file laid out by that count, and the refusals that keep
// a host's mistakes from reaching freed buffers or a corrupt file.
#include "module_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using RowFill = std::function<void(int y, uint8_t* row)>;

// Each test drives the selector handlers directly, in the order a host would, and plays the host
// itself by filling the rows they ask for. An estimate leaves its result in the FileMap behind the
// revert handle, and a later write is laid out from it, so most write tests run Options and
// Estimate first.
class SaveSelectors : public pcxtest::ModuleFixture {
protected:
    // Handlers report only through g_.result. Clearing it first means the returned code belongs to
    // this step and not to an earlier failure.
    int16_t Run(void (*handler)(GlobalData*)) {
        g_.result = 0;  // as Dispatch does
        handler(&g_);
        return g_.result;
    }
    // Channel count follows the mode: three for RGB, one for the rest. Sizes may be zero or
    // negative, since some tests need the handlers to refuse them.
    void Image(int16_t mode, int16_t columns, int16_t rows) {
        host().colorMode = mode;
        host().imageColumns = columns;
        host().imageRows = rows;
        host().channelCount = mode == kModeRGB ? 3 : 1;
    }
    // Fills the rows of the chunk the module asked for.
    void Fill(const RowFill& fill) {
        // The area's bottom is exclusive and pixelData points at row top, not at row 0 of the
        // image, so the offset is counted from a.top. For rows 4 to 8, row 5 lies one stride into
        // the buffer.
        const PixelArea& a = host().pixelArea;
        for (int y = a.top; y < a.bottom; y++) fill(y, host().pixelData + (size_t)(y - a.top) * host().rowStride);
    }
    // One pass: prepare, start, continue while rows are asked for, finish.
    // Returns the first failure.
    int16_t Pass(void (*prepare)(GlobalData*), void (*start)(GlobalData*), void (*next)(GlobalData*),
                 void (*finish)(GlobalData*), const RowFill& fill) {
        int16_t first = Run(prepare);
        if (first == 0) first = Run(start);
        // A handler asks for rows by leaving pixelData set and ends the pass by clearing it, so
        // the loop needs no row count of its own.
        while (first == 0 && host().pixelData != nullptr) {
            Fill(fill);
            first = Run(next);
        }
        // Finish runs even after a failure because it releases the pass's buffers. Its own code is
        // returned only when nothing failed before it, so a refusal by finish cannot hide the
        // original cause.
        int16_t last = Run(finish);
        return first != 0 ? first : last;
    }
    int16_t Options() {
        Run(DoOptionsPrepare);
        return Run(DoOptionsStart);
    }
    int16_t Estimate(const RowFill& fill) {
        return Pass(DoEstimatePrepare, DoEstimateStart, DoEstimateContinue, DoEstimateFinish, fill);
    }
    int16_t Write(const RowFill& fill) {
        return Pass(DoWritePrepare, DoWriteStart, DoWriteContinue, DoWriteFinish, fill);
    }
    // Returns a copy, good for reading only. Tests that plant a value must go through
    // FileMapOf(&g_) to reach the real map.
    FileMap Map() { return *FileMapOf(&g_); }
    // Rows of one value throughout.
    RowFill Constant(uint8_t v) {
        // The stride is read when the row is filled, not when the lambda is made. A RowFill
        // created before start therefore still covers the whole row, padding included, once start
        // has set the stride.
        return [this, v](int, uint8_t* row) { memset(row, v, (size_t)host().rowStride); };
    }

public:
    // Public, unlike the helpers above, because the PaletteAnalysis lambdas call it through a
    // SaveSelectors reference, and protected members cannot be reached that way from a derived
    // test class.
    void Slot(int s, uint8_t r, uint8_t g, uint8_t b) {
        host().redTable[s] = r;
        host().greenTable[s] = g;
        host().blueTable[s] = b;
    }
    // Slots 0..used-1 distinct, the rest one filler colour.
    void Table(int used) {
        // Red alone tells the used slots apart, so it does not matter that green wraps (slot 86
        // gets 258 - 256 = 2). Blue 7 keeps each used slot different from the filler, slot 200
        // included. With used = 0 the whole table is filler.
        for (int s = 0; s < 256; s++) {
            if (s < used)
                Slot(s, (uint8_t)s, (uint8_t)(s * 3), 7);
            else
                Slot(s, 200, 201, 202);
        }
    }
};


TEST_F(SaveSelectors, OptionsAcceptTheFourModesOnly) {
    struct Case {
        int16_t mode;
        int16_t code;
    } cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, kErrBadParams}, {-1, kErrBadParams}};
    for (const Case& c : cases) {
        // A new document for each case, so that a revert handle created for an accepted mode
        // cannot be mistaken for one created by a refused mode.
        session_.NewDocument();
        host().colorMode = c.mode;
        EXPECT_EQ(Options(), c.code) << c.mode;
        EXPECT_EQ(host().revertInfo != nullptr, c.code == 0) << c.mode;
        EXPECT_EQ(host().pixelData, nullptr);
    }
}

TEST_F(SaveSelectors, OptionsCreateTheRevertHandleOnce) {
    Image(kModeGray, 4, 4);
    ASSERT_EQ(Options(), 0);
    Handle first = host().revertInfo;
    EXPECT_EQ(Map().fileLength, 0);
    // Marks the map with a value that Options would not produce. If the second run cleared or
    // replaced the contents while keeping the handle, the 1234 would be lost.
    FileMapOf(&g_)->fileLength = 1234;
    ASSERT_EQ(Options(), 0);
    EXPECT_EQ(host().revertInfo, first);
    EXPECT_EQ(Map().fileLength, 1234);
}

// One image kind with the sizes start must derive. Host rows are padded to an even byte count: 17
// bitmap pixels need 3 bytes and get 4, and 101 RGB pixels get 102 per plane, 306 in all. Only the
// four-plane kind has a file line that differs from the host row and a plane buffer.
struct KindCase {
    const char* name;
    int16_t mode;
    int16_t columns;
    int usedSlots;  // indexed
    int16_t format;
    uint32_t rowBytes;   // as the host hands a row over
    uint32_t lineBytes;  // as the file stores it, all planes
    // Four times the even width for the four-plane kind, otherwise 0. For 20 columns that is 4 x
    // 20 = 80, though the packed line takes only 4 x 3 = 12 bytes.
    uint32_t planeBufferSize;
    int32_t planeStride;  // RGB only
};

class Kinds : public SaveSelectors, public ::testing::WithParamInterface<KindCase> {};

TEST_P(Kinds, LayoutOfTheRows) {
    const KindCase& c = GetParam();
    Image(c.mode, c.columns, 3);
    Table(c.usedSlots);
    ASSERT_EQ(Options(), 0);
    Run(DoEstimatePrepare);
    ASSERT_EQ(Run(DoEstimateStart), 0);
    EXPECT_EQ(g_.pixelFormat, c.format);
    EXPECT_EQ(g_.rowBytes, c.rowBytes);
    EXPECT_EQ(g_.lineBytes, c.lineBytes);
    EXPECT_EQ(host().rowStride, (int32_t)c.rowBytes);
    EXPECT_EQ(g_.planeBufferSize, c.planeBufferSize);
    EXPECT_EQ(g_.paletteInfo, c.mode == kModeGray ? 2 : 1);
    EXPECT_EQ(host().firstPlane, 0);
    EXPECT_EQ(host().lastPlane, c.mode == kModeRGB ? 2 : 0);
    // Only RGB rows hold more than one plane, so the other cases carry a placeholder 0 that is not
    // compared.
    if (c.mode == kModeRGB) {
        EXPECT_EQ(host().planeStride, c.planeStride);
    }
    FileMap map = Map();
    // Start already counts the 128 header bytes, so row data is added from there. The palette
    // offset stays unset at this point even for the 8-bit kinds, because its place is known only
    // after the last row.
    EXPECT_EQ(map.fileLength, 128);
    EXPECT_EQ(map.dataOffset, 128);
    EXPECT_EQ(map.headerOffset, 0);
    EXPECT_EQ(map.paletteOffset, kPcxNoPalette);
    EXPECT_EQ(g_.ioBufferId, 0) << "the estimate only counts";
    // The code is ignored here, as no rows were counted. Finish is called for its release of the
    // buffers, which the next check depends on.
    Run(DoEstimateFinish);
    EXPECT_EQ(memory_.LiveBufferCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    EveryMode, Kinds,
    ::testing::Values(KindCase{"Bitmap100", kModeBitmap, 100, 0, kFormatMono, 14, 14, 0, 0},
                      KindCase{"Bitmap16", kModeBitmap, 16, 0, kFormatMono, 2, 2, 0, 0},
                      KindCase{"Bitmap17", kModeBitmap, 17, 0, kFormatMono, 4, 4, 0, 0},
                      KindCase{"Gray101", kModeGray, 101, 0, kFormat8Bit, 102, 102, 0, 0},
                      KindCase{"Rgb101", kModeRGB, 101, 0, kFormatRGB, 306, 306, 0, 102},
                      KindCase{"Sixteen20", kModeIndexed, 20, 16, kFormat4Plane, 20, 12, 80, 0},
                      KindCase{"Sixteen3", kModeIndexed, 3, 16, kFormat4Plane, 4, 4, 16, 0},
                      KindCase{"Sixteen2", kModeIndexed, 2, 16, kFormat4Plane, 2, 4, 8, 0},
                      KindCase{"Sixteen1", kModeIndexed, 1, 16, kFormat4Plane, 2, 4, 8, 0},
                      KindCase{"Twelve", kModeIndexed, 20, 12, kFormat8Bit, 20, 20, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// In these tables the choice depends on the last slot that differs from the colour filling the end
// of the table. If that is slot 15, 7 or 1, or no slot at all, the file gets four planes. Any
// other position, such as 4, 11, 14 or 254, gives an 8-bit file.
TEST_F(SaveSelectors, PaletteAnalysis) {
    struct Case {
        const char* name;
        std::function<void(SaveSelectors&)> table;
        int16_t format;
    };
    const Case cases[] = {
        {"16 then filler", [](SaveSelectors& t) { t.Table(16); }, kFormat4Plane},
        {"slot 15 is the filler", [](SaveSelectors& t) { t.Table(15); }, kFormat8Bit},
        {"8 then filler", [](SaveSelectors& t) { t.Table(8); }, kFormat4Plane},
        {"12 then filler", [](SaveSelectors& t) { t.Table(12); }, kFormat8Bit},
        {"2 then filler", [](SaveSelectors& t) { t.Table(2); }, kFormat4Plane},
        {"all one colour", [](SaveSelectors& t) { t.Table(0); }, kFormat4Plane},
        {"slot 254 differs", [](SaveSelectors& t) { t.Table(255); }, kFormat8Bit},
        {"only slot 4 differs",
         [](SaveSelectors& t) {
             t.Table(0);
             // A single odd colour is enough: the last differing slot is 4, which would mean five
             // colours, so the table is treated as 8-bit.
             t.Slot(4, 1, 1, 1);
         },
         kFormat8Bit},
        {"only blue differs in slot 7",
         [](SaveSelectors& t) {
             t.Table(0);
             // Red and green equal the filler, so a comparison that skipped blue would see one
             // uniform colour. That would also give four planes, so this case pins the accepted
             // outcome for slot 7 as the last differing one.
             t.Slot(7, 200, 201, 0);
         },
         kFormat4Plane},
        {"from a 16-colour file, first entry not black",
         [](SaveSelectors& t) {
             t.Table(0);
             for (int s = 0; s < 256; s++) t.Slot(s, 0, 0, 0);
             // File entries run from slot 15 down, so a file's first colour sits in slot 15. When
             // it is not black it differs from the black filler and marks the full 16 slots.
             t.Slot(15, 5, 0, 0);
         },
         kFormat4Plane},
        {"from a 16-colour file, first entry black",
         [](SaveSelectors& t) {
             for (int s = 0; s < 256; s++) t.Slot(s, 0, 0, 0);
             // With a black first entry, slot 15 looks like filler and the last differing slot
             // becomes 14, so the same sort of table now counts as 15 colours and goes to 8 bits.
             t.Slot(14, 5, 0, 0);
         },
         kFormat8Bit},
    };
    Image(kModeIndexed, 8, 1);
    ASSERT_EQ(Options(), 0);
    for (const Case& c : cases) {
        c.table(*this);
        // Options ran once for all cases. The table is analysed anew by each start, so a changed
        // table takes effect without another Options step.
        Run(DoEstimatePrepare);
        ASSERT_EQ(Run(DoEstimateStart), 0);
        EXPECT_EQ(g_.pixelFormat, c.format) << c.name;
        EXPECT_EQ(g_.bitsPerPixel, c.format == kFormat4Plane ? 1 : 8) << c.name;
        EXPECT_EQ(g_.planeCount, c.format == kFormat4Plane ? 4 : 1) << c.name;
        Run(DoEstimateFinish);
    }
}

TEST_F(SaveSelectors, ChunksOfBothPasses) {
    // Rows of 16384 bytes: four fit in a chunk.
    Image(kModeGray, 16384, 10);
    ASSERT_EQ(Options(), 0);
    using Step = void (*)(GlobalData*);
    struct Steps {
        Step start, next, finish;
    };
    // The estimate has to come first, because the write refuses to start without a completed one.
    // Both passes must ask for identical chunks.
    for (auto [start, next, finish] : {Steps{DoEstimateStart, DoEstimateContinue, DoEstimateFinish},
                                       Steps{DoWriteStart, DoWriteContinue, DoWriteFinish}}) {
        CreateFile();
        ASSERT_EQ(Run(start), 0);
        EXPECT_EQ(g_.chunkRows, 4);
        std::vector<std::pair<int, int>> asked;
        while (host().pixelData != nullptr) {
            asked.push_back({host().pixelArea.top, host().pixelArea.bottom});
            EXPECT_EQ(host().pixelArea.left, 0);
            EXPECT_EQ(host().pixelArea.right, 16384);
            // Both passes are given the same bytes, so the written data matches the count and the
            // write can finish with 0.
            Fill([](int, uint8_t* row) { memset(row, 0x41, 16384); });
            ASSERT_EQ(Run(next), 0);
        }
        // Four rows of 16384 bytes make 65536. Ten rows therefore go as 4, 4 and a short last
        // chunk of 2, with exclusive bottoms.
        EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{0, 4}, {4, 8}, {8, 10}}));
        EXPECT_EQ(Run(finish), 0);
    }
}

TEST_F(SaveSelectors, CountsAddUpToTheFileSize) {
    // Bitmap rows of 2 bytes: host 00 00 -> FF FF -> C2 FF (2 bytes);
    // host FF 00 -> 00 FF -> 00 C1 FF (3 bytes).
    Image(kModeBitmap, 16, 2);
    ASSERT_EQ(Options(), 0);
    RowFill bitmapRows = [](int y, uint8_t* row) {
        row[0] = y == 0 ? 0x00 : 0xFF;
        row[1] = 0x00;
    };
    ASSERT_EQ(Estimate(bitmapRows), 0);
    // 128 header bytes plus 2 and 3 data bytes. With no palette record to follow, the data ends
    // the file.
    EXPECT_EQ(Map().fileLength, 133);
    EXPECT_EQ(Map().paletteOffset, -1);
    EXPECT_EQ(host().minFileBytes, 133);
    EXPECT_EQ(host().maxFileBytes, 133);

    // Grey rows of 2 bytes: C5 C5 -> C2 C5; C5 41 -> C1 C5 41.
    Image(kModeGray, 2, 2);
    RowFill greyRows = [](int y, uint8_t* row) {
        row[0] = 0xC5;
        row[1] = y == 0 ? 0xC5 : 0x41;
    };
    ASSERT_EQ(Estimate(greyRows), 0);
    // The data is again 5 bytes, so the palette starts at 128 + 5 = 133. Its record takes 769
    // bytes, a marker and 256 three-byte entries, which brings the file to 902.
    EXPECT_EQ(Map().paletteOffset, 133);
    EXPECT_EQ(Map().fileLength, 902);
    EXPECT_EQ(host().minFileBytes, 902);
    EXPECT_EQ(host().maxFileBytes, 902);
}

TEST_F(SaveSelectors, ImagesWithoutPixelsAreRefusedBeforeAnythingIsObtained) {
    for (auto [columns, rows] : {std::pair{0, 5}, {5, 0}, {-4, 5}, {5, -1}}) {
        Image(kModeGray, (int16_t)columns, (int16_t)rows);
        // Options accepts the document whatever its size, since it looks at the mode. The size
        // check belongs to the estimate's start.
        ASSERT_EQ(Options(), 0);
        // A sentinel: a refused estimate must leave the map as it was, and 77 would be overwritten
        // by the header count if start got that far.
        FileMapOf(&g_)->fileLength = 77;
        int before = memory_.BufferAllocations();
        Run(DoEstimatePrepare);
        EXPECT_EQ(Run(DoEstimateStart), kErrBadParams) << columns << "x" << rows;
        EXPECT_EQ(memory_.BufferAllocations(), before);
        EXPECT_EQ(host().pixelData, nullptr);
        EXPECT_EQ(Run(DoEstimateFinish), kErrBadParams);
        EXPECT_EQ(Map().fileLength, 77);
        CreateFile();
        EXPECT_EQ(Run(DoWriteStart), kErrBadParams);
        // An empty file shows that the write refused before putting out even the header.
        EXPECT_TRUE(FileBytes().empty());
    }
}

TEST_F(SaveSelectors, AMissingRevertHandleIsRefusedAtEveryStep) {
    Image(kModeGray, 8, 2);
    ASSERT_EQ(Options(), 0);
    // With a completed estimate in place, the missing handle is the only reason left for the write
    // steps to refuse.
    ASSERT_EQ(Estimate(Constant(1)), 0);
    // The host lost the document's handle between steps.
    for (void (*step)(GlobalData*) :
         {DoEstimateStart, DoEstimateContinue, DoEstimateFinish, DoWriteStart, DoWriteContinue}) {
        Handle kept = host().revertInfo;
        host().revertInfo = nullptr;
        int before = memory_.BufferAllocations();
        CreateFile();
        EXPECT_EQ(Run(step), kErrBadParams);
        EXPECT_EQ(memory_.BufferAllocations(), before);
        EXPECT_TRUE(FileBytes().empty());
        // The same handle is put back so that the next step starts from a valid document and is
        // tested on its own.
        host().revertInfo = kept;
    }
}

TEST_F(SaveSelectors, SizesBeyondThirtyTwoBitsAreRefusedAtTheEstimate) {
    // Rows of 8 distinct bytes count 8 each; start the total where the next
    // row crosses the largest offset (less the palette record for 8-bit).
    RowFill distinct = [](int, uint8_t* row) {
        for (int i = 0; i < 8; i++) row[i] = (uint8_t)(i + 1);
    };
    struct Case {
        int16_t mode;
        int32_t room;  // bytes left for data before the limit
        // The first of each pair is one byte short and the second fits exactly. An RGB row counts
        // 3 x 8 = 24 bytes against a room of 23 or 24, a grey row 8 against 7 or 8.
        int16_t code;
    } cases[] = {{kModeRGB, 8 * 3 - 1, kErrTooLarge},
                 {kModeRGB, 8 * 3, 0},
                 {kModeGray, 8 - 1, kErrTooLarge},
                 {kModeGray, 8, 0}};
    for (const Case& c : cases) {
        Image(c.mode, 8, 1);
        ASSERT_EQ(Options(), 0);
        // A sentinel that survives only if finish publishes no size, which is what a refused image
        // requires.
        host().minFileBytes = -5;
        Run(DoEstimatePrepare);
        ASSERT_EQ(Run(DoEstimateStart), 0);
        int32_t palette = c.mode == kModeGray ? 769 : 0;
        // Planted after start, because start sets the length to 128. For grey the 769 palette
        // bytes are kept free as well, so a row that fits by itself can still be refused for
        // leaving no room for the record.
        FileMapOf(&g_)->fileLength = INT32_MAX - palette - c.room;
        Fill([&](int y, uint8_t* row) {
            distinct(y, row);
            if (c.mode == kModeRGB) {
                // Width 8 is already even, so the green and blue planes follow at 8 and 16 within
                // the row.
                distinct(y, row + 8);
                distinct(y, row + 16);
            }
        });
        EXPECT_EQ(Run(DoEstimateContinue), c.code) << c.mode << " " << c.room;
        int16_t finish = Run(DoEstimateFinish);
        if (c.code == 0) {
            EXPECT_EQ(finish, 0);
            // In the exact-fit cases header, data and palette add up to the largest 32-bit value,
            // and that size must still be accepted.
            EXPECT_EQ(host().minFileBytes, INT32_MAX);
        } else {
            EXPECT_EQ(finish, kErrBadParams) << "no size for a refused image";
            EXPECT_EQ(host().minFileBytes, -5);
            EXPECT_EQ(Run(DoWriteStart), kErrBadParams);
        }
    }
}

TEST_F(SaveSelectors, StoppingTheEstimate) {
    Image(kModeGray, 16384, 10);
    ASSERT_EQ(Options(), 0);
    Run(DoEstimatePrepare);
    ASSERT_EQ(Run(DoEstimateStart), 0);
    Fill(Constant(3));
    ASSERT_EQ(Run(DoEstimateContinue), 0);
    int calls = 0;
    // Installed after the first chunk, so the count starts with the second. The stop is asked for
    // before each row: the first call lets row 4 be counted, the second stops before row 5.
    session_.SetHooks({[&] { return ++calls == 2; }, nullptr, nullptr});
    Fill(Constant(3));
    EXPECT_EQ(Run(DoEstimateContinue), userCanceledErr);
    EXPECT_EQ(host().pixelArea.top, 4) << "still the interrupted chunk";
    EXPECT_EQ(host().pixelArea.bottom, 8);
    // Four rows of the first chunk and one of the second were counted. Each takes 261 runs of 2
    // bytes, 522 in all, so the total is 128 + 5 x 522 = 2738.
    EXPECT_EQ(Map().fileLength, 128 + 5 * 261 * 2) << "the rows counted so far: 16384 = 260 x 63 + 4";
    EXPECT_EQ(Run(DoEstimateContinue), kErrBadParams) << "no more rows after a stop";
    EXPECT_EQ(Run(DoEstimateFinish), kErrBadParams) << "no size for a pass cut short";
    EXPECT_EQ(memory_.LiveBufferCount(), 0);
    CreateFile();
    EXPECT_EQ(Run(DoWriteStart), kErrBadParams);
    EXPECT_TRUE(FileBytes().empty());
}

TEST_F(SaveSelectors, ContinueAfterAFailedStartTouchesNoBuffer) {
    Image(kModeGray, 8, 2);
    ASSERT_EQ(Options(), 0);
    ASSERT_EQ(Estimate(Constant(1)), 0);  // buffers of an earlier pass, released
    // Makes the next allocation fail, so start leaves no usable buffer. Continue must notice this
    // itself, or it would count into memory the earlier pass has already released.
    memory_.FailNthBufferAllocation(1, memFullErr);
    Run(DoEstimatePrepare);
    EXPECT_EQ(Run(DoEstimateStart), memFullErr);
    EXPECT_EQ(Run(DoEstimateContinue), kErrBadParams);
    EXPECT_EQ(Run(DoEstimateFinish), kErrBadParams);
}

// ---------------------------------------------------------------- write

TEST_F(SaveSelectors, TwoFiftySixColorFileLaidOutByItsEstimate) {
    // 250 alternating bytes complement below 0xC0: 250 bytes a row, 500 in all.
    Image(kModeIndexed, 250, 2);
    // All 256 reds differ, which rules out four planes and gives the file a trailing palette.
    for (int s = 0; s < 256; s++) Slot(s, (uint8_t)s, 0, 0);
    RowFill rows = [](int, uint8_t* row) {
        for (int x = 0; x < 250; x++) row[x] = (uint8_t)(0x50 + x % 2);
    };
    ASSERT_EQ(Options(), 0);
    ASSERT_EQ(Estimate(rows), 0);
    EXPECT_EQ(g_.pixelFormat, kFormat8Bit);
    EXPECT_EQ(Map().fileLength, 1397);
    // 128 + 2 x 250 = 628 is where the data ends and the palette begins; 628 + 769 = 1397 is the
    // whole file.
    EXPECT_EQ(Map().paletteOffset, 628);

    CreateFile();
    Run(DoWritePrepare);
    ASSERT_EQ(Run(DoWriteStart), 0);
    EXPECT_EQ(g_.dataLeft, 500u);
    // The buffer is no larger than the data left to write, so this small image fills it exactly
    // once.
    EXPECT_EQ(g_.ioSize, 500);
    EXPECT_EQ(FileBytes().size(), 128u) << "the header, and the file left after it";
    // Clears the call counts, so that the header's write during start is not included in the
    // number checked below.
    tb::ResetFaults();
    Fill(rows);
    ASSERT_EQ(Run(DoWriteContinue), 0);
    EXPECT_EQ(host().pixelData, nullptr);
    EXPECT_EQ(g_.dataLeft, 0u);
    // Both writes have happened before finish is called: the continue step that takes the last row
    // also puts out the palette.
    EXPECT_EQ(tb::CallCount(tb::Routine::FSWrite), 1 + 1)
        << "the data in one block that fills the buffer exactly, no further flush; then the palette";
    EXPECT_EQ(Run(DoWriteFinish), 0);
    EXPECT_EQ(memory_.LiveBufferCount(), 0);

    Bytes file = FileBytes();
    ASSERT_EQ(file.size(), 1397u);
    EXPECT_EQ(file[628], 12);
    EXPECT_EQ(file[128], 0xAF) << "0x50 complemented";
    EXPECT_EQ(file[629], 255) << "entry 0 is slot 255";
}

// The tables are set to a uniform 9 to show that a grey save replaces them. Slot s becomes 255 -
// s, and since slots are written from 255 down, the file's entries rise from 0 to 255.
TEST_F(SaveSelectors, GreyscaleGetsTheRampWhateverItsTables) {
    Image(kModeGray, 4, 1);
    for (int s = 0; s < 256; s++) Slot(s, 9, 9, 9);
    ASSERT_EQ(Options(), 0);
    ASSERT_EQ(Estimate(Constant(0x10)), 0);
    CreateFile();
    ASSERT_EQ(Write(Constant(0x10)), 0);
    Bytes file = FileBytes();
    ASSERT_EQ(file.size(), (size_t)host().minFileBytes);
    for (int i = 0; i < 256; i++) EXPECT_EQ(file[file.size() - 768 + 3 * i], i);
    for (int s = 0; s < 256; s++) EXPECT_EQ(host().greenTable[s], 255 - s);
}

TEST_F(SaveSelectors, FilesWithoutAPaletteEndWithTheirData) {
    for (int16_t mode : {kModeBitmap, kModeRGB, kModeIndexed}) {
        Image(mode, 8, 3);
        // Matters to the indexed mode only: sixteen used slots select four planes, the indexed
        // kind that has no trailing palette.
        Table(16);
        ASSERT_EQ(Options(), 0);
        ASSERT_EQ(Estimate(Constant(0x21)), 0);
        EXPECT_EQ(Map().paletteOffset, -1);
        CreateFile();
        ASSERT_EQ(Write(Constant(0x21)), 0) << mode;
        EXPECT_EQ(FileBytes().size(), (size_t)Map().fileLength) << mode;
    }
}

TEST_F(SaveSelectors, WriteWithoutACompletedEstimateWritesNothing) {
    Image(kModeGray, 8, 2);
    ASSERT_EQ(Options(), 0);  // the FileMap holds zeros
    CreateFile();
    // The zero length in a fresh FileMap cannot describe a real file, as even the header takes 128
    // bytes, so start refuses before writing.
    EXPECT_EQ(Write(Constant(1)), kErrBadParams);
    EXPECT_TRUE(FileBytes().empty());
    EXPECT_EQ(memory_.LiveBufferCount(), 0);
}

TEST_F(SaveSelectors, WriteContinueAfterAFailedStartIsRefused) {
    Image(kModeGray, 8, 2);
    ASSERT_EQ(Options(), 0);
    ASSERT_EQ(Estimate(Constant(1)), 0);
    CreateFile();
    // The first write of the pass is the header, so this fault hits during start.
    tb::FailNthCall(tb::Routine::FSWrite, 1, ioErr);
    Run(DoWritePrepare);
    EXPECT_EQ(Run(DoWriteStart), ioErr);
    EXPECT_EQ(Run(DoWriteContinue), kErrBadParams);
    // Finish has nothing of its own to report after a failed start. It only cleans up, so the
    // caller must keep the earlier code, as Pass does.
    EXPECT_EQ(Run(DoWriteFinish), 0);
    // The estimate still holds: the write can be tried again.
    CreateFile();
    EXPECT_EQ(Write(Constant(1)), 0);
    EXPECT_EQ(FileBytes().size(), (size_t)host().minFileBytes);
}

TEST_F(SaveSelectors, WriteContinueAfterAFailedBlockIsRefused) {
    // Two chunks; the first block fails in the first, leaving the buffer full.
    Image(kModeGray, 16384, 8);
    RowFill noise = [](int y, uint8_t* row) {
        // Neighbouring bytes differ by 31 modulo 256, so no runs form. A quarter of the values are
        // 0xC0 or above and take two bytes, which makes 20480 bytes a row and 81920 for the first
        // chunk, enough to fill the buffer within it.
        for (int x = 0; x < 16384; x++) row[x] = (uint8_t)(x * 31 + y);
    };
    ASSERT_EQ(Options(), 0);
    ASSERT_EQ(Estimate(noise), 0);
    CreateFile();
    Run(DoWritePrepare);
    ASSERT_EQ(Run(DoWriteStart), 0);
    // Armed after start, so the header's write has passed and the fault meets the first data
    // block.
    tb::FailNthCall(tb::Routine::FSWrite, 1, ioErr);
    Fill(noise);
    EXPECT_EQ(Run(DoWriteContinue), ioErr);
    EXPECT_EQ(g_.ioPos, g_.ioSize);
    Fill(noise);
    // The block was not written and the buffer has no room left. Coding another row would store
    // past its end, so continue must refuse before touching it.
    EXPECT_EQ(Run(DoWriteContinue), kErrBadParams);
    EXPECT_EQ(g_.ioPos, g_.ioSize) << "nothing stored past the full buffer";
    Run(DoWriteFinish);
    EXPECT_EQ(memory_.LiveBufferCount(), 0);
}

TEST_F(SaveSelectors, RowsThatDifferFromTheCountedOnesFailTheWrite) {
    // More bytes than counted would overrun the palette's place; fewer would
    // leave the palette short of the data. Neither is reported as success.
    struct Case {
        const char* name;
        const char* counted;  // the row of both rows, 4 grey bytes
        // Four different bytes code to 4, four equal ones to a run of 2. Over two rows "fewer"
        // writes 4 bytes where 8 were counted, and "more" tries 8 where 4 were counted.
        const char* written;
    } cases[] = {{"fewer", "\x01\x02\x03\x04", "\x07\x07\x07\x07"}, {"more", "\x07\x07\x07\x07", "\x01\x02\x03\x04"}};
    for (const Case& c : cases) {
        Image(kModeGray, 4, 2);
        ASSERT_EQ(Options(), 0);
        ASSERT_EQ(Estimate([&](int, uint8_t* row) { memcpy(row, c.counted, 4); }), 0);
        // Taken before the write, from the estimate: everything between the header and the
        // palette's place is row data.
        size_t data = (size_t)Map().paletteOffset - 128;
        CreateFile();
        EXPECT_EQ(Write([&](int, uint8_t* row) { memcpy(row, c.written, 4); }), kErrBadParams) << c.name;
        EXPECT_LE(FileBytes().size(), 128 + data) << c.name << ": nothing beyond the counted data, no palette";
        EXPECT_EQ(memory_.LiveBufferCount(), 0);
    }
}

}  // namespace
