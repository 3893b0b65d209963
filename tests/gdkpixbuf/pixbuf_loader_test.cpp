// The gdk-pixbuf loader inside the real library: a loader cache made at test
// time for the built loader (GDK_PIXBUF_MODULE_FILE), then GdkPixbuf's own
// API, compared with what the pcx command makes of the same files.
#include "command_runner.h"
#include "pcx_builder.h"

// The signature is read from the format record, as loaders fill it.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <random>
#include <set>
#include <thread>

namespace {

using namespace pcxtest;
namespace fs = std::filesystem;

// unique_ptr calls its deleter only for a non-null pointer, so a call that left no error frees
// nothing.
struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Drops one reference, not the object itself: the pixbuf lives on while anything else still holds
// it.
struct PixbufUnref {
    void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, PixbufUnref>;

// Takes both strings as arguments so that it can serve as the predicate of EXPECT_PRED2, which
// prints each of them when the check fails.
bool Contains(const std::string& text, const std::string& words) { return text.find(words) != std::string::npos; }

// Copies the picture row by row into the tightly packed RGB form that Difference compares,
// dropping any alpha channel and any padding at the row ends.
Rgb PixelsOf(GdkPixbuf* pixbuf) {
    Rgb im{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
    // The row stride can be larger than width times channels. With 3 pixels of 3 channels a row
    // holds 9 bytes, but GdkPixbuf rounds its own rows up to 12, so each row has to be found by
    // its stride.
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* px = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < im.height; y++)
        for (int x = 0; x < im.width; x++) {
            const guchar* p = px + (size_t)y * stride + (size_t)x * channels;
            // Just the first three bytes of a pixel are taken; in a four-channel pixbuf the fourth
            // is the alpha value.
            im.px.insert(im.px.end(), p, p + 3);
        }
    return im;
}

PixbufPtr PixbufOf(const Rgb& im, bool alpha = false) {
    PixbufPtr p(gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, im.width, im.height));
    const int channels = gdk_pixbuf_get_n_channels(p.get()), stride = gdk_pixbuf_get_rowstride(p.get());
    guchar* px = gdk_pixbuf_get_pixels(p.get());
    for (int y = 0; y < im.height; y++)
        for (int x = 0; x < im.width; x++) {
            guchar* o = px + (size_t)y * stride + (size_t)x * channels;
            std::memcpy(o, &im.px[((size_t)y * im.width + x) * 3], 3);
            // Gives the pixels varied alpha values, wrapping at 256: x 16, y 0 gives 272, stored
            // as 16. Pixel (0, 0) gets 0, fully transparent, so a saver that blended or dropped
            // transparent pixels would show up as a difference in colour.
            if (alpha) o[3] = (guchar)(x * 17 + y);
        }
    return p;
}

// What the command makes of a file: its pixels, or its words for the failure.
struct CommandView {
    // True only if the command exited with 0 and its output also parsed as PNM.
    bool ok = false;
    Rgb pixels;
    std::string message;  // "pcx: FILE: " taken off
};

// Gives the expected result for a file, which the tests hold against what gdk-pixbuf makes of it.
// The picture goes to standard output, the words to standard error.
CommandView ViewThroughCommand(const fs::path& file) {
    CommandView view;
    RunResult r = Pcx({"convert", "-q", file.string(), "-", "--to", "pnm"});
    view.ok = r.exitCode == 0 && ParsePnm(r.out, &view.pixels);
    std::string prefix = "pcx: " + file.string() + ": ";
    std::istringstream lines(r.err);
    // rfind with position 0 is a test for "starts with". Lines without the prefix are passed over,
    // and if several carry it the last one is kept.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0) view.message = line.substr(prefix.size());
    return view;
}

// Test files: images of every kind the command writes, at a few widths,
// and the PCX files kept in the repository.
class TestFiles {
public:
    // The set is built on the first call and shared by the tests after that. A function-local
    // static is initialised once even if several threads arrive together, and the paths stay valid
    // because the object, with its directory, lives until the program ends.
    static const std::vector<fs::path>& All() {
        static TestFiles files;
        return files.paths_;
    }

private:
    TestFiles() {
        struct Case {
            Kind kind;
            const char* mode;
            int colors;
        };
        // The colour count is part of the file name, so the three indexed cases do not overwrite
        // one another. Two colours, 16 and 200 lead to different layouts, as IndexedKind below
        // shows.
        const Case cases[] = {{Kind::Bitmap, "bitmap", 2},     {Kind::Gray, "gray", 256},
                              {Kind::Indexed, "indexed", 2},   {Kind::Indexed, "indexed", 16},
                              {Kind::Indexed, "indexed", 200}, {Kind::Rgb, "rgb", 0}};
        // Six cases at four widths give up to 24 files; one that the command does not convert is
        // left out of the list. The odd widths matter for line padding: 17 one-bit pixels need 3
        // bytes, which a PCX line pads to 4. The first file made, the bitmap of width 1, is the
        // one other tests take with front().
        for (const Case& c : cases)
            for (int width : {1, 3, 17, 64}) {
                std::string name = std::string(c.mode) + std::to_string(c.colors) + "_" + std::to_string(width);
                fs::path pnm = dir_ / (name + ".pnm"), pcx = dir_ / (name + ".pcx");
                WriteFile(pnm, PnmBytesOfKind(MakeImage(c.kind, width, 9, c.colors), c.kind));
                if (Pcx({"convert", "-q", pnm.string(), pcx.string(), "--mode", c.mode}).exitCode == 0)
                    paths_.push_back(pcx);
            }
        // Kept files, each copied under a .pcx name so that the name does not
        // decide which loader gdk-pixbuf picks.
        const std::vector<fs::path> dirs = {fs::path(PCX_SOURCE_DIR) / "examples", fs::path(PCX_SOURCE_DIR) / "tests"};
        for (const fs::path& d : dirs)
            for (const auto& e : fs::recursive_directory_iterator(d)) {
                std::string ext = e.path().extension().string();
                // Extensions are compared in lower case, so that files named .PCX are picked up
                // too.
                std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
                if (!e.is_regular_file() || (ext != ".pcx" && ext != ".bin")) continue;
                // The running number keeps copies apart when two directories hold files with the
                // same stem; copy_file throws if the target already exists.
                fs::path copy = dir_ / (std::to_string(paths_.size()) + "_" + e.path().stem().string() + ".pcx");
                fs::copy_file(e.path(), copy);
                paths_.push_back(copy);
            }
    }

