// Writes the starting inputs of the three harnesses into a folder:
//   open/   small valid PCX files of every kind the module reads: those its
//           own save path writes, and hand-made ones of the kinds it only
//           reads (2 and 4 bits, 2 and 3 planes, header and built-in
//           palettes), plus a short one and one with no data at all;
//   save/   image descriptions in the save harness's byte format;
//   codec/  line descriptions in the codec harness's byte format.
#include "fuzz_support.h"
#include "imageio.h"
#include "pcx.h"
#include "pcx_builder.h"

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using hostkit::ImageInfo;
using hostkit::ImageMode;
using Bytes = std::vector<uint8_t>;

void WriteFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// A file written by the module's own save path.
Bytes Saved(ImageMode mode, int width, int height, int paletteSize = 0) {
    ImageInfo info;
    info.mode = mode;
    info.width = width;
    info.height = height;
    info.dpiX = info.dpiY = 96;
    info.paletteSize = paletteSize;
    for (int i = 0; i < 256; i++) info.palette[i] = {(uint8_t)(i * 7), (uint8_t)(255 - i), (uint8_t)(i ^ 0x33)};
    Bytes pixels(hostkit::RowBytes(info) * (size_t)height);
    for (size_t i = 0; i < pixels.size(); i++) {
        uint8_t v = (uint8_t)((i / 5) * 37 + i % 3);
        pixels[i] = paletteSize > 0 ? (uint8_t)(v % paletteSize) : v;
    }
    imageio::MemoryImage source(info, pixels);
    hostkit::Session session(main_entry);
    int16_t ref = tb::CreateMemoryFile();
    hostkit::Status s = hostkit::SavePcx(session, source, ref);
    if (!s.ok()) {
        std::fprintf(stderr, "cannot save a seed: %s\n", s.message.c_str());
        std::exit(1);
    }
    Bytes file = tb::MemoryFileContents(ref);
    tb::CloseFile(ref);
    return file;
}

