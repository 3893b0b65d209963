// DCX files in the host: pages written each as a whole PCX file through a
// File Manager window and read back page by page; damaged page tables
// refused in words; failures while writing reported and nothing left open;
// files ImageMagick writes read page by page.
#include "dcx.h"
#include "imageio.h"
#include "pcx_file.h"
#include "pcx_output.h"
#include "robust_support.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace {

using namespace pcxtest;

// Tests pick pages from this list by index and rely on their sizes, such as width 40 for the
// first, so the order matters.
std::vector<ImageCase> ThreeKinds() {
    return {{"rgb", ImageMode::RGB, 40, 30, 0},
            {"indexed", ImageMode::Indexed, 33, 17, 200},
            {"bitmap", ImageMode::Bitmap, 50, 9, 0}};
}

// A DCX file of the cases' patterns, written by the host.
Bytes WrittenDcx(const std::vector<ImageCase>& cases) {
    // The writer stores through ref, so the file stays open until Finish has run and the contents
    // are fetched. Start needs the page count because the table, whose size depends on it, comes
    // before the pages.
    int16_t ref = tb::CreateMemoryFile();
    Status s;
    auto writer = hostkit::DcxWriter::Start(ref, (int)cases.size(), &s);
    EXPECT_TRUE(writer) << s.message;
    hostkit::Session session(main_entry);
    for (const ImageCase& c : cases) {
        pcxtest::MemoryImage image = Pattern(c);
        s = writer->AddPage(session, image);
        EXPECT_TRUE(s.ok()) << c.name << ": " << s.message;
    }
    s = writer->Finish();
    EXPECT_TRUE(s.ok()) << s.message;
    Bytes file = tb::MemoryFileContents(ref);
    tb::CloseFile(ref);
    return file;
}

// Entry i follows the 4 bytes of magic, low byte first: entry 1 is bytes 8 to 11. The caller must
// make sure the file is that long. The top byte is made unsigned before its shift, which could
// otherwise reach the sign bit of an int.
uint32_t Entry(const Bytes& f, size_t i) {
    size_t at = 4 + 4 * i;
    return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | (uint32_t)f[at + 3] << 24;
}

// Writes in the byte order Entry reads and touches nothing else, so a test can falsify one offset
// and keep the pages as they were.
void SetEntry(Bytes& f, size_t i, uint32_t v) {
    for (int b = 0; b < 4; b++) f[4 + 4 * i + (size_t)b] = (uint8_t)(v >> (8 * b));
}

class Dcx : public RobustTest {};

TEST_F(Dcx, EachPageIsTheWholePcxFileOfItsImage) {
    std::vector<ImageCase> cases = ThreeKinds();
    Bytes dcx = WrittenDcx(cases);
    // Three offsets and the end marker need 4 + 4 * 4 = 20 bytes; stopping here on a shorter file
    // keeps the Entry calls below inside the vector.
    ASSERT_GT(dcx.size(), 20u);
    EXPECT_EQ(Bytes(dcx.begin(), dcx.begin() + 4), (Bytes{0xB1, 0x68, 0xDE, 0x3A}));
    EXPECT_EQ(Entry(dcx, 0), 4u + 4 * 4) << "the first page follows the table of 3 offsets and the end marker";
    EXPECT_EQ(Entry(dcx, 3), 0u);

    Status s;
    auto file = hostkit::PcxFile::FromBytes(dcx.data(), dcx.size(), &s);
    ASSERT_TRUE(file) << s.message;
    EXPECT_TRUE(file->isDcx());
    ASSERT_EQ(file->pageCount(), 3);
    hostkit::Session session(main_entry);
    for (int n = 1; n <= 3; n++) {
        const ImageCase& c = cases[(size_t)n - 1];
        hostkit::PageSpan span = file->page(n);
        EXPECT_EQ(span.offset, Entry(dcx, (size_t)n - 1));
        // The page is checked twice: its bytes against a file saved from the same image alone,
        // then its decoded pixels against those of that file read as a single image.
        Bytes alone = SavedFile(c);
        EXPECT_EQ(Bytes(dcx.begin() + span.offset, dcx.begin() + span.offset + span.length), alone) << c.name;

        CollectingSink sink;
        s = file->ReadPage(session, n, sink);
        ASSERT_TRUE(s.ok()) << c.name << ": " << s.message;
        CollectingSink single;
        ASSERT_TRUE(Open(session, alone, single).ok());
        EXPECT_EQ(sink.info_.mode, c.mode);
        EXPECT_EQ(sink.info_.width, c.width);
        EXPECT_EQ(sink.pixels_, single.pixels_) << c.name;
    }
    CollectingSink none;
    s = file->ReadPage(session, 4, none);
    EXPECT_EQ(s.message, "there is no page 4 (the file has 3 pages)");
}

