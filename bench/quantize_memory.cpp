// How much memory libimagequant needs to reduce a large image, two ways:
//   whole  - as `pcx convert --colors` does: one image over all rows (read
//            through its row callback) and one index buffer of a byte a pixel;
//   strips - a histogram fed strip by strip (liq_histogram_add_image), then
//            each strip remapped on its own (liq_write_remapped_image_rows)
//            with the palette taken before any remapping.
// The source rows are read from the file when asked for, and the error is
// measured a strip at a time, so the process's peak memory is the
// quantiser's. Run it under /usr/bin/time -v (maximum resident set size).
//
//   pcx_quantize_memory whole|strips IMAGE.ppm [--colors N] [--dither]
//                       [--speed S] [--strip ROWS]
//
// Prints the time, the PSNR of the reduced image, and the RMS error of
// 8 x 8 block means (fairer to dithered output, whose noise averages out).
#include <libimagequant.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A binary PPM of maxval 255, its rows read from the file on demand.
struct Ppm {
    int fd = -1;
    int width = 0, height = 0;
    off_t data = 0;

    bool Open(const char* path) {
        std::FILE* f = std::fopen(path, "rb");
        if (!f) return false;
        int maxval = 0;
        bool ok = std::fscanf(f, "P6 %d %d %d", &width, &height, &maxval) == 3 && maxval == 255 && std::fgetc(f) != EOF;
        data = ftell(f);
        std::fclose(f);
        fd = open(path, O_RDONLY);
        return ok && fd >= 0 && width > 0 && height > 0;
    }
    void Rows(int y, int count, uint8_t* out) const {
        size_t bytes = (size_t)width * 3 * (size_t)count;
        if (pread(fd, out, bytes, data + (off_t)y * width * 3) != (ssize_t)bytes) std::memset(out, 0, bytes);
    }
};

struct Strip {
    const Ppm* image;
    int first;
};

void RgbaRow(liq_color out[], int row, int width, void* user) {
    const auto* strip = static_cast<const Strip*>(user);
    std::vector<uint8_t> rgb((size_t)width * 3);
    strip->image->Rows(strip->first + row, 1, rgb.data());
    for (int x = 0; x < width; ++x) out[x] = {rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2], 255};
}

// Squared errors of pixels and of 8 x 8 block means, summed strip by strip
// (strips start on multiples of 8 rows).
struct Error {
    double pixels = 0, blocks = 0;
    size_t pixelCount = 0, blockCount = 0;