    TempDir dir_;
    std::vector<fs::path> paths_;
};

// The format the loader registered, or null.
GdkPixbufFormat* PcxFormat() {
    // The list and each name are copies the caller has to free, but the formats in the list belong
    // to gdk-pixbuf. That is why the pointer can be returned after the list is gone and must not
    // be freed.
    GdkPixbufFormat* pcx = nullptr;
    GSList* formats = gdk_pixbuf_get_formats();
    for (GSList* f = formats; f; f = f->next) {
        gchar* name = gdk_pixbuf_format_get_name((GdkPixbufFormat*)f->data);
        if (std::string(name) == "pcx") pcx = (GdkPixbufFormat*)f->data;
        g_free(name);
    }
    g_slist_free(formats);
    return pcx;
}

TEST(PixbufLoader, RegistersThePcxFormat) {
    GdkPixbufFormat* pcx = PcxFormat();
    // The checks below pass this pointer on, so the test has to stop here if the format is not
    // registered.
    ASSERT_NE(pcx, nullptr) << "no pcx format: is GDK_PIXBUF_MODULE_FILE set to the test's cache?";
    EXPECT_TRUE(gdk_pixbuf_format_is_writable(pcx));
    EXPECT_TRUE(gdk_pixbuf_format_is_save_option_supported(pcx, "pcx-mode"));
    // The counterpart to the line above: a module that said yes to every option would pass that
    // one but not this.
    EXPECT_FALSE(gdk_pixbuf_format_is_save_option_supported(pcx, "quality"));
    // Takes ownership of the null-terminated list and frees it. Comparing sets makes the order in
    // which the loader lists its types irrelevant.
    auto words = [](gchar** list) {
        std::set<std::string> s;
        for (gchar** p = list; *p; p++) s.insert(*p);
        g_strfreev(list);
        return s;
    };
    EXPECT_EQ(words(gdk_pixbuf_format_get_mime_types(pcx)),
              (std::set<std::string>{"image/vnd.zbrush.pcx", "image/x-pcx", "image/x-dcx"}));
    EXPECT_EQ(words(gdk_pixbuf_format_get_extensions(pcx)), (std::set<std::string>{"pcx", "pcc", "dcx"}));
}

// Which format gdk-pixbuf picks for a file from its first bytes alone.
std::string SniffedFormat(std::string bytes) {
    // The loader looks once it holds its first kilobyte.
    bytes.resize(std::max(bytes.size(), (size_t)4096), bytes.back());
    // The bytes were padded above by repeating the last one, so the argument must not be empty.
    // 4096 bytes are more than the loader collects before it decides, so a format has been looked
    // for by the time the write returns.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // Errors are ignored here and at the close: the bytes need not form a whole picture, and only
    // the choice of format counts.
    gdk_pixbuf_loader_write(loader, (const guchar*)bytes.data(), bytes.size(), nullptr);
    GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
    std::string name;
    // No format means that nothing claimed the bytes; the function then returns an empty name.
    if (format) {
        gchar* n = gdk_pixbuf_format_get_name(format);
        name = n;
        g_free(n);
    }
    // A loader has to be closed before its last reference goes, or GdkPixbuf prints a warning.
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return name;
}

// Whether the loader's signature, as gdk-pixbuf holds it, claims the bytes:
// the matching rules of GdkPixbufModulePattern (' ' the byte itself, '!'
// any other, 'x' any, 'z' zero, 'n' non-zero), anchored at the start.
bool SignatureClaims(const std::string& bytes) {
    // Needs the pcx format to be registered, since the result of PcxFormat is used directly. The
    // array ends with an entry whose prefix is null, and one matching pattern is enough.
    const GdkPixbufModulePattern* patterns = PcxFormat()->signature;
    for (const GdkPixbufModulePattern* p = patterns; p->prefix; p++) {
        size_t j = 0;
        // The prefix is a C string, so a 0 in it ends the pattern. A zero byte in the file can
        // therefore only be asked for with the mask 'z' over some non-zero prefix character.
        for (; p->prefix[j]; j++) {
            // Bytes shorter than the pattern do not match: leaving the loop here keeps prefix[j]
            // non-zero, so the test after the loop fails.
            if (j >= bytes.size()) break;
            // Without a mask each prefix byte has to match exactly.
            char m = p->mask ? p->mask[j] : ' ';
            uint8_t b = (uint8_t)bytes[j], want = (uint8_t)p->prefix[j];
            bool ok = m == ' ' ? b == want : m == '!' ? b != want : m == 'z' ? b == 0 : m == 'n' ? b != 0 : true;
            if (!ok) break;
        }
        // The end of the prefix is reached only when no byte before it broke off the loop.
        if (p->prefix[j] == 0) return true;
    }
    return false;
}

TEST(PixbufLoader, SignatureClaimsPcxHeadersAndNotTextStartingWithANewline) {
    // The four bytes that are set or varied are the start of a PCX header: 10, then version,
    // encoding and bits per pixel. The rest stays zero.
    std::string header(128, '\0');
    header[0] = 10;
    header[3] = 8;
    for (int version : {0, 1, 2, 3, 4, 5})
        for (int encoding : {0, 1}) {
            header[1] = (char)version;
            header[2] = (char)encoding;
            EXPECT_TRUE(SignatureClaims(header)) << "version " << version << ", encoding " << encoding;
        }
    // One step past each accepted range, with the other field left valid, so that each refusal can
    // only come from the field being tested.
    header[1] = 6;
    EXPECT_FALSE(SignatureClaims(header)) << "version 6";
    header[1] = 5;
    header[2] = 2;
    EXPECT_FALSE(SignatureClaims(header)) << "encoding 2";
    // A newline is byte 10, the same as the first byte of a PCX file. Here the second byte is 'A',
    // 65, and in the string of newlines below it is 10; neither is a version from 0 to 5.
    const std::string text = "\nA text file that starts with an empty line.\n" + std::string(100, 'x');
    EXPECT_FALSE(SignatureClaims(text));
    EXPECT_FALSE(SignatureClaims(std::string(200, '\n')));
    // gdk-pixbuf built with GIO (as Debian's is) picks the loader by the MIME
    // type that shared-mime-info gives the bytes, which claims versions 0,
    // 2, 3 and 5; the signature serves builds without it.
    header[2] = 1;
    // The encoding byte is valid again at this point, after the 2 tried above.
    for (int version : {0, 2, 3, 5}) {
        header[1] = (char)version;
        EXPECT_EQ(SniffedFormat(header), "pcx") << "version " << version;
    }
    // An empty name passes as well: what matters is that text is not taken for pcx, not what it is
    // taken for.
    EXPECT_NE(SniffedFormat(text), "pcx");
}

// Success and failure are both compared: where the command reads a file the pixels must agree, and
// where it refuses one the loader must refuse it too, with the same words.
TEST(PixbufLoader, OpensEveryTestFileAsTheCommandDoes) {
    ASSERT_GT(TestFiles::All().size(), 34u);  // made here, and ten or more kept
    for (const fs::path& file : TestFiles::All()) {
        SCOPED_TRACE(file.filename().string());
        CommandView want = ViewThroughCommand(file);
        GError* raw = nullptr;
        PixbufPtr pixbuf(gdk_pixbuf_new_from_file(file.c_str(), &raw));
        // Ownership is taken only after the load, because the call writes the error through &raw.
        // Built earlier, the pointer would hold null and the error would leak.
        ErrorPtr error(raw);
        if (want.ok) {
            // The message is read only if the assertion fails, which is when an error exists.
            ASSERT_TRUE(pixbuf) << error->message;
            EXPECT_EQ(Difference(want.pixels, PixelsOf(pixbuf.get())), "");
        } else {
            ASSERT_FALSE(pixbuf);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain, GDK_PIXBUF_ERROR);
            // An empty text is contained in every text, so without this check the next one would
            // prove nothing.
            EXPECT_FALSE(want.message.empty());
            EXPECT_PRED2(Contains, std::string(error->message), want.message);
        }
    }
}

