// Documents on several threads at once, each in its own session: the module
// keeps all of its state in its state record, so saving and reopening in
// parallel gives every thread exactly its own image. Run under
// ThreadSanitizer (-DPCX_TSAN=ON) this also shows that nothing is shared.
#include "imageio.h"
#include "pcx.h"
#include "sequences.h"
#include "toolbox_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using hostkit::ImageInfo;
using hostkit::ImageMode;

// A deterministic image of the given kind, different for every seed.
imageio::MemoryImage MakeImage(ImageMode mode, int width, int height, int seed) {
    ImageInfo info;
    info.mode = mode;
    info.width = width;
    info.height = height;
    info.dpiX = info.dpiY = 96;
    if (mode == ImageMode::Indexed) {
        info.paletteSize = seed % 2 ? 16 : 200;
        for (int i = 0; i < 256; i++) info.palette[i] = {(uint8_t)(i * 7 + seed), (uint8_t)(i * 3), (uint8_t)(255 - i)};
    }
    imageio::MemoryImage image;
    EXPECT_TRUE(image.Begin(info).ok());
    std::vector<uint8_t> row(hostkit::RowBytes(info));
    for (int y = 0; y < height; y++) {
        for (size_t i = 0; i < row.size(); i++) {
            uint32_t v = (uint32_t)(i * 31 + y * 17 + seed * 101);
            row[i] = mode == ImageMode::Indexed ? (uint8_t)(v % (uint32_t)info.paletteSize) : (uint8_t)((v / 3) & 0xFF);
        }
        // Bits past the width of a bitmap row are not part of the image.
        if (mode == ImageMode::Bitmap && width % 8) row.back() &= (uint8_t)(0xFF << (8 - width % 8));
        EXPECT_TRUE(image.WriteRows(row.data(), row.size(), 1).ok());
    }
    return image;
}

TEST(Threads, ParallelDocumentsEachGetTheirOwnImage) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 6;
    const ImageMode modes[] = {ImageMode::Bitmap, ImageMode::Gray, ImageMode::Indexed, ImageMode::RGB};
    std::string error;
    ASSERT_TRUE(tb::OpenResourceFile(PCX_RESOURCE_PATH, &error)) << error;
    std::atomic<int> failures{0};
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            hostkit::Session session(main_entry);
            for (int round = 0; round < kRounds; round++) {
                int seed = t * kRounds + round;
                ImageMode mode = modes[seed % 4];
                imageio::MemoryImage source = MakeImage(mode, 37 + seed, 90 + t, seed);
                int16_t ref = tb::CreateMemoryFile();
                session.NewDocument();
                hostkit::Status saved = hostkit::SavePcx(session, source, ref);
                std::vector<uint8_t> file = tb::MemoryFileContents(ref);
                tb::CloseFile(ref);
                if (!saved.ok()) {
                    errors[t] = "save: " + saved.message;
                    failures++;
                    return;
                }
                // Cut the file short on odd rounds: the alert must reach this
                // thread's session only.
                bool cut = round % 2 == 1 && mode != ImageMode::Gray && mode != ImageMode::Indexed;
                if (cut) file.resize(file.size() / 2);
                int16_t in = tb::OpenMemoryFile(file.data(), file.size());
                session.NewDocument();
                session.ClearAlerts();
                imageio::MemoryImage back;
                hostkit::OperationNotes notes;
                hostkit::Status read = hostkit::ReadPcx(session, in, back, &notes);
                tb::CloseFile(in);
                if (!read.ok()) {
                    errors[t] = "read: " + read.message;
                    failures++;
                    return;
                }
                if (notes.shortFile != cut || session.alertsShown().size() != (cut ? 1u : 0u)) {
                    errors[t] = "alert seen by the wrong document: mode " + std::to_string((int)mode) + " round " +
                                std::to_string(round) + " alerts " + std::to_string(session.alertsShown().size());
                    failures++;
                    return;
                }
                if (!cut && back.pixels() != source.pixels()) {
                    errors[t] = "pixels differ in round " + std::to_string(round);
                    failures++;
                    return;
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    for (int t = 0; t < kThreads; t++) EXPECT_EQ(errors[t], "") << "thread " << t;
    tb::CloseResourceFiles();
}

}  // namespace