// The save harness's input: flags, width, height, resolutions, the
// disk-full point, the colours, then the pixels.
Bytes SaveSeed(uint8_t flags, uint16_t width, uint8_t height, int paletteSize, const Bytes& pixels) {
    Bytes b{flags, (uint8_t)(width & 0xFF), (uint8_t)(width >> 8), height, 72, 0, 72, 0, 0x34, 0x12};
    if ((flags & 3) == (int)ImageMode::Indexed) {
        b.push_back((uint8_t)(paletteSize - 1));
        for (int i = 0; i < paletteSize; i++) {
            b.push_back((uint8_t)(i * 40));
            b.push_back((uint8_t)(255 - i * 13));
            b.push_back((uint8_t)(i * i));
        }
    }
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// The codec harness's input: colour mode, parts, part length, spare room,
// rows, the two I/O buffer sizes, then the line bytes.
Bytes CodecSeed(uint8_t mode, uint8_t parts, uint16_t partBytes, uint8_t rows, uint16_t writeIO, uint16_t readIO,
                const Bytes& lines) {
    Bytes b{mode, (uint8_t)(parts - 1), (uint8_t)((partBytes - 1) & 0xFF), (uint8_t)((partBytes - 1) >> 8), 1,
            (uint8_t)(rows - 1), (uint8_t)((writeIO - 1) & 0xFF), (uint8_t)((writeIO - 1) >> 8),
            (uint8_t)((readIO - 1) & 0xFF), (uint8_t)((readIO - 1) >> 8)};
    b.insert(b.end(), lines.begin(), lines.end());
    return b;
}

// The differential harness's input: decode (1) or encode (0), then the
// case's numbers in the order the harness takes them, then the bytes that
// shape the stream or the lines.
Bytes PathsDecodeSeed(uint8_t mode, uint8_t parts, uint16_t partBytes, uint8_t spare, uint8_t rows, uint16_t ioSize,
                      uint16_t tokens, const Bytes& shape) {
    auto lo = [](uint16_t v) { return (uint8_t)(v & 0xFF); };
    auto hi = [](uint16_t v) { return (uint8_t)(v >> 8); };
    uint16_t used = partBytes;
    Bytes b{1, mode, (uint8_t)(parts - 1), lo(partBytes - 1), hi(partBytes - 1), (uint8_t)(spare + 4), lo(used),
            hi(used), (uint8_t)(rows - 1), lo(ioSize - 1), hi(ioSize - 1), 1, lo(tokens), hi(tokens)};
    b.insert(b.end(), shape.begin(), shape.end());
    return b;
}

Bytes PathsEncodeSeed(uint8_t mode, uint16_t length, uint8_t rows, uint16_t ioSize, const Bytes& shape) {
    Bytes b{0, mode, (uint8_t)((length - 1) & 0xFF), (uint8_t)((length - 1) >> 8), (uint8_t)(rows - 1),
            (uint8_t)((ioSize - 1) & 0xFF), (uint8_t)((ioSize - 1) >> 8)};
    b.insert(b.end(), shape.begin(), shape.end());
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    pcxtest::SetUpProcess();
    fs::path root(argv[1]);
    // Seeds of an earlier version of this program do not stay behind.
    for (const char* sub : {"open", "save", "codec", "codec_paths"}) {
        fs::remove_all(root / sub);
        fs::create_directories(root / sub);
    }

    fs::path open = root / "open";
    WriteFile(open / "bitmap_1x1.pcx", Saved(ImageMode::Bitmap, 1, 1));
    WriteFile(open / "bitmap_17x3.pcx", Saved(ImageMode::Bitmap, 17, 3));
    WriteFile(open / "gray_5x4.pcx", Saved(ImageMode::Gray, 5, 4));
    WriteFile(open / "gray_300x230_chunked.pcx", Saved(ImageMode::Gray, 300, 230));
    WriteFile(open / "indexed16_9x3.pcx", Saved(ImageMode::Indexed, 9, 3, 16));
    WriteFile(open / "indexed4_8x2.pcx", Saved(ImageMode::Indexed, 8, 2, 4));
    WriteFile(open / "indexed256_7x3.pcx", Saved(ImageMode::Indexed, 7, 3, 200));
    WriteFile(open / "rgb_3x2.pcx", Saved(ImageMode::RGB, 3, 2));
    WriteFile(open / "rgb_101x2.pcx", Saved(ImageMode::RGB, 101, 2));
    WriteFile(open / "2bit_v5_trailing.pcx", pcxtest::HandMade(5, 2, 1, 7, 3, 2, true, 1));
    WriteFile(open / "2bit_v4_header.pcx", pcxtest::HandMade(4, 2, 1, 7, 3, 2, false, 1));
    WriteFile(open / "4bit_v4.pcx", pcxtest::HandMade(4, 4, 1, 5, 2, 4, false, 1));
    WriteFile(open / "4bit_v5_trailing.pcx", pcxtest::HandMade(5, 4, 1, 5, 2, 4, true, 1));
    WriteFile(open / "1bit_2plane.pcx", pcxtest::HandMade(5, 1, 2, 9, 2, 2, false, 1));
    WriteFile(open / "1bit_3plane.pcx", pcxtest::HandMade(5, 1, 3, 9, 2, 2, false, 1));
    WriteFile(open / "1bit_4plane_v3_default.pcx", pcxtest::HandMade(3, 1, 4, 9, 2, 2, false, 1));
    WriteFile(open / "8bit_v4_header.pcx", pcxtest::HandMade(4, 8, 1, 4, 2, 4, false, 1));
    WriteFile(open / "8bit_gray_info2.pcx", pcxtest::HandMade(5, 8, 1, 4, 2, 4, true, 2));
    WriteFile(open / "rgb_bpl_wider.pcx", pcxtest::HandMade(5, 8, 3, 3, 2, 6, false, 1));
    Bytes shortFile = Saved(ImageMode::Gray, 40, 20);
    shortFile.resize(200);
    WriteFile(open / "gray_short.pcx", shortFile);
    Bytes noData = pcxtest::HandMade(5, 8, 1, 4, 2, 4, false, 1);
    noData.resize(128);
    noData.push_back(12);
    noData.resize(128 + 769, 0x40);
    WriteFile(open / "8bit_no_data_897.pcx", noData);

    fs::path save = root / "save";
    Bytes ramp;
    for (int i = 0; i < 200; i++) ramp.push_back((uint8_t)(i < 100 ? i / 10 : i * 13));
    WriteFile(save / "bitmap.bin", SaveSeed(0, 20, 3, 0, ramp));
    WriteFile(save / "gray.bin", SaveSeed(1, 33, 5, 0, ramp));
    WriteFile(save / "indexed16.bin", SaveSeed(2, 12, 4, 16, ramp));
    WriteFile(save / "indexed5.bin", SaveSeed(2, 7, 2, 5, ramp));
    WriteFile(save / "indexed256.bin", SaveSeed(2, 30, 6, 256, ramp));
    WriteFile(save / "rgb.bin", SaveSeed(3, 11, 3, 0, ramp));
    // 1 + 21843: the widest RGB row that opens again; 1 + 30000 is refused.
    WriteFile(save / "rgb_widest_readable.bin", SaveSeed(3 | 4, 21843, 0, 0, ramp));
    WriteFile(save / "rgb_too_wide.bin", SaveSeed(3 | 4, 30000, 1, 0, ramp));
    WriteFile(save / "gray_disk_full.bin", SaveSeed(1 | 8, 50, 9, 0, ramp));
    WriteFile(save / "indexed_disk_full.bin", SaveSeed(2 | 8, 50, 9, 200, ramp));

    fs::path codec = root / "codec";
    Bytes mixed;
    for (int i = 0; i < 300; i++) mixed.push_back((uint8_t)(i % 7 == 0 ? 0xC5 : (i / 4) * 3));
    Bytes same(200, 0x41);
    WriteFile(codec / "gray_one_part.bin", CodecSeed(1, 1, 100, 2, 64, 64, mixed));
    WriteFile(codec / "indexed_four_parts.bin", CodecSeed(2, 4, 25, 3, 5, 3, mixed));
    WriteFile(codec / "runs_io_1.bin", CodecSeed(3, 1, 130, 1, 1, 1, same));
    WriteFile(codec / "bitmap_three_parts.bin", CodecSeed(0, 3, 40, 4, 2, 7, mixed));

    fs::path paths = root / "codec_paths";
    Bytes shape;
    for (int i = 0; i < 500; i++) shape.push_back((uint8_t)(i * 37 + (i >> 3)));
    WriteFile(paths / "decode_rgb_wide.bin", PathsDecodeSeed(3, 3, 2000, 0, 2, 65000, 5000, shape));
    WriteFile(paths / "decode_indexed_room_short.bin", PathsDecodeSeed(2, 4, 300, 1, 3, 200, 900, shape));
    WriteFile(paths / "decode_gray_room_long.bin", PathsDecodeSeed(1, 1, 700, 8, 4, 73, 600, shape));
    WriteFile(paths / "encode_gray.bin", PathsEncodeSeed(1, 3000, 2, 65000, shape));
    WriteFile(paths / "encode_indexed_io_5.bin", PathsEncodeSeed(2, 500, 3, 5, shape));
    std::printf("seeds written to %s\n", root.c_str());
    return 0;
}