// One incremental load, writing the file in pieces of the sizes `next` gives.
struct IncrementalResult {
    // Stays null unless every write and the close succeeded.
    PixbufPtr pixbuf;
    // Counts the area-prepared signals; a good load gives exactly one.
    int prepared = 0;
    // Sized and zeroed when area-prepared arrives, so it is empty if that signal never came.
    std::vector<int> updatesPerRow;  // how often each row was announced
    bool fullWidth = true;           // every update spans the whole row
    std::string error;
};

// next is called once per piece and must return at least 1, or the loop would not advance. The
// loader is made for the type "pcx", so there is no guessing of the format and even one-byte
// pieces go to this module.
IncrementalResult LoadInPieces(const std::string& bytes, const std::function<size_t()>& next) {
    IncrementalResult r;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("pcx", nullptr);
    // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK can cast.
    // Such a lambda captures nothing, so the result travels as the data pointer; r has to outlive
    // the writes and the close, during which the signals arrive.
    g_signal_connect(loader, "area-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, gpointer data) {
                         auto* res = static_cast<IncrementalResult*>(data);
                         res->prepared++;
                         res->updatesPerRow.assign(gdk_pixbuf_get_height(gdk_pixbuf_loader_get_pixbuf(l)), 0);
                     }),
                     &r);
    g_signal_connect(loader, "area-updated",
                     G_CALLBACK(+[](GdkPixbufLoader* l, int x, int y, int w, int h, gpointer data) {
                         auto* res = static_cast<IncrementalResult*>(data);
                         GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(l);
                         // A single update that does not start at column 0 or is narrower than the
                         // picture clears the flag for good.
                         if (x != 0 || w != gdk_pixbuf_get_width(p)) res->fullWidth = false;
                         // The upper bound keeps an update that reaches below the last row from
                         // writing past the counters. An update before area-prepared finds no
                         // counters and is not counted.
                         for (int row = y; row < y + h && row < (int)res->updatesPerRow.size(); row++)
                             res->updatesPerRow[row]++;
                     }),
                     &r);
    GError* error = nullptr;
    bool ok = true;
    for (size_t pos = 0; ok && pos < bytes.size();) {
        // The last piece is cut to what is left: 10 bytes in pieces of 7 are written as 7 and 3.
        size_t n = std::min(next(), bytes.size() - pos);
        ok = gdk_pixbuf_loader_write(loader, (const guchar*)bytes.data() + pos, n, &error);
        pos += n;
    }
    // After a failed write the loader must still be closed, but error is already set, and GLib
    // does not allow a second error to be stored over the first. So that close gets null, and the
    // message of the write is the one reported.
    if (ok)
        ok = gdk_pixbuf_loader_close(loader, &error);
    else
        gdk_pixbuf_loader_close(loader, nullptr);
    // The loader owns its pixbuf; the extra reference keeps the picture alive after the loader is
    // released below.
    if (ok) r.pixbuf.reset((GdkPixbuf*)g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
    if (error) {
        r.error = error->message;
        g_error_free(error);
    }
    g_object_unref(loader);
    return r;
}

