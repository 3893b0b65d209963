// The hostkit as other hosts use it: the module found and loaded once per
// process or linked in, PCX files opened by path or from memory, saves to a
// path, into memory and through a writer, and one session per document on
// several threads at once.
#include "imageio.h"
#include "module_library.h"
#include "pcx.h"
#include "pcx_file.h"
#include "pcx_output.h"
#include "sequences.h"
#include "toolbox_control.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using hostkit::ImageInfo;
using hostkit::ImageMode;
using hostkit::Status;
namespace fs = std::filesystem;

// Builds a repeatable image: the same arguments give the same pixels, so a test can compare what
// it reads back with what it made. The seed shifts the pixel values, and for indexed images also
// the green part of the palette.
imageio::MemoryImage MakeImage(ImageMode mode, int width, int height, int seed) {
    ImageInfo info;
    info.mode = mode;
    info.width = width;
    info.height = height;
    if (mode == ImageMode::Indexed) {
        info.paletteSize = 200;
        // All 256 entries are filled although paletteSize is 200, so comparisons of palettes must
        // stop at paletteSize.
        for (int i = 0; i < 256; i++) info.palette[i] = {(uint8_t)i, (uint8_t)(i * 5 + seed), (uint8_t)(255 - i)};
    }
    imageio::MemoryImage image;
    EXPECT_TRUE(image.Begin(info).ok());
    std::vector<uint8_t> row(hostkit::RowBytes(info));
    for (int y = 0; y < height; y++) {
        // The remainder keeps each byte below 200, so an indexed pixel always has a palette entry.
        // For example i = 1, y = 2 and seed = 3 give 13 + 14 + 3 = 30.
        for (size_t i = 0; i < row.size(); i++) row[i] = (uint8_t)((i * 13 + (size_t)y * 7 + (size_t)seed) % 200);
        // Clears the unused low bits of the last byte in a bitmap row, so that stray padding
        // cannot spoil an exact comparison. A width of 70 leaves 6 pixels in that byte, and 0xFF
        // << 2 cut to 8 bits is 0xFC, which keeps the top six.
        if (mode == ImageMode::Bitmap && width % 8) row.back() &= (uint8_t)(0xFF << (8 - width % 8));
        EXPECT_TRUE(image.WriteRows(row.data(), row.size(), 1).ok());
    }
    return image;
}

// Saves in a session of its own, so the caller's sessions are not touched. A failed save is
// recorded as a test failure but does not stop the caller, which then gets whatever the vector
// holds.
std::vector<uint8_t> SavedBytes(imageio::MemoryImage& image) {
    hostkit::Session session(main_entry);
    std::vector<uint8_t> bytes;
    Status s = hostkit::SavePcxToBytes(session, image, &bytes);
    EXPECT_TRUE(s.ok()) << s.message;
    return bytes;
}