    void Add(const Ppm& image, int first, int count, const uint8_t* indices, const liq_palette& palette) {
        const int w = image.width;
        std::vector<uint8_t> rgb((size_t)w * 3 * (size_t)count);
        image.Rows(first, count, rgb.data());
        for (size_t i = 0; i < (size_t)w * (size_t)count; ++i) {
            const liq_color& c = palette.entries[indices[i]];
            double d[3] = {c.r - (double)rgb[3 * i], c.g - (double)rgb[3 * i + 1], c.b - (double)rgb[3 * i + 2]};
            pixels += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        }
        pixelCount += (size_t)w * (size_t)count * 3;
        for (int by = 0; by + 8 <= count; by += 8)
            for (int bx = 0; bx + 8 <= w; bx += 8) {
                double diff[3] = {0, 0, 0};
                for (int y = by; y < by + 8; ++y)
                    for (int x = bx; x < bx + 8; ++x) {
                        size_t i = (size_t)y * (size_t)w + (size_t)x;
                        const liq_color& c = palette.entries[indices[i]];
                        diff[0] += c.r - (double)rgb[3 * i];
                        diff[1] += c.g - (double)rgb[3 * i + 1];
                        diff[2] += c.b - (double)rgb[3 * i + 2];
                    }
                for (double d : diff) blocks += (d / 64) * (d / 64);
                blockCount += 3;
            }
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s whole|strips IMAGE.ppm [--colors N] [--dither] [--speed S] [--strip ROWS]\n",
                     argv[0]);
        return 2;
    }
    const std::string way = argv[1];
    int colors = 256, speed = 4, stripRows = 64;
    bool dither = false;
    for (int i = 3; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--dither")
            dither = true;
        else if (a == "--colors" && i + 1 < argc)
            colors = std::atoi(argv[++i]);
        else if (a == "--speed" && i + 1 < argc)
            speed = std::atoi(argv[++i]);
        else if (a == "--strip" && i + 1 < argc)
            stripRows = std::max(8, std::atoi(argv[++i]) / 8 * 8);
    }
    Ppm image;
    if (!image.Open(argv[2])) {
        std::fprintf(stderr, "%s: not a binary PPM of maxval 255\n", argv[2]);
        return 1;
    }
    // One thread, as the command runs the quantiser.
    using SetThreads = void (*)(int);
    if (auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"))) set(1);

    auto start = std::chrono::steady_clock::now();
    liq_attr* attr = liq_attr_create();
    liq_set_max_colors(attr, colors);
    liq_set_speed(attr, speed);
    const int w = image.width, h = image.height;
    Error error;
    liq_result* result = nullptr;
    if (way == "whole") {
        Strip all{&image, 0};
        liq_image* whole = liq_image_create_custom(attr, RgbaRow, &all, w, h, 0);
        if (liq_image_quantize(whole, attr, &result) != LIQ_OK) return 1;
        liq_set_dithering_level(result, dither ? 1.0f : 0.0f);
        std::vector<uint8_t> indices((size_t)w * (size_t)h);
        liq_write_remapped_image(result, whole, indices.data(), indices.size());
        const liq_palette palette = *liq_get_palette(result);
        for (int y = 0; y < h; y += stripRows) {
            int n = std::min(stripRows, h - y);
            error.Add(image, y, n, indices.data() + (size_t)y * (size_t)w, palette);
        }
        liq_image_destroy(whole);
    } else if (way == "strips") {
        liq_histogram* histogram = liq_histogram_create(attr);
        for (int y = 0; y < h; y += stripRows) {
            Strip strip{&image, y};
            liq_image* part = liq_image_create_custom(attr, RgbaRow, &strip, w, std::min(stripRows, h - y), 0);
            liq_histogram_add_image(histogram, attr, part);
            liq_image_destroy(part);
        }
        if (liq_histogram_quantize(histogram, attr, &result) != LIQ_OK) return 1;
        liq_histogram_destroy(histogram);
        liq_set_dithering_level(result, dither ? 1.0f : 0.0f);
        // Each remapping refines its own copy of the palette; the strips
        // must share one, so the indices refer to this one.
        const liq_palette palette = *liq_get_palette(result);
        std::vector<uint8_t> indices((size_t)w * (size_t)stripRows);
        std::vector<unsigned char*> rows((size_t)stripRows);
        for (int y = 0; y < h; y += stripRows) {
            int n = std::min(stripRows, h - y);
            Strip strip{&image, y};
            liq_image* part = liq_image_create_custom(attr, RgbaRow, &strip, w, n, 0);
            for (int k = 0; k < n; ++k) rows[(size_t)k] = indices.data() + (size_t)k * (size_t)w;
            liq_write_remapped_image_rows(result, part, rows.data());
            liq_image_destroy(part);
            error.Add(image, y, n, indices.data(), palette);
        }
    } else {
        std::fprintf(stderr, "the way is whole or strips\n");
        return 2;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double mse = error.pixels / (double)error.pixelCount;
    std::printf("%s %dx%d colors %d%s speed %d strip %d: %.2f s, PSNR %.2f dB, 8x8 block RMS %.2f\n", way.c_str(), w, h,
                colors, dither ? " dithered" : "", speed, stripRows, seconds, 10 * std::log10(255.0 * 255.0 / mse),
                std::sqrt(error.blocks / (double)error.blockCount));
    liq_result_destroy(result);
    liq_attr_destroy(attr);
    close(image.fd);
    return 0;
}