TEST(PixbufLoader, IncrementalLoadsGiveTheSamePixelsAndAnnounceEveryRow) {
    // The fixed seed makes the random splits the same in each run, so a failure can be repeated.
    // The generator is captured by reference and runs on from file to file, giving pieces of 1 to
    // 300 bytes.
    std::mt19937 random(13);
    const std::vector<std::pair<std::string, std::function<size_t()>>> splits = {
        {"1 byte", [] { return (size_t)1; }},
        {"7 bytes", [] { return (size_t)7; }},
        {"random", [&random] { return (size_t)(random() % 300 + 1); }},
    };
    for (const fs::path& file : TestFiles::All()) {
        CommandView want = ViewThroughCommand(file);
        if (!want.ok) continue;
        std::string bytes = ReadFile(file);
        for (const auto& [name, next] : splits) {
            SCOPED_TRACE(file.filename().string() + ", pieces of " + name);
            IncrementalResult r = LoadInPieces(bytes, next);
            ASSERT_TRUE(r.pixbuf) << r.error;
            EXPECT_EQ(r.prepared, 1);
            EXPECT_TRUE(r.fullWidth);
            // Counts the rows with exactly one update; a row announced twice or not at all makes
            // the count fall short of the height.
            EXPECT_EQ(std::count(r.updatesPerRow.begin(), r.updatesPerRow.end(), 1), (long)r.updatesPerRow.size())
                << "every row announced exactly once";
            EXPECT_EQ(Difference(want.pixels, PixelsOf(r.pixbuf.get())), "");
        }
    }
}