// Owns a folder under the system's temporary directory for as long as the object lives. Files made
// through operator/ go away with it, so the object must outlive their use.
class TempDir {
public:
    TempDir() {
        std::string templ = (fs::temp_directory_path() / "pcx-hostkit-XXXXXX").string();
        // mkdtemp replaces the X characters in place, which is why it gets a writable string and
        // why that same string is then the path.
        path_ = mkdtemp(templ.data()) ? templ : std::string();
    }
    ~TempDir() {
        // With the error_code overload a file system error during cleanup is ignored; an exception
        // leaving the destructor would end the test program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return (fs::path(path_) / name).string(); }

private:
    std::string path_;
};

// ---------------------------------------------------------------- finding and loading the module

class ModuleSearch : public ::testing::Test {
protected:
    // Starts each test with PCX_MODULE unset, whatever the shell had set, so the default search
    // can be seen. The optional keeps a variable that was unset apart from one that was set to an
    // empty string.
    void SetUp() override {
        const char* env = std::getenv("PCX_MODULE");
        saved_ = env ? std::optional<std::string>(env) : std::nullopt;
        unsetenv("PCX_MODULE");
    }
    // The environment belongs to the whole process, so the old state is put back for the tests
    // that run later.
    void TearDown() override {
        if (saved_) setenv("PCX_MODULE", saved_->c_str(), 1);
        else unsetenv("PCX_MODULE");
    }
    std::optional<std::string> saved_;
};

TEST_F(ModuleSearch, OverrideThenEnvironmentThenBesideTheHostkitCode) {
    std::string exeDir = fs::read_symlink("/proc/self/exe").parent_path().string();
    EXPECT_EQ(hostkit::HostkitFolder(), exeDir) << "the hostkit is linked into this program";
    // The expected path is normalized as text only, so the module need not exist there. With the
    // program in /x/bin the result would be /x/lib/pcx/pcx_format.so.
    EXPECT_EQ(hostkit::FindModulePath(""), (fs::path(exeDir) / "../lib/pcx/pcx_format.so").lexically_normal());
    EXPECT_EQ(hostkit::FindModulePath("", "mods"), (fs::path(exeDir) / "mods/pcx_format.so").lexically_normal());
    // An absolute folder replaces the program's folder instead of being appended to it.
    EXPECT_EQ(hostkit::FindModulePath("", "/opt/pcx"), "/opt/pcx/pcx_format.so");
    // From here the variable stays set, so the last check shows that an explicit path wins over
    // it.
    setenv("PCX_MODULE", "/from/the/environment.so", 1);
    EXPECT_EQ(hostkit::FindModulePath(""), "/from/the/environment.so");
    EXPECT_EQ(hostkit::FindModulePath("/given.so"), "/given.so");
}

// An adapter is a shared library with the hostkit linked in: the module is
// looked for beside that library, wherever the program that loads it is.
TEST_F(ModuleSearch, InASharedLibraryFromThatLibrarysFolder) {
    // Kept loaded to the end, as a program keeps its loaders.
    void* probe = dlopen(PCX_HOSTKIT_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(probe, nullptr) << dlerror();
    using Finder = void (*)(const char* relative, char* out, size_t size);
    // dlsym returns an untyped pointer, so the Finder signature must be kept equal to that of the
    // probe's function by hand. The answer comes back through a caller's buffer.
    auto find = reinterpret_cast<Finder>(dlsym(probe, "probe_find_module"));
    ASSERT_NE(find, nullptr);
    // Symbolic links are resolved here, so the expected folder is the library's real one and not
    // merely the spelling in the macro.
    fs::path libDir = fs::canonical(PCX_HOSTKIT_PROBE_PATH).parent_path();
    char found[4096];
    find("", found, sizeof found);
    EXPECT_EQ(std::string(found), (libDir / "../lib/pcx/pcx_format.so").lexically_normal().string());
    find("../../pcx", found, sizeof found);
    EXPECT_EQ(std::string(found), (libDir / "../../pcx/pcx_format.so").lexically_normal().string());
}

TEST(ModuleLoading, SharedLoadsOncePerProcess) {
    std::string error;
    const hostkit::ModuleLibrary* first = hostkit::ModuleLibrary::Shared(PCX_MODULE_PATH, &error);
    ASSERT_NE(first, nullptr) << error;
    EXPECT_EQ(hostkit::ModuleLibrary::Shared(PCX_MODULE_PATH, &error), first);
    EXPECT_EQ(first->path(), PCX_MODULE_PATH);

    // Another path is tried on its own account: the module already loaded must not be returned in
    // its place.
    EXPECT_EQ(hostkit::ModuleLibrary::Shared("/nonexistent/pcx_format.so", &error), nullptr);
    EXPECT_NE(error.find("cannot load the PCX module"), std::string::npos) << error;
}

// Platforms without dlopen link the module in and give its entry point.
TEST(ModuleLoading, LinkedEntryPointServesSessions) {
    std::string error;
    // The entry point is given directly and no shared library is opened. That is why path() is
    // empty and Symbol finds nothing, even for the name main_entry.
    auto linked = hostkit::ModuleLibrary::Linked(main_entry, PCX_RESOURCE_PATH, &error);
    ASSERT_TRUE(linked) << error;
    EXPECT_EQ(linked->entry(), &main_entry);
    EXPECT_TRUE(linked->path().empty());
    EXPECT_EQ(linked->Symbol("main_entry"), nullptr);
    hostkit::Session session(linked->entry());
    EXPECT_TRUE(hostkit::ShowAbout(session).ok());

    // The two refusals are told apart by their messages: first a null entry point, then a resource
    // file that cannot be found.
    EXPECT_FALSE(hostkit::ModuleLibrary::Linked(nullptr, "", &error));
    EXPECT_NE(error.find("no entry point"), std::string::npos) << error;
    EXPECT_FALSE(hostkit::ModuleLibrary::Linked(main_entry, "/nonexistent.rsrc", &error));
    EXPECT_NE(error.find("resources"), std::string::npos) << error;
}

// ---------------------------------------------------------------- opening

TEST(PcxFileOpen, ByPathAndFromBytesGiveTheSameImage) {
    imageio::MemoryImage image = MakeImage(ImageMode::Indexed, 41, 23, 3);
    std::vector<uint8_t> bytes = SavedBytes(image);
    TempDir dir;
    std::string path = dir / "a.pcx";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before Open reads it.
    std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());

    Status s;
    auto byPath = hostkit::PcxFile::Open(path, &s);
    ASSERT_TRUE(byPath) << s.message;
    auto fromBytes = hostkit::PcxFile::FromBytes(bytes.data(), bytes.size(), &s);
    ASSERT_TRUE(fromBytes) << s.message;
    bytes.assign(bytes.size(), 0);  // copied: the caller's bytes may go
    for (const hostkit::PcxFile* file : {byPath.get(), fromBytes.get()}) {
        EXPECT_EQ(file->pageCount(), 1);
        hostkit::Session session(main_entry);
        imageio::MemoryImage got;
        s = file->ReadPage(session, 1, got);
        ASSERT_TRUE(s.ok()) << s.message;
        EXPECT_EQ(got.pixels(), image.pixels());
        // Stops at the 200 entries the image declares; the others that MakeImage filled are not
        // part of the comparison.
        for (int i = 0; i < image.Info().paletteSize; i++) EXPECT_EQ(got.Info().palette[i], image.Info().palette[i]);
        // A page may be read again, in the same session.
        imageio::MemoryImage again;
        ASSERT_TRUE(file->ReadPage(session, 1, again).ok());
        EXPECT_EQ(again.pixels(), image.pixels());
    }
}

TEST(PcxFileOpen, FailuresInWords) {
    Status s;
    EXPECT_FALSE(hostkit::PcxFile::Open("/nonexistent/a.pcx", &s));
    EXPECT_EQ(s.message, "cannot open: No such file or directory");

    const uint8_t junk[] = {10, 5, 1, 8, 0, 0};
    // Wrapping the bytes succeeds even though six of them cannot hold a PCX header, which takes
    // 128. The damage is reported only when a page is read.
    auto file = hostkit::PcxFile::FromBytes(junk, sizeof junk, &s);
    ASSERT_TRUE(file);
    hostkit::Session session(main_entry);
    imageio::MemoryImage sink;
    // Pages count from 1, so 0 and 2 are the nearest numbers on either side of the one page there
    // is.
    for (int page : {0, 2}) {
        s = file->ReadPage(session, page, sink);
        EXPECT_EQ(s.message, "there is no page " + std::to_string(page) + " (the file has 1 page)");
    }
    s = file->ReadPage(session, 1, sink);
    EXPECT_EQ(s.code, kErrCannotRead) << s.message;
}

// ---------------------------------------------------------------- saving

TEST(PcxOutput, PathBytesAndWriterHoldTheSameFile) {
    for (ImageMode mode : {ImageMode::Bitmap, ImageMode::Gray, ImageMode::Indexed, ImageMode::RGB}) {
        imageio::MemoryImage image = MakeImage(mode, 70, 300, (int)mode);
        hostkit::Session session(main_entry);
        // The save to a memory file gives the reference bytes that the other three ways are
        // compared with. The contents are copied out before the file is closed.
        int16_t ref = tb::CreateMemoryFile();
        ASSERT_TRUE(hostkit::SavePcx(session, image, ref).ok());
        std::vector<uint8_t> expected = tb::MemoryFileContents(ref);
        tb::CloseFile(ref);

        // The old contents must be replaced: a save that appended would leave 1, 2, 3 in front.
        std::vector<uint8_t> bytes{1, 2, 3};
        ASSERT_TRUE(hostkit::SavePcxToBytes(session, image, &bytes).ok());
        EXPECT_EQ(bytes, expected);

        std::vector<uint8_t> written;
        size_t pieces = 0;
        Status s = hostkit::SavePcxToWriter(session, image, [&](const uint8_t* data, size_t size) {
            EXPECT_LE(size, 65536u);
            written.insert(written.end(), data, data + size);
            pieces++;
            return true;
        });
        ASSERT_TRUE(s.ok()) << s.message;
        EXPECT_EQ(written, expected);
        // This is the size divided by 65536 and rounded up, so no piece but the last may be short.
        // A file of 65536 bytes comes in one piece, one of 65537 bytes in two.
        EXPECT_EQ(pieces, (expected.size() + 65535) / 65536);

        TempDir dir;
        std::string path = dir / "out.pcx";
        // The path already holds text, so this also covers saving over an existing file; any of
        // the old text left behind would break the comparison.
        std::ofstream(path) << "an older, longer file that the save replaces entirely, whatever it held before";
        s = hostkit::SavePcxToPath(session, image, path);
        ASSERT_TRUE(s.ok()) << s.message;
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(onDisk, expected);
    }
}

TEST(PcxOutput, FailuresInWords) {
    imageio::MemoryImage image = MakeImage(ImageMode::Gray, 10, 10, 1);
    hostkit::Session session(main_entry);
    Status s = hostkit::SavePcxToPath(session, image, "/nonexistent/out.pcx");
    EXPECT_EQ(s.message, "cannot create the file: No such file or directory");

    int calls = 0;
    // The writer refuses the first piece but would accept a second. The count staying at 1 shows
    // that a refused piece is not offered again.
    s = hostkit::SavePcxToWriter(session, image, [&](const uint8_t*, size_t) { return ++calls > 1; });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(s.message, "the file's bytes could not be handed over");

    imageio::MemoryImage empty;
    ImageInfo none;
    // Only the mode is set, with no width or height. Begin accepts that, so it is the save that
    // has to refuse the image.
    none.mode = ImageMode::Gray;
    ASSERT_TRUE(empty.Begin(none).ok());
    std::vector<uint8_t> bytes{7};
    s = hostkit::SavePcxToBytes(session, empty, &bytes);
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(bytes, std::vector<uint8_t>{7}) << "left alone when the save fails";
}

// ---------------------------------------------------------------- threads

// What a loader does for each image it is handed: the shared module, one
// session per document, the file from memory. Under ThreadSanitizer this
// shows that concurrent loads share nothing but the module.
TEST(HostkitThreads, ConcurrentLoadsWithOneSessionEach) {
    constexpr int kThreads = 8;
    std::vector<imageio::MemoryImage> images;
    std::vector<std::vector<uint8_t>> files;
    for (int t = 0; t < kThreads; t++) {
        // Threads t and t + 4 get the same mode but differ in width and seed, so a mix-up between
        // them would show in the pixels. The widths 50 to 57 also cover every remainder modulo 8,
        // and with it every length of a bitmap's last byte.
        images.push_back(MakeImage((ImageMode)(t % 4), 50 + t, 40, t));
        files.push_back(SavedBytes(images.back()));
    }
    // Sized before the threads start, and each thread writes only its own element, so no lock is
    // needed. The images and files are likewise complete by then and are only read.
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        // t is captured by value because the loop goes on changing it. The rest is captured by
        // reference, which holds because the threads are joined before those variables go out of
        // scope.
        threads.emplace_back([&, t] {
            std::string error;
            const hostkit::ModuleLibrary* module = hostkit::ModuleLibrary::Shared(PCX_MODULE_PATH, &error);
            if (!module) {
                errors[t] = error;
                return;
            }
            for (int round = 0; round < 4; round++) {
                Status s;
                auto file = hostkit::PcxFile::FromBytes(files[t].data(), files[t].size(), &s);
                // A new session for every round, shared with no other thread; the module's entry
                // point is what the threads have in common.
                hostkit::Session session(module->entry());
                imageio::MemoryImage got;
                if (file) s = file->ReadPage(session, 1, got);
                if (!s.ok()) errors[t] = s.message;
                else if (got.pixels() != images[t].pixels()) errors[t] = "other pixels";
                // Saved again in the same session, as an editor saves what it opened.
                std::vector<uint8_t> saved;
                if (s.ok()) s = hostkit::SavePcxToBytes(session, got, &saved);
                if (s.ok()) file = hostkit::PcxFile::FromBytes(saved.data(), saved.size(), &s);
                imageio::MemoryImage reopened;
                if (file) s = file->ReadPage(session, 1, reopened);
                if (!s.ok()) errors[t] = s.message;
                else if (reopened.pixels() != images[t].pixels()) errors[t] = "other pixels after saving";
            }
        });
    }
    // All threads must have ended before errors is read; the checks are made here on the main
    // thread, with the thread number in the message.
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; t++) EXPECT_EQ(errors[t], "") << "thread " << t;
}

}  // namespace