// Tables that lie about their pages: each is refused when the file is
// opened, in words, with nothing left open.
TEST_F(Dcx, DamagedPageTablesAreRefusedInWords) {
    // Two offsets and the end marker put the first page at 4 + 4 * 3 = 16, so the 8 used by
    // inside_the_table points at the table's own second entry.
    const Bytes good = WrittenDcx({ThreeKinds()[0], ThreeKinds()[2]});
    const uint32_t first = Entry(good, 0), second = Entry(good, 1);
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        std::string words;
    };
    std::vector<Case> cases = {
        {"past_the_end", [](Bytes& f) { SetEntry(f, 1, (uint32_t)f.size()); },
         "page 2 starts at byte " + std::to_string(good.size()) + ", past the end of the file (byte " +
             std::to_string(good.size()) + ")"},
        {"far_past_the_end", [](Bytes& f) { SetEntry(f, 0, 0xFFFFFFF0u); }, "page 1 starts at byte 4294967280, past"},
        {"same_start", [&](Bytes& f) { SetEntry(f, 1, first); },
         "page 2 starts at byte " + std::to_string(first) + ", not after page 1 (byte " + std::to_string(first) +
             "): pages may not overlap"},
        {"backwards", [&](Bytes& f) {
             SetEntry(f, 0, second);
             SetEntry(f, 1, first);
         },
         "page 2 starts at byte " + std::to_string(first) + ", not after page 1"},
        {"inside_the_table", [](Bytes& f) { SetEntry(f, 0, 8); }, "page 1 starts at byte 8, inside the page table"},
        {"no_pages", [](Bytes& f) { SetEntry(f, 0, 0); }, "the DCX file has no pages"},
        {"magic_alone", [](Bytes& f) { f.resize(4); }, "the DCX page table is cut short: the file ends at byte 4"},
        {"cut_in_the_table", [](Bytes& f) { f.resize(10); }, "the DCX page table is cut short: the file ends at byte 10"},
        {"no_end_marker", [](Bytes& f) {
             // All 1024 entries are non-zero, in a file of 4200 bytes. From entry 100 on, at 4100
             // + 100 = 4200, the offsets also lie past the end, so the missing marker must be
             // reported before the offsets are judged.
             f.resize(4 + 4 * 1024 + 100);
             for (size_t i = 0; i < 1024; i++) SetEntry(f, i, (uint32_t)(4 + 4 * 1024 + i));
         },
         "the DCX page table has no end marker after 1023 pages"},
    };
    for (const Case& c : cases) {
        Bytes f = good;
        c.damage(f);
        Status s;
        auto file = hostkit::PcxFile::FromBytes(f.data(), f.size(), &s);
        EXPECT_FALSE(file) << c.name;
        // Only as much of the message is compared as the case gives, which lets far_past_the_end
        // and backwards leave out the rest of the sentence.
        EXPECT_EQ(s.message.substr(0, c.words.size()), c.words) << c.name;
    }
    // The most pages a table holds.
    Bytes most(4 + 4 * 1024 + 1023, 0x55);
    std::copy_n(good.begin(), 4, most.begin());
    for (size_t i = 0; i < 1023; i++) SetEntry(most, i, (uint32_t)(4 + 4 * 1024 + i));
    SetEntry(most, 1023, 0);
    Status s;
    auto file = hostkit::PcxFile::FromBytes(most.data(), most.size(), &s);
    ASSERT_TRUE(file) << s.message;
    EXPECT_EQ(file->pageCount(), 1023);
    EXPECT_EQ(file->page(1023).length, 1);
}