// A DCX file (PCX pages in one file) opens as its first page, whole and in
// pieces, under any name: the signature claims it.
TEST(PixbufLoader, OpensTheFirstPageOfADcxFile) {
    TempDir dir;
    // The two pages differ in size and kind, so a loader that opened the second page, or mixed the
    // two, could not pass the comparison.
    WriteFile(dir / "first.ppm", PpmBytes(MakeImage(Kind::Rgb, 21, 6)));
    WriteFile(dir / "second.pgm", PnmBytesOfKind(MakeImage(Kind::Gray, 5, 30), Kind::Gray));
    ASSERT_EQ(
        Pcx({"convert", (dir / "first.ppm").string(), (dir / "second.pgm").string(), "-o", (dir / "two.dcx").string()})
            .exitCode,
        0);
    const std::string bytes = ReadFile(dir / "two.dcx");
    EXPECT_TRUE(SignatureClaims(bytes));
    // MakeImage with the same arguments has to give the same image again: this is the expected
    // first page.
    const Rgb first = MakeImage(Kind::Rgb, 21, 6);
    // The extension .bin says nothing about the format, so the second round depends on the
    // contents alone.
    for (const char* name : {"two.dcx", "two.bin"}) {
        SCOPED_TRACE(name);
        WriteFile(dir / name, bytes);
        GError* raw = nullptr;
        PixbufPtr pixbuf(gdk_pixbuf_new_from_file((dir / name).c_str(), &raw));
        ErrorPtr error(raw);
        ASSERT_TRUE(pixbuf) << error->message;
        EXPECT_EQ(Difference(first, PixelsOf(pixbuf.get())), "");
    }
    IncrementalResult r = LoadInPieces(bytes, [] { return (size_t)7; });
    ASSERT_TRUE(r.pixbuf) << r.error;
    EXPECT_EQ(r.prepared, 1);
    EXPECT_EQ(Difference(first, PixelsOf(r.pixbuf.get())), "");

    // A first page of a kind not read fails in the words the command gives
    // for that page.
    std::string spoilt = bytes;
    // A DCX file starts with a 4-byte mark followed by little-endian page offsets. Only the low
    // two bytes of the first offset are put together, which is enough as long as the first page
    // starts below 65536.
    const size_t page = (uint8_t)spoilt[4] | (uint8_t)spoilt[5] << 8;
    // Byte 3 of the page's own PCX header is its bits per pixel; 5 is not a depth that PCX files
    // use.
    spoilt[page + 3] = 5;
    WriteFile(dir / "spoilt.dcx", spoilt);
    RunResult info = Pcx({"info", (dir / "spoilt.dcx").string()});
    ASSERT_NE(info.err.find("page 1: "), std::string::npos) << info.err;
    // 8 is the length of "page 1: ". At most 40 characters after it are taken, so only the
    // beginning of the words has to agree.
    const std::string words = info.err.substr(info.err.find("page 1: ") + 8, 40);
    GError* raw = nullptr;
    PixbufPtr none(gdk_pixbuf_new_from_file((dir / "spoilt.dcx").c_str(), &raw));
    ErrorPtr error(raw);
    ASSERT_FALSE(none);
    ASSERT_TRUE(error);
    EXPECT_PRED2(Contains, std::string(error->message), words);
}

TEST(PixbufLoader, SizeIsKnownFromTheHeaderAlone) {
    const fs::path& file = TestFiles::All().front();
    std::string bytes = ReadFile(file);
    int width = 0, height = 0;
    // The returned format belongs to gdk-pixbuf and is not freed. The size it reports is compared
    // below with that of the picture the command decodes in full.
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(file.c_str(), &width, &height);
    ASSERT_NE(format, nullptr);
    CommandView want = ViewThroughCommand(file);
    EXPECT_EQ(width, want.pixels.width);
    EXPECT_EQ(height, want.pixels.height);
}

// A 128-byte header with the given fields, little-endian.
std::string Header(int bits, int planes, int width, int height, int version = 5) {
    PcxFields f = KindFields(version, bits, planes, width, height, EvenLineBytes(width, bits));
    f.paletteInfo = 0;
    f.hDpi = f.vDpi = 0;
    return AsString(PcxHeader(f));
}

