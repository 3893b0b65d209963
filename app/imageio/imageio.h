// Image files other than PCX: PNG (through libpng) and the PNM family, as
// row sources and sinks for the hostkit, plus the pixel conversions between
// the four canonical image modes.
//
// Writers stream: each WriteRows call goes to the file as it arrives.
// Readers keep at most a few rows in memory (an interlaced PNG is the
// exception: it is decoded whole), and Rewind re-reads the file from its
// start, so a save can read its source twice.
#pragma once

#include "image.h"
#include "status.h"

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace imageio {

// What a reader or a conversion noticed that the user should hear about (for instance an
// alpha channel that is dropped), in plain words.
using Warnings = std::vector<std::string>;

enum class Format { Unknown, Pcx, Png, Pnm, Pbm, Pgm, Ppm, Pam };

// The format named by a file name's ending (case-insensitive): .pcx, .png,
// .pnm, .pbm, .pgm, .ppm, .pam. Unknown for anything else, "-" included.
Format FormatFromName(std::string_view name);
// The format named by a --to/--from word: pcx, png, pnm, pbm, pgm, ppm, pam.
Format FormatFromWord(std::string_view word);
// The format a file's first bytes show (at least 8 of them where the file
// has them); Unknown when they show none of ours.
Format FormatFromBytes(const uint8_t* bytes, size_t size);
// The file name ending a format is written with ("png", "pcx", "pgm"...).
const char* FormatExtension(Format format);
// "PCX", "PNG", "PGM"...
const char* FormatName(Format format);
// Whether the format is one of the netpbm family (read by one reader).
bool IsNetpbm(Format format);

class SpooledImage;

// Chooses a palette of at most `colors` colours (2..256) for the RGB image
// that rgb hands out from its first row, and writes the image's index rows
// to *out (Begin to End), dithered when asked; the palette and its size go
// into *info. The colour quantiser (quantize.h) is one; programs that link
// none have none.
using Quantizer = hostkit::Status (*)(hostkit::ImageSource& rgb, int colors, bool dither, SpooledImage* out,
                                      hostkit::ImageInfo* info);

// How pixels are reduced when an image must lose colours: to a palette of
// at most `colors` colours (0: exact, at most 256) chosen by `quantizer`
// when the image has more, or to black and white at `threshold` percent of
// white, either with error diffusion (`dither`).
struct Reduction {
    int colors = 0;
    bool dither = false;
    int threshold = 50;
    Quantizer quantizer = nullptr;
};

// The mode an image of mode `mode` is written in as `format`: PBM holds
// bitmaps, PGM grey and PPM colour (grey and bitmaps become RGB; indexed
// images stay indexed and are expanded by the writer); every other format
// takes every mode.
hostkit::ImageMode ModeForFormat(Format format, hostkit::ImageMode mode);

// ------------------------------------------------------------ writers

// Streams an image as PNG into out, which the caller keeps open and closes.
// bitmap -> 1-bit grey (PNG 0 = black), gray -> 8-bit grey, indexed ->
// palette PNG of paletteSize entries, rgb -> 8-bit RGB.
std::unique_ptr<hostkit::ImageSink> NewPngWriter(std::FILE* out);
// Streams an image as binary PNM: bitmap -> PBM (P4), gray -> PGM (P5),
// rgb and indexed (expanded through the palette) -> PPM (P6).
std::unique_ptr<hostkit::ImageSink> NewPnmWriter(std::FILE* out);
// Streams an image as PAM (P7): BLACKANDWHITE, GRAYSCALE or RGB tuples
// (indexed images expanded through the palette).
std::unique_ptr<hostkit::ImageSink> NewPamWriter(std::FILE* out);
// The writer for a format (PNG or one of the netpbm family; null for the
// others), converting the image first where the format's kind asks for
// another mode (ModeForFormat), reduced as `reduction` says. A conversion
// that loses colours is told in *notes, in words, when the image begins.
std::unique_ptr<hostkit::ImageSink> NewWriter(Format format, std::FILE* out, const Reduction& reduction = {},
                                              Warnings* notes = nullptr);
// Passes rows on to next converted to mode `to` (not indexed).
std::unique_ptr<hostkit::ImageSink> NewConvertingSink(std::unique_ptr<hostkit::ImageSink> next,
                                                      hostkit::ImageMode to, const Reduction& reduction);

// ------------------------------------------------------------ readers

// Opens a PNG or netpbm (PBM, PGM, PPM, PAM) file for reading; the source
// owns the file, which must be seekable (the command copies standard input
// and pipes first). On failure returns null and sets *status to a message
// that says what is wrong.
std::unique_ptr<hostkit::ImageSource> OpenReader(Format format, const std::string& path,
                                                 hostkit::Status* status, Warnings* warnings);

// The same on a file already open for reading (taken over; must be seekable).
std::unique_ptr<hostkit::ImageSource> NewPngReader(std::FILE* in, hostkit::Status* status,
                                                   Warnings* warnings);
// Reads P1 to P7; a file of several images (netpbm's concatenated streams)
// gives its first, with a warning.
std::unique_ptr<hostkit::ImageSource> NewPnmReader(std::FILE* in, hostkit::Status* status,
                                                   Warnings* warnings);

// ------------------------------------------------------------ in memory

// A whole image in memory: a sink that keeps what it receives and a source
// that hands it out again, as often as it is rewound.
class MemoryImage : public hostkit::ImageSink, public hostkit::ImageSource {
public:
    MemoryImage() = default;
    // An image of that size, zero-filled or with the given rows.
    explicit MemoryImage(const hostkit::ImageInfo& info);
    MemoryImage(const hostkit::ImageInfo& info, std::vector<uint8_t> pixels);

    hostkit::Status Begin(const hostkit::ImageInfo& info) override;
    hostkit::Status WriteRows(const uint8_t* rows, size_t stride, int count) override;
    hostkit::Status End() override { return hostkit::Status::Ok(); }

    const hostkit::ImageInfo& Info() const override { return info_; }
    hostkit::Status ReadRows(uint8_t* rows, size_t stride, int count) override;
    const uint8_t* RowsInPlace(int count, size_t* stride) override;
    hostkit::Status Rewind() override {
        readRow_ = 0;
        rewinds_++;
        return hostkit::Status::Ok();
    }

    const std::vector<uint8_t>& pixels() const { return pixels_; }
    uint8_t* Row(int y) { return pixels_.data() + (size_t)y * rowBytes_; }
    int rewinds() const { return rewinds_; }

private:
    hostkit::ImageInfo info_;
    std::vector<uint8_t> pixels_;
    size_t rowBytes_ = 0;
    int writtenRows_ = 0;
    int readRow_ = 0;
    int rewinds_ = 0;
};

// The same, for images of any size: rows are kept in memory, packed
// (row_packing.h), while they fit in kMemoryBytes, and the rest in an
// unnamed file in $TMPDIR, made when the first row does not fit.
class SpooledImage : public hostkit::ImageSink, public hostkit::ImageSource {
public:
    SpooledImage() = default;
    ~SpooledImage() override;
    SpooledImage(const SpooledImage&) = delete;
    SpooledImage& operator=(const SpooledImage&) = delete;

    hostkit::Status Begin(const hostkit::ImageInfo& info) override;
    hostkit::Status WriteRows(const uint8_t* rows, size_t stride, int count) override;
    hostkit::Status End() override;

    const hostkit::ImageInfo& Info() const override { return info_; }
    hostkit::Status ReadRows(uint8_t* rows, size_t stride, int count) override;
    hostkit::Status Rewind() override;

    // Bytes of packed rows kept in memory at most.
    static constexpr size_t kMemoryBytes = size_t{3} << 20;

private:
    hostkit::Status WriteFailed();
    hostkit::Status Spill();

    hostkit::ImageInfo info_;
    std::vector<uint8_t> memory_;  // the first memoryRows_ rows, packed
    int memoryRows_ = 0;
    std::FILE* file_ = nullptr;  // the rows after them, when there are any
    size_t rowBytes_ = 0;
    bool begun_ = false;
    bool reading_ = false;
    int readRow_ = 0;
    size_t readAt_ = 0;  // in memory_
};

// Copies every row of source into sink (Begin, rows, End), a chunk at a
// time. stop, when given, is asked before each chunk; true cancels.
hostkit::Status Pump(hostkit::ImageSource& source, hostkit::ImageSink& sink,
                     bool (*stop)() = nullptr);

// ------------------------------------------------------------ conversions

// Wraps source so that its rows come out in mode `to`:
//   to rgb      - bitmap black/white, grey repeated, indexed through the palette
//   to gray     - luma (0.299 R + 0.587 G + 0.114 B), bitmap 0/255
//   to bitmap   - luma below reduction.threshold percent of white is black,
//                 or Floyd-Steinberg error diffusion with reduction.dither
//   to indexed  - the image's own colours, exact, when it has at most
//                 reduction.colors of them (256 when 0); else a palette of
//                 that many chosen by reduction.quantizer (dithered with
//                 reduction.dither), with a note in *notes when the user
//                 did not ask for the number; without a quantiser, an error
// Returns source itself when it already has that mode (and, for indexed,
// few enough colours). On failure returns null with *status saying why.
std::unique_ptr<hostkit::ImageSource> ConvertMode(std::unique_ptr<hostkit::ImageSource> source,
                                                  hostkit::ImageMode to, hostkit::Status* status,
                                                  const Reduction& reduction = {},
                                                  Warnings* notes = nullptr);

const char* ModeName(hostkit::ImageMode mode);

}  // namespace imageio