// A sound table over pages that are not PCX files: each page fails on its
// own, the others still open.
TEST_F(Dcx, ADamagedPageFailsAlone) {
    Bytes f = WrittenDcx({ThreeKinds()[1], ThreeKinds()[0]});
    uint32_t second = Entry(f, 1);
    // Overwrites the header of page 1 and leaves the table alone, so the file still opens and the
    // failure comes from ReadPage.
    std::fill(f.begin() + Entry(f, 0), f.begin() + Entry(f, 0) + 128, 0x33);
    Status s;
    auto file = hostkit::PcxFile::FromBytes(f.data(), f.size(), &s);
    ASSERT_TRUE(file) << s.message;
    hostkit::Session session(main_entry);
    CollectingSink sink;
    EXPECT_EQ(file->ReadPage(session, 1, sink).code, kErrCannotRead);
    CollectingSink good;
    EXPECT_TRUE(file->ReadPage(session, 2, good).ok());
    EXPECT_EQ(good.info_.width, 40);
    // A last page cut short reads as a short file.
    f.resize(second + 200);
    file = hostkit::PcxFile::FromBytes(f.data(), f.size(), &s);
    ASSERT_TRUE(file);
    hostkit::OperationNotes notes;
    CollectingSink cut;
    EXPECT_TRUE(file->ReadPage(session, 2, cut, &notes).ok());
    EXPECT_TRUE(notes.shortFile);
}

TEST_F(Dcx, WriterRefusesWhatATableCannotHold) {
    int16_t ref = tb::CreateMemoryFile();
    Status s;
    for (int count : {0, 1024}) {
        EXPECT_FALSE(hostkit::DcxWriter::Start(ref, count, &s));
        EXPECT_EQ(s.message, "a DCX file holds 1 to 1023 pages, not " + std::to_string(count));
    }
    auto writer = hostkit::DcxWriter::Start(ref, 1, &s);
    ASSERT_TRUE(writer);
    // A refusal does not end the writer: after Finish fails for lack of pages the page can still
    // be added, and after the surplus page is turned away Finish succeeds.
    EXPECT_EQ(writer->Finish().message, "the DCX file has 0 of its 1 pages");
    hostkit::Session session(main_entry);
    pcxtest::MemoryImage image = Pattern(ThreeKinds()[2]);
    ASSERT_TRUE(writer->AddPage(session, image).ok());
    EXPECT_EQ(writer->AddPage(session, image).message, "the DCX file was started for 1 pages");
    EXPECT_TRUE(writer->Finish().ok());
    tb::CloseFile(ref);
}

// Every File Manager call of writing a two-page DCX file failing in turn:
// the write fails with that code, and no window stays open.
TEST_F(Dcx, EveryFileManagerCallOfAWriteMayFail) {
    std::vector<ImageCase> cases = {ThreeKinds()[1], ThreeKinds()[2]};
    // Does one whole write on a new file and returns the first failure. The file is closed whether
    // or not a step failed.
    auto write = [&]() {
        int16_t ref = tb::CreateMemoryFile();
        Status s;
        auto writer = hostkit::DcxWriter::Start(ref, 2, &s);
        hostkit::Session session(main_entry);
        for (const ImageCase& c : cases) {
            // When Start fails there is no writer to call; its status ends the loop here, before
            // the first AddPage.
            if (!s.ok()) break;
            pcxtest::MemoryImage image = Pattern(c);
            s = writer->AddPage(session, image);
        }
        if (s.ok()) s = writer->Finish();
        tb::CloseFile(ref);
        return s;
    };
    for (tb::Routine routine : {tb::Routine::FSWrite, tb::Routine::SetFPos, tb::Routine::GetEOF}) {
        tb::ResetFaults();
        // A run without faults tells how many calls to the routine one write makes. The later runs
        // do the same work, so k reaches each of those calls in turn.
        ASSERT_TRUE(write().ok());
        int calls = tb::CallCount(routine);
        ASSERT_GT(calls, 0);
        for (int k = 1; k <= calls; k++) {
            tb::ResetFaults();
            tb::FailNthCall(routine, k, ioErr);
            Status s = write();
            EXPECT_EQ(s.code, ioErr) << "call " << k << " of " << calls;
            EXPECT_FALSE(s.message.empty());
        }
    }
}