TEST(PixbufLoader, DamagedAndHostileFilesGiveAGErrorInTheCommandsWords) {
    // The first test file, of which only a piece shorter than the 128-byte header is used.
    std::string good = ReadFile(TestFiles::All().front());
    struct Case {
        const char* name;
        std::string bytes;
        int code;
    };
    std::string notPcx = Header(8, 1, 4, 4);
    notPcx[0] = 0;
    std::string emptyWindow = Header(8, 1, 4, 4);
    // Bytes 8 and 9 hold xMax and byte 4 the low half of xMin. The width is xMax - xMin + 1, here
    // 0 - 5 + 1 = -4.
    emptyWindow[8] = 0;
    emptyWindow[9] = 0;
    emptyWindow[4] = 5;  // xMin 5, xMax 0
    // Most cases are a header plus 100 filler bytes, 228 in all. That is too short for the 769
    // bytes a 256-colour palette takes at the end of a file. The last case claims 32767 x 32767 =
    // 1,073,676,289 pixels, over 3 GB as RGB.
    const Case cases[] = {
        {"header cut short", good.substr(0, 60), GDK_PIXBUF_ERROR_CORRUPT_IMAGE},
        {"first byte not 10", notPcx + std::string(100, '\x01'), GDK_PIXBUF_ERROR_CORRUPT_IMAGE},
        {"empty window", emptyWindow + std::string(100, '\x01'), GDK_PIXBUF_ERROR_CORRUPT_IMAGE},
        {"256 colours without their palette", Header(8, 1, 4, 4) + std::string(100, '\x01'),
         GDK_PIXBUF_ERROR_CORRUPT_IMAGE},
        {"2 bits in 2 planes", Header(2, 2, 4, 4) + std::string(100, '\x01'), GDK_PIXBUF_ERROR_UNKNOWN_TYPE},
        {"32767 x 32767 pixels claimed", Header(1, 1, 32767, 32767) + std::string(100, '\x01'),
         GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = dir / "damaged.pcx";
        WriteFile(file, c.bytes);
        CommandView want = ViewThroughCommand(file);
        ASSERT_FALSE(want.ok);
        for (bool incremental : {false, true}) {
            GError* raw = nullptr;
            PixbufPtr pixbuf;
            if (incremental) {
                IncrementalResult r = LoadInPieces(c.bytes, [] { return (size_t)5; });
                EXPECT_FALSE(r.pixbuf);
                // Only the text can be checked here, because IncrementalResult keeps neither
                // domain nor code. If the message has no " (use", find returns npos and substr
                // keeps the whole of it.
                EXPECT_PRED2(Contains, r.error, want.message.substr(0, want.message.find(" (use")));
                continue;
            }
            pixbuf.reset(gdk_pixbuf_new_from_file(file.c_str(), &raw));
            ErrorPtr error(raw);
            ASSERT_FALSE(pixbuf);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain, GDK_PIXBUF_ERROR);
            EXPECT_EQ(error->code, c.code) << error->message;
            // The command adds how to raise its pixel limit; the words before agree.
            EXPECT_PRED2(Contains, std::string(error->message), want.message.substr(0, want.message.find(" (use")));
        }
    }
}

TEST(PixbufLoader, FileWhoseDataEndEarlyStillLoads) {
    TempDir dir;
    fs::path pnm = dir / "in.ppm", pcx = dir / "in.pcx", cut = dir / "cut.pcx";
    WriteFile(pnm, PpmBytes(MakeImage(Kind::Rgb, 40, 30)));
    ASSERT_EQ(Pcx({"convert", "-q", pnm.string(), pcx.string()}).exitCode, 0);
    std::string bytes = ReadFile(pcx);
    // Keeps the header and half of what follows: a file of 1128 bytes would be cut to 128 + 500 =
    // 628.
    WriteFile(cut, bytes.substr(0, 128 + (bytes.size() - 128) / 2));
    CommandView want = ViewThroughCommand(cut);
    ASSERT_TRUE(want.ok);
    GError* raw = nullptr;
    PixbufPtr pixbuf(gdk_pixbuf_new_from_file(cut.c_str(), &raw));
    ErrorPtr error(raw);
    ASSERT_TRUE(pixbuf) << error->message;
    // Covers the whole picture, so the part for which the file has no data must be filled the same
    // way as by the command.
    EXPECT_EQ(Difference(want.pixels, PixelsOf(pixbuf.get())), "");
}

// The header's bits per pixel and plane count.
std::pair<int, int> KindOfFile(const std::string& bytes) {
    // Offsets 3 and 65 are the header's fields for bits per pixel and planes. The pair of -1 for a
    // file too short for a header equals no real kind, so a comparison with an expected kind
    // fails.
    return bytes.size() < 128 ? std::pair{-1, -1} : std::pair{(int)(uint8_t)bytes[3], (int)(uint8_t)bytes[65]};
}

// An indexed image of up to 16 colours is written in four planes, a larger
// one with 8 bits per pixel.
std::pair<int, int> IndexedKind(const Rgb& im) {
    // Counts the colours really present, which can be fewer than were asked for. A 200-colour
    // image 1 pixel wide and 7 high has at most 7 colours and is therefore expected in four
    // planes.
    std::set<std::vector<uint8_t>> colors;
    for (size_t i = 0; i < im.px.size(); i += 3) colors.insert({im.px[i], im.px[i + 1], im.px[i + 2]});
    return colors.size() <= 16 ? std::pair{1, 4} : std::pair{8, 1};
}

