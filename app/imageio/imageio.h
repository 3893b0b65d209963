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

enum class Format { Unknown, Pcx, Png, Pnm };

// The format named by a file name's ending (case-insensitive): .pcx, .png,
// .pnm/.ppm/.pgm/.pbm. Unknown for anything else, "-" included.
Format FormatFromName(std::string_view name);
// The format named by a --to/--from word: pcx, png, pnm, ppm, pgm, pbm.
Format FormatFromWord(std::string_view word);
// The file name ending a format is written with ("png", "pcx", "pnm").
const char* FormatExtension(Format format);
const char* FormatName(Format format);

// ------------------------------------------------------------ writers

// Streams an image as PNG into out, which the caller keeps open and closes.
// bitmap -> 1-bit grey (PNG 0 = black), gray -> 8-bit grey, indexed ->
// palette PNG of paletteSize entries, rgb -> 8-bit RGB.
std::unique_ptr<hostkit::ImageSink> NewPngWriter(std::FILE* out);
// Streams an image as binary PNM: bitmap -> PBM (P4), gray -> PGM (P5),
// rgb and indexed (expanded through the palette) -> PPM (P6).
std::unique_ptr<hostkit::ImageSink> NewPnmWriter(std::FILE* out);
// One of the above by format (Png or Pnm); null for the others.
std::unique_ptr<hostkit::ImageSink> NewWriter(Format format, std::FILE* out);

// ------------------------------------------------------------ readers

// What a reader noticed that the user should hear about (for instance an
// alpha channel that is dropped), in plain words.
using Warnings = std::vector<std::string>;

// Opens a PNG or PNM file for reading; the source owns the file. path "-"
// reads standard input, which is first copied to an unnamed temporary file
// so that the source can be rewound. On failure returns null and sets
// *status to a message that says what is wrong.
std::unique_ptr<hostkit::ImageSource> OpenReader(Format format, const std::string& path,
                                                 hostkit::Status* status, Warnings* warnings);

// The same on a file already open for reading (taken over; must be seekable).
std::unique_ptr<hostkit::ImageSource> NewPngReader(std::FILE* in, hostkit::Status* status,
                                                   Warnings* warnings);
std::unique_ptr<hostkit::ImageSource> NewPnmReader(std::FILE* in, hostkit::Status* status,
                                                   Warnings* warnings);

// Copies standard input (or any stream) to an unnamed temporary file and
// returns it positioned at its start; null with *status set on failure.
std::FILE* SpoolToTemporaryFile(std::FILE* in, hostkit::Status* status);

// ------------------------------------------------------------ in memory

// A whole image in memory: a sink that keeps what it receives and a source
// that hands it out again (used where a PCX file is both read and saved).
class MemoryImage : public hostkit::ImageSink, public hostkit::ImageSource {
public:
    hostkit::Status Begin(const hostkit::ImageInfo& info) override;
    hostkit::Status WriteRows(const uint8_t* rows, size_t stride, int count) override;
    hostkit::Status End() override { return hostkit::Status::Ok(); }

    const hostkit::ImageInfo& Info() const override { return info_; }
    hostkit::Status ReadRows(uint8_t* rows, size_t stride, int count) override;
    hostkit::Status Rewind() override {
        readRow_ = 0;
        return hostkit::Status::Ok();
    }

    const std::vector<uint8_t>& pixels() const { return pixels_; }

private:
    hostkit::ImageInfo info_;
    std::vector<uint8_t> pixels_;
    size_t rowBytes_ = 0;
    int writtenRows_ = 0;
    int readRow_ = 0;
};

// The same, kept in an unnamed temporary file instead of memory, so that
// images of any size can be read once and handed out twice.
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

private:
    hostkit::ImageInfo info_;
    std::FILE* file_ = nullptr;
    size_t rowBytes_ = 0;
    bool reading_ = false;
};

// Copies every row of source into sink (Begin, rows, End), a chunk at a
// time. stop, when given, is asked before each chunk; true cancels.
hostkit::Status Pump(hostkit::ImageSource& source, hostkit::ImageSink& sink,
                     bool (*stop)() = nullptr);

// ------------------------------------------------------------ conversions

// Wraps source so that its rows come out in mode `to`:
//   to rgb      - bitmap black/white, grey repeated, indexed through the palette
//   to gray     - luma (0.299 R + 0.587 G + 0.114 B), bitmap 0/255
//   to bitmap   - grey below 128 is black (a threshold at 50%)
//   to indexed  - the image's own colours, exact; more than 256 distinct
//                 colours is an error (the source is read once to find them)
// Returns source itself when it already has that mode. On failure returns
// null with *status saying why.
std::unique_ptr<hostkit::ImageSource> ConvertMode(std::unique_ptr<hostkit::ImageSource> source,
                                                  hostkit::ImageMode to, hostkit::Status* status);

const char* ModeName(hostkit::ImageMode mode);

}  // namespace imageio