// ---------------------------------------------------------------- peers

std::string RunQuiet(const std::string& command) {
    // Returns what the command printed, or the word failed when it ends with a non-zero status;
    // callers compare with that word.
    std::string out;
    if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        if (pclose(p) != 0) return "failed";
    }
    return out;
}

// A folder of its own for a test that needs files, removed with all it holds at the end of the
// scope, also when an ASSERT leaves the test early.
class TempFolder {
public:
    TempFolder() {
        char templ[] = "/tmp/pcx-dcx-XXXXXX";
        path_ = mkdtemp(templ) ? templ : "";
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    // The operator / binds tighter than +, so the command lines below join each path first without
    // parentheses.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WriteBytes(const std::string& path, const Bytes& bytes) {
    // The stream is a temporary, so the file is flushed and closed when the statement ends and
    // another program can read it at once.
    std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

// Page n of the file, decoded by the host and shown as RGB.
Bytes PageAsRgb(const hostkit::PcxFile& file, int n, int* width, int* height) {
    hostkit::Session session(main_entry);
    auto image = std::make_unique<imageio::MemoryImage>();
    Status s = file.ReadPage(session, n, *image);
    EXPECT_TRUE(s.ok()) << "page " << n << ": " << s.message;
    // On failure width and height keep the caller's values and the result is empty.
    if (!s.ok()) return {};
    *width = image->Info().width;
    *height = image->Info().height;
    // ConvertMode takes the image over, so width and height had to be read first. The rows are 3
    // bytes a pixel without padding, as in a binary PPM, so callers can compare the bytes
    // directly.
    auto rgb = imageio::ConvertMode(std::move(image), ImageMode::RGB, &s);
    Bytes out((size_t)*width * *height * 3);
    EXPECT_TRUE(rgb && rgb->ReadRows(out.data(), (size_t)*width * 3, *height).ok());
    return out;
}

// ImageMagick's own DCX files (three pages of different kinds): every page
// opens with the pixels of the page's source image.
TEST_F(Dcx, FilesImageMagickWritesOpenPageByPage) {
    // A missing convert gives failed, which does not contain the name either, so it leads to the
    // skip too.
    if (RunQuiet("convert -version").find("ImageMagick") == std::string::npos) GTEST_SKIP() << "no ImageMagick";
    TempFolder dir;
    // Sources as PPM: colour with many colours, 4 grey levels, black and white.
    std::vector<Bytes> sources(3);
    const int w = 24, h = 10;
    for (int p = 0; p < 3; p++) {
        std::string ppm = "P6 " + std::to_string(w) + " " + std::to_string(h) + " 255\n";
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                // Source 1 has stripes 6 pixels wide: x / 6 runs from 0 to 3, giving 0, 85, 170
                // and 255. Source 2 is black where x + y divides by 3. Source 0 ignores this
                // value; its components reach at most 230, 225 and 207 and so fit a byte.
                uint8_t grey = p == 1 ? (uint8_t)((x / 6) * 85) : (x + y) % 3 ? 255 : 0;
                Bytes px = p == 0 ? Bytes{(uint8_t)(x * 10), (uint8_t)(y * 25), (uint8_t)(x * y)} : Bytes(3, grey);
                sources[(size_t)p].insert(sources[(size_t)p].end(), px.begin(), px.end());
                ppm.append(px.begin(), px.end());
            }
        }
        std::ofstream(dir / ("p" + std::to_string(p) + ".ppm"), std::ios::binary) << ppm;
    }
    ASSERT_NE(RunQuiet("convert " + dir / "p0.ppm" + " " + dir / "p1.ppm" + " " + dir / "p2.ppm" + " " + dir / "out.dcx"),
              "failed");
    Status s;
    auto file = hostkit::PcxFile::Open(dir / "out.dcx", &s);
    ASSERT_TRUE(file) << s.message;
    ASSERT_EQ(file->pageCount(), 3);
    for (int n = 1; n <= 3; n++) {
        int width = 0, height = 0;
        EXPECT_EQ(PageAsRgb(*file, n, &width, &height), sources[(size_t)n - 1]) << "page " << n;
        EXPECT_EQ(width, w);
    }
}