TEST(PixbufLoader, SavesEachModeAndReopensWithTheSourcePixels) {
    struct Case {
        const char* mode;
        Kind kind;
        int colors;
        std::pair<int, int> bitsAndPlanes;  // indexed: by the number of colours
    };
    // The first seven keep their pixels; the last two convert them as the
    // command does (luma, a threshold).
    const Case cases[] = {
        {"auto", Kind::Rgb, 0, {8, 3}},      {"rgb", Kind::Rgb, 0, {8, 3}},      {"gray", Kind::Gray, 0, {8, 1}},
        {"bitmap", Kind::Bitmap, 0, {1, 1}}, {"indexed", Kind::Indexed, 16, {}}, {"indexed", Kind::Indexed, 200, {}},
        {"indexed", Kind::Indexed, 2, {}},   {"gray", Kind::Rgb, 0, {8, 1}},     {"bitmap", Kind::Gray, 0, {1, 1}},
    };
    TempDir dir;
    for (const Case& c : cases)
        for (int width : {1, 2, 17, 100}) {
            SCOPED_TRACE(std::string(c.mode) + ", " + std::to_string(c.colors) + " colours, width " +
                         std::to_string(width));
            Rgb source = MakeImage(c.kind, width, 7, c.colors);
            for (bool alpha : {false, true}) {
                PixbufPtr pixbuf = PixbufOf(source, alpha);
                fs::path out = dir / "saved.pcx";
                GError* raw = nullptr;
                // The null at the end closes the list of option names and values.
                ASSERT_TRUE(gdk_pixbuf_save(pixbuf.get(), out.c_str(), "pcx", &raw, "pcx-mode", c.mode, nullptr))
                    << ErrorPtr(raw)->message;
                std::string bytes = ReadFile(out);
                // True when the mode needs no conversion of this kind of image. It is false for an
                // RGB image saved as gray and a gray one saved as bitmap, where only the command's
                // result can serve as the measure.
                const bool keepsPixels = c.mode == std::string("auto") || c.mode == std::string(KindName(c.kind));
                EXPECT_EQ(KindOfFile(bytes), c.mode == std::string("indexed") ? IndexedKind(source) : c.bitsAndPlanes);
                // The same bytes through the callback.
                gchar* buffer = nullptr;
                gsize size = 0;
                ASSERT_TRUE(
                    gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "pcx", &raw, "pcx-mode", c.mode, nullptr));
                // The buffer may hold zero bytes, so the string is built with its size.
                EXPECT_EQ(std::string(buffer, size), bytes);
                g_free(buffer);
                // The same bytes as the command writes from the same pixels.
                fs::path pnm = dir / "source.pnm", viaCommand = dir / "command.pcx";
                WriteFile(pnm, PpmBytes(source));
                // With the file of the previous round gone, the bytes compared below can only come
                // from this run.
                fs::remove(viaCommand);
                // The "auto" case has an RGB source, so the mode named to the command is "rgb".
                std::string mode = std::string(c.mode) == "auto" ? "rgb" : c.mode;
                ASSERT_EQ(Pcx({"convert", "-q", pnm.string(), viaCommand.string(), "--mode", mode}).exitCode, 0);
                EXPECT_EQ(ReadFile(viaCommand), bytes);

                PixbufPtr reopened(gdk_pixbuf_new_from_file(out.c_str(), &raw));
                ASSERT_TRUE(reopened) << ErrorPtr(raw)->message;
                // Holds for the pixbufs saved with alpha too: the channel does not come back.
                EXPECT_EQ(gdk_pixbuf_get_has_alpha(reopened.get()), FALSE);
                if (keepsPixels) {
                    EXPECT_EQ(Difference(source, PixelsOf(reopened.get())), "");
                }
                EXPECT_EQ(Difference(ViewThroughCommand(viaCommand).pixels, PixelsOf(reopened.get())), "");
            }
        }
}

