// Saving an image as a PCX file: the options, estimate and write steps of the
// module, with the rows of each pass read from the source chunk by chunk and
// turned into the layout the module asks for.
#include "sequences.h"

#include "palette_order.h"
#include "pcx_host.h"
#include "row_planes.h"
#include "toolbox.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace hostkit {
namespace {

// The header's window is 16-bit and the block's sizes are int16.
constexpr int32_t kMaxSide = 32767;
constexpr double kDefaultDpi = 72.0;

int32_t FixedFromDpi(double dpi) {
    if (!(dpi > 0)) dpi = kDefaultDpi;
    double fixed = std::round(dpi * 65536.0);
    return fixed >= 2147483647.0 ? INT32_MAX : (int32_t)fixed;
}

void SetSlot(HostParamBlock& b, int slot, const Color& c) {
    b.redTable[slot] = c.r;
    b.greenTable[slot] = c.g;
    b.blueTable[slot] = c.b;
}

void SetIndexedTables(HostParamBlock& b, const IndexedSavePlan& plan) {
    for (int s = 0; s < 256; s++) SetSlot(b, s, plan.slots[(size_t)s]);
}

// Bitmap files keep the header's first two colours: file index 0 (host 1,
// black, complemented) is black and 1 white; the header lists host slots
// from 15 down.
void SetBitmapTables(HostParamBlock& b) {
    SetSlot(b, 15, Color{0, 0, 0});
    SetSlot(b, 14, Color{255, 255, 255});
}

// Turns a canonical row, already in place at the start of the module's row,
// into the module's row layout (bitmap, greyscale and indexed rows).
using RowFixer = std::function<void(uint8_t* row)>;

// Padding repeats the last pixel: it joins the last run.
void PadRow(uint8_t* row, size_t width, size_t stride) { std::memset(row + width, row[width - 1], stride - width); }

RowFixer MakeFixer(const ImageInfo& info, const HostParamBlock& b, const IndexedSavePlan& plan) {
    size_t width = (size_t)info.width;
    size_t stride = (size_t)b.rowStride;
    switch (info.mode) {
        case ImageMode::Bitmap:
            return [width, stride](uint8_t* row) {
                size_t bytes = (width + 7) / 8;
                // Bits beyond the width go out as white.
                if (width % 8) row[bytes - 1] &= (uint8_t)(0xFF00u >> (width % 8));
                std::memset(row + bytes, 0, stride - bytes);
            };
        case ImageMode::Gray: return [width, stride](uint8_t* row) { PadRow(row, width, stride); };
        case ImageMode::Indexed:
            return [width, stride, &plan](uint8_t* row) {
                ToModulePixels(plan, row, row, width);
                PadRow(row, width, stride);
            };
        case ImageMode::RGB:
        case ImageMode::RGBA:
            break;
    }
    return nullptr;
}

// One canonical RGB or RGBA row into the module's planes, one per channel;
// padding repeats each plane's last pixel, which joins its last run.
void SplitRow(const uint8_t* in, int channels, uint8_t* out, size_t width, size_t plane) {
    if (channels == 4) {
        SplitPlanes(in, out, out + plane, out + 2 * plane, out + 3 * plane, width);
    } else {
        SplitPlanes(in, out, out + plane, out + 2 * plane, width);
    }
    for (int c = 0; c < channels; c++) {
        uint8_t* p = out + (size_t)c * plane;
        std::memset(p + width, p[width - 1], plane - width);
    }
}

int ChannelsOf(ImageMode mode) { return mode == ImageMode::RGBA ? 4 : mode == ImageMode::RGB ? 3 : 1; }

// Room the module's row layout needs for one canonical row of the image.
size_t NeededRowBytes(const ImageInfo& info, const HostParamBlock& b) {
    if (info.mode == ImageMode::RGB || info.mode == ImageMode::RGBA) {
        if (b.planeStride < info.width) return SIZE_MAX;
        return (size_t)b.planeStride * (size_t)(ChannelsOf(info.mode) - 1) + (size_t)info.width;
    }
    return RowBytes(info);
}

Status FromSaveCode(int16_t code) {
    Status s = FromCode(code);
    if (code == kErrBadParams) s.message = "the module refused the image or the order of the save steps";
    return s;
}

class SaveRun {
public:
    SaveRun(Session& session, ImageSource& source) : session_(session), source_(source) {}

    // Records the first failure; later ones are consequences.
    void Note(Status s) {
        if (first_.ok() && !s.ok()) first_ = std::move(s);
    }
    void NoteCode(int16_t code) { Note(FromSaveCode(code)); }
    const Status& status() const { return first_; }

    // One step without rows (options).
    void Step(int16_t prepare, int16_t start, int16_t finish) {
        NoteCode(session_.Call(prepare));
        if (first_.ok()) NoteCode(session_.Call(start));
        NoteCode(session_.Call(finish));
    }