// Files the host writes: Pillow reads them page by page, and netpbm reads
// each page cut out on its own; both see the host's pixels. Pillow 9.4
// reads only DCX files whose pages are of one kind, and looks for a
// 256-colour page's palette at the end of the whole file, so it is given
// files of one kind without trailing palettes; netpbm gets every kind.
TEST_F(Dcx, FilesWeWriteOpenPageByPageInPillowAndEachPageInNetpbm) {
    bool pillow = RunQuiet("/usr/bin/python3 -c 'import PIL'") != "failed";
    bool netpbm = RunQuiet("command -v pcxtoppm") != "failed";
    if (!pillow && !netpbm) GTEST_SKIP() << "neither Pillow nor netpbm";
    struct DcxCase {
        std::vector<ImageCase> pages;
        bool forPillow;
    };
    const std::vector<DcxCase> files = {
        {{{"rgb1", ImageMode::RGB, 40, 30, 0}, {"rgb2", ImageMode::RGB, 17, 5, 0}, {"rgb3", ImageMode::RGB, 64, 64, 0}},
         true},
        {{{"idx16_1", ImageMode::Indexed, 33, 17, 16}, {"idx16_2", ImageMode::Indexed, 9, 8, 16}}, true},
        {{{"bits1", ImageMode::Bitmap, 50, 9, 0}, {"bits2", ImageMode::Bitmap, 13, 13, 0}}, true},
        {{{"idx256", ImageMode::Indexed, 33, 17, 200}, {"gray", ImageMode::Gray, 30, 20, 0},
          {"rgb", ImageMode::RGB, 31, 3, 0}},
         false},
    };
    TempFolder dir;
    for (const DcxCase& c : files) {
        const std::vector<ImageCase>& cases = c.pages;
        Bytes dcx = WrittenDcx(cases);
        WriteBytes(dir / "ours.dcx", dcx);
        Status s;
        auto file = hostkit::PcxFile::FromBytes(dcx.data(), dcx.size(), &s);
        ASSERT_TRUE(file) << s.message;
        for (int n = 1; n <= file->pageCount(); n++) {
            const char* what = cases[(size_t)n - 1].name;
            int width = 0, height = 0;
            Bytes ours = PageAsRgb(*file, n, &width, &height);
            if (pillow && c.forPillow) {
                std::string ppm = dir / "pillow.ppm";
                // seek counts pages from 0, so page 3 is seek(2). The shell gets the script in
                // double quotes, which is why it uses single quotes itself.
                std::string script = "from PIL import Image\nim = Image.open('" + dir / "ours.dcx" + "')\nim.seek(" +
                                     std::to_string(n - 1) + ")\nim.convert('RGB').save('" + ppm + "')\n";
                // pillow.ppm is reused for each page, so a failed run could leave an earlier
                // page's picture there; the exit status shows that.
                EXPECT_NE(RunQuiet("/usr/bin/python3 -c \"" + script + "\""), "failed") << what;
                int pw = 0, ph = 0;
                std::ifstream in(ppm, std::ios::binary);
                std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                EXPECT_EQ(pcxtest::PpmPixels(bytes, &pw, &ph), ours) << "Pillow, " << what;
            }
            if (netpbm) {
                hostkit::PageSpan span = file->page(n);
                // Cut out by its span, the page is a PCX file in itself, and a trailing palette
                // stands at its end, where a reader of single images looks.
                Bytes page(dcx.begin() + span.offset, dcx.begin() + span.offset + span.length);
                int pw = 0, ph = 0;
                EXPECT_EQ(pcxtest::PpmPixels(pcxtest::RunFilter("pcxtoppm", page), &pw, &ph), ours)
                    << "netpbm, " << what;
            }
        }
    }
}

}  // namespace