TEST(PixbufLoader, SaveRefusesUnknownOptionsAndModes) {
    PixbufPtr small = PixbufOf(MakeImage(Kind::Rgb, 4, 4));
    // The loader has no color quantiser (the command links one): more than
    // 256 colors cannot be saved as an indexed image.
    PixbufPtr colorful = PixbufOf(MakeImage(Kind::Rgb, 64, 64));
    // The table only borrows the pixbufs; the two owners above live until the end of the test.
    const struct {
        GdkPixbuf* pixbuf;
        const char *key, *value;
        int code;  // -1: any
        const char* says;
    } cases[] = {
        {small.get(), "pcx-mode", "cmyk", GDK_PIXBUF_ERROR_BAD_OPTION, "unknown mode 'cmyk'"},
        {small.get(), "quality", "90", GDK_PIXBUF_ERROR_BAD_OPTION, "unknown option 'quality'"},
        {colorful.get(), "pcx-mode", "indexed", -1, "more than 256 colours"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        gchar* buffer = nullptr;
        gsize size = 0;
        GError* raw = nullptr;
        EXPECT_FALSE(gdk_pixbuf_save_to_buffer(c.pixbuf, &buffer, &size, "pcx", &raw, c.key, c.value, nullptr));
        ErrorPtr error(raw);
        ASSERT_TRUE(error);
        // A code of -1 leaves the error code open; the words are checked in any case.
        if (c.code >= 0) {
            EXPECT_EQ(error->code, c.code);
        }
        EXPECT_PRED2(Contains, std::string(error->message), c.says);
    }
}

// Resolution passes both ways as gdk-pixbuf's x-dpi and y-dpi options.
TEST(PixbufLoader, KeepsTheResolution) {
    PixbufPtr pixbuf = PixbufOf(MakeImage(Kind::Gray, 8, 8));
    // Two different values, so that swapping the directions would be noticed; 300 also needs both
    // bytes of its header field.
    gdk_pixbuf_set_option(pixbuf.get(), "x-dpi", "300");
    gdk_pixbuf_set_option(pixbuf.get(), "y-dpi", "150");
    TempDir dir;
    fs::path out = dir / "dpi.pcx";
    // The first null means that no error is wanted, the second ends an empty list of options.
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf.get(), out.c_str(), "pcx", nullptr, nullptr));
    PixbufPtr reopened(gdk_pixbuf_new_from_file(out.c_str(), nullptr));
    ASSERT_TRUE(reopened);
    EXPECT_STREQ(gdk_pixbuf_get_option(reopened.get(), "x-dpi"), "300");
    EXPECT_STREQ(gdk_pixbuf_get_option(reopened.get(), "y-dpi"), "150");
}

TEST(PixbufLoader, ThumbnailerMakesAThumbnailOfTheRightSize) {
    TempDir dir;
    fs::path pnm = dir / "wide.ppm", pcx = dir / "wide.pcx", png = dir / "thumb.png";
    WriteFile(pnm, PpmBytes(MakeImage(Kind::Rgb, 300, 200)));
    ASSERT_EQ(Pcx({"convert", "-q", pnm.string(), pcx.string(), "--mode", "rgb"}).exitCode, 0);
    std::vector<std::string> argv = {"gdk-pixbuf-thumbnailer", "-s", "128", pcx.string(), png.string()};
#ifdef PCX_FOREIGN_PRELOAD
    // The loader was built with the sanitizers: the thumbnailer, which was
    // not, can load it only with their runtime loaded first.
    argv.insert(argv.begin(), {"env", "LD_PRELOAD=" PCX_FOREIGN_PRELOAD, "ASAN_OPTIONS=detect_leaks=0"});
#endif
    RunResult r = RunProgram(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    int width = 0, height = 0;
    ASSERT_NE(gdk_pixbuf_get_file_info(png.c_str(), &width, &height), nullptr);
    // The longer side is brought to 128 and the other follows in proportion: 200 x 128 / 300 =
    // 85.33, which gives 85.
    EXPECT_EQ(width, 128);
    EXPECT_EQ(height, 85);
}

// Loads on several threads at once: the loader says it is thread-safe.
TEST(PixbufLoaderThreads, LoadsOnEightThreadsAtOnce) {
    const std::vector<fs::path>& files = TestFiles::All();
    std::vector<CommandView> want;
    // The expected results are made before any thread starts; the threads then only read them.
    for (const fs::path& f : files) want.push_back(ViewThroughCommand(f));
    // One slot per thread: each writes only its own element, so no lock is needed, and the
    // assertions run on the main thread after the joins.
    std::vector<std::string> failures(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&, t] {
            // Each thread starts at its own number and goes on in steps of two, so the threads
            // overlap on purpose: file 8 is loaded by threads 0, 2, 4 and 6. That has the same
            // file open on several threads, not just different files.
            for (int round = 0; round < 3; round++)
                for (size_t i = (size_t)t; i < files.size(); i += 2) {
                    if (!want[i].ok) continue;
                    PixbufPtr p(gdk_pixbuf_new_from_file(files[i].c_str(), nullptr));
                    // A later failure replaces an earlier one, so each thread reports the last
                    // file that went wrong.
                    if (!p || !Difference(want[i].pixels, PixelsOf(p.get())).empty())
                        failures[t] = files[i].filename().string();
                }
        });
    for (std::thread& th : threads) th.join();
    for (const std::string& f : failures) EXPECT_EQ(f, "");
}

}  // namespace