    // One pass over the image: the module names each chunk at the end of a
    // start or continue call; the rows are handed over before the next
    // continue call. The finish selector always runs, releasing buffers.
    void Pass(int16_t prepare, int16_t start, int16_t next, int16_t finish, const IndexedSavePlan& plan) {
        HostParamBlock& b = session_.block();
        const ImageInfo& info = source_.Info();
        NoteCode(session_.Call(prepare));
        if (first_.ok()) NoteCode(session_.Call(start));
        if (first_.ok() && b.pixelData != nullptr) {
            RowFixer fix = MakeFixer(info, b, plan);
            if ((size_t)b.rowStride < NeededRowBytes(info, b)) {
                Note(Status::Fail("the module asked for rows shorter than the image's"));
            }
            size_t canonical = RowBytes(info);
            int fed = 0;
            while (first_.ok() && b.pixelData != nullptr) {
                const PixelArea area = b.pixelArea;
                int count = area.bottom - area.top;
                if (area.top != fed || count <= 0 || area.bottom > info.height) {
                    Note(Status::Fail("the module asked for rows out of order"));
                    break;
                }
                size_t stride = (size_t)b.rowStride;
                Status read;
                size_t from = canonical;  // the stride of rows the source lends
                if (info.mode == ImageMode::RGB || info.mode == ImageMode::RGBA) {
                    // Split into planes from where the source keeps the
                    // rows, or else from a chunk of our own, which grows at
                    // most once: the first chunk is the largest.
                    const uint8_t* rows = source_.RowsInPlace(count, &from);
                    if (rows == nullptr) {
                        if (chunk_.size() < (size_t)count * canonical) chunk_.resize((size_t)count * canonical);
                        read = source_.ReadRows(chunk_.data(), canonical, count);
                        rows = chunk_.data();
                        from = canonical;
                    }
                    for (int k = 0; read.ok() && k < count; k++) {
                        SplitRow(rows + (size_t)k * from, ChannelsOf(info.mode), b.pixelData + (size_t)k * stride,
                                 (size_t)info.width, (size_t)b.planeStride);
                    }
                } else if (const uint8_t* lent =
                               info.mode == ImageMode::Indexed ? source_.RowsInPlace(count, &from) : nullptr) {
                    // Indices lent in place become module pixels on their
                    // way into the module's row buffer.
                    for (int k = 0; k < count; k++) {
                        uint8_t* row = b.pixelData + (size_t)k * stride;
                        ToModulePixels(plan, lent + (size_t)k * from, row, (size_t)info.width);
                        PadRow(row, (size_t)info.width, stride);
                    }
                } else {
                    // The other layouts start with the canonical bytes: the
                    // rows are read straight into the module's row buffer.
                    read = source_.ReadRows(b.pixelData, stride, count);
                    for (int k = 0; read.ok() && k < count; k++) fix(b.pixelData + (size_t)k * stride);
                }
                if (!read.ok()) {
                    Note(read);
                    break;
                }
                fed += count;
                NoteCode(session_.Call(next));
            }
        }
        NoteCode(session_.Call(finish));
    }

private:
    Session& session_;
    ImageSource& source_;
    Status first_;
    std::vector<uint8_t> chunk_;
};

}  // namespace

Status SavePcx(Session& session, ImageSource& source, int16_t fileRef, int64_t* fileSize,
               const std::function<void(int64_t bytes)>& sizeKnown) {
    const ImageInfo& info = source.Info();
    if (info.width <= 0 || info.height <= 0) {
        return Status::Fail("the image has no pixels (" + std::to_string(info.width) + " x " +
                                std::to_string(info.height) + ")",
                            kErrBadParams);
    }
    if (info.width > kMaxSide || info.height > kMaxSide) {
        return Status::Fail("the image is " + std::to_string(info.width) + " x " + std::to_string(info.height) +
                                " pixels; a PCX file holds at most 32767 in each direction",
                            kErrTooLarge);
    }

    HostParamBlock& b = session.block();
    b.fileRef = fileRef;
    // Alpha goes to the module as a fourth plane of an RGB image.
    b.colorMode = info.mode == ImageMode::RGBA ? (int16_t)kModeRGB : (int16_t)info.mode;
    b.imageRows = (int16_t)info.height;
    b.imageColumns = (int16_t)info.width;
    b.channelCount = (int16_t)ChannelsOf(info.mode);
    b.channelDepth = info.mode == ImageMode::Bitmap ? 1 : 8;
    b.resolutionH = FixedFromDpi(info.dpiX);
    b.resolutionV = FixedFromDpi(info.dpiY > 0 ? info.dpiY : info.dpiX);
    std::memset(b.redTable, 0, sizeof b.redTable);
    std::memset(b.greenTable, 0, sizeof b.greenTable);
    std::memset(b.blueTable, 0, sizeof b.blueTable);
    b.minFileBytes = 0;
    b.maxFileBytes = 0;

    IndexedSavePlan plan;
    if (info.mode == ImageMode::Indexed) {
        if (Status s = PlanIndexedSave(source, &plan); !s.ok()) return s;
        SetIndexedTables(b, plan);
    }
    if (info.mode == ImageMode::Bitmap) SetBitmapTables(b);

    SaveRun run(session, source);
    run.Step(kSelectorOptionsPrepare, kSelectorOptionsStart, kSelectorOptionsFinish);
    if (run.status().ok()) {
        run.Note(source.Rewind());
        if (run.status().ok()) {
            run.Pass(kSelectorEstimatePrepare, kSelectorEstimateStart, kSelectorEstimateContinue,
                     kSelectorEstimateFinish, plan);
        }
    }
    int32_t estimate = b.minFileBytes;
    if (run.status().ok() && (estimate <= 0 || b.maxFileBytes != estimate)) {
        run.Note(Status::Fail("the module reported no exact file size"));
    }
    if (run.status().ok() && sizeKnown) sizeKnown(estimate);
    if (run.status().ok()) {
        run.Note(source.Rewind());
        if (run.status().ok()) {
            run.Pass(kSelectorWritePrepare, kSelectorWriteStart, kSelectorWriteContinue, kSelectorWriteFinish,
                     plan);
        }
    }
    if (!run.status().ok()) return run.status();

    int32_t written = 0;
    if (OSErr err = GetEOF(fileRef, &written)) return FromCode(err);
    if (written != estimate) {
        return Status::Fail("the file written has " + std::to_string(written) + " bytes, but the estimate said " +
                            std::to_string(estimate));
    }
    if (fileSize) *fileSize = written;
    return Status::Ok();
}

}  // namespace hostkit
