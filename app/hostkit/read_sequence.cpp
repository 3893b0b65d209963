// Opening a PCX file: the host's side of selectors 1 to 4. Each chunk the
// module delivers is turned into the canonical row layout of image.h and
// handed to the sink before the next chunk is asked for, so memory stays
// bounded by one chunk.
#include "sequences.h"

#include "file_kind.h"
#include "palette_order.h"
#include "pcx_host.h"
#include "row_planes.h"

#include <cstring>
#include <vector>

namespace hostkit {
namespace {

// What the host learns of the file with the module's own classifier: the
// colours an indexed image uses (the module fills slots 0 to N - 1 and does
// not say N), and why the module refuses the file. A file the host cannot
// read here has its failure told by the module.
PcxKind ClassifyForHost(int16_t fileRef) {
    FileHeader header;
    PcxTail tail;
    PcxKind kind;
    if (ClassifyOpenFile(fileRef, &header, &tail, &kind) != 0) kind = PcxKind{};
    return kind;
}

// The module says only that it cannot read the file; the classifier says why.
Status ReadStartFailure(int16_t code, const PcxKind& kind) {
    Status s = FromCode(code);
    if (code == kErrCannotRead && kind.refusal != kRefusalNone) s.message = PcxRefusalWords(kind.refusal);
    return s;
}

double DotsPerInch(int32_t fixed) { return (double)fixed / 65536.0; }

// One module row (W bytes per plane) into one canonical row; indexed pixels
// keep the module's order when the sink takes them so (fileIndices false).
void ConvertRow(const HostParamBlock& block, const ImageInfo& info, bool fileIndices, const uint8_t* in,
                uint8_t* out) {
    size_t width = (size_t)info.width;
    switch (info.mode) {
        case ImageMode::Bitmap: {
            size_t bytes = (width + 7) / 8;
            std::memcpy(out, in, bytes);
            // Bits beyond the width are whatever the file had: clear them.
            if (width % 8) out[bytes - 1] &= (uint8_t)(0xFF00u >> (width % 8));
            break;
        }
        case ImageMode::Gray:
            std::memcpy(out, in, width);
            break;
        case ImageMode::Indexed:
            std::memcpy(out, in, width);
            if (fileIndices) ToFileIndices(out, width, info.paletteSize);
            break;
        case ImageMode::RGB: {
            size_t plane = (size_t)block.planeStride;
            JoinPlanes(in, in + plane, in + 2 * plane, out, width);
            break;
        }
        case ImageMode::RGBA: {
            size_t plane = (size_t)block.planeStride;
            JoinPlanes(in, in + plane, in + 2 * plane, in + 3 * plane, out, width);
            break;
        }
    }
}

ImageInfo DescribeImage(const HostParamBlock& block, int paletteSize) {
    ImageInfo info;
    info.mode = static_cast<ImageMode>(block.colorMode);
    // Alpha comes as a fourth plane of an RGB image.
    if (block.colorMode == kModeRGB && block.channelCount == 4 && block.lastPlane == 3) info.mode = ImageMode::RGBA;
    info.width = block.imageColumns;
    info.height = block.imageRows;
    info.dpiX = DotsPerInch(block.resolutionH);
    info.dpiY = DotsPerInch(block.resolutionV);
    if (info.mode == ImageMode::Indexed) {
        info.paletteSize = paletteSize;
        info.palette = FileOrderPalette(block, paletteSize);
    }
    return info;
}

// Selectors 1 to 3; the caller runs the finish selector whatever happens.
Status RunRead(Session& session, int16_t fileRef, ImageSink& sink) {
    HostParamBlock& block = session.block();
    PcxKind kind = ClassifyForHost(fileRef);
    int paletteSize = kind.image.colorCount > 0 ? kind.image.colorCount : 256;
    block.fileRef = fileRef;

    if (int16_t code = session.Call(kSelectorReadPrepare)) return FromCode(code);
    if (int16_t code = session.Call(kSelectorReadStart)) return ReadStartFailure(code, kind);
    if (block.colorMode < kModeBitmap || block.colorMode > kModeRGB) {
        return Status::Fail("the module described an image of an unknown kind");
    }
    ImageInfo info = DescribeImage(block, paletteSize);
    if (Status s = sink.Begin(info); !s.ok()) return s;
    const bool fileIndices =
        info.mode == ImageMode::Indexed && !sink.TakesFlippedIndices(FileIndexFlip(paletteSize));

    size_t rowBytes = RowBytes(info);
    std::vector<uint8_t> chunk;
    int delivered = 0;
    for (;;) {
        if (int16_t code = session.Call(kSelectorReadContinue)) return FromCode(code);
        if (block.pixelData == nullptr) break;
        int count = block.pixelArea.bottom - block.pixelArea.top;
        if (block.pixelArea.top != delivered || count <= 0) {
            return Status::Fail("the module handed over rows out of order");
        }
        size_t stride = (size_t)block.rowStride;
        bool bytePerPixel = info.mode == ImageMode::Gray || info.mode == ImageMode::Indexed;
        if (bytePerPixel && stride == rowBytes) {
            // An even width: the module's rows are the canonical ones, once
            // indexed pixels are file indices again where the sink needs
            // them. The row buffer is the host's, and the module is done
            // with these rows.
            if (fileIndices) ToFileIndices(block.pixelData, (size_t)count * rowBytes, paletteSize);
            if (Status s = sink.WriteRows(block.pixelData, rowBytes, count); !s.ok()) return s;
            delivered += count;
            continue;
        }
        // Built where the sink keeps its rows if it has the room, else in a
        // chunk of our own (which grows at most once: the first chunk is
        // the largest).
        uint8_t* rows = sink.RowSpace(count);
        if (rows == nullptr) {
            if (chunk.size() < (size_t)count * rowBytes) chunk.resize((size_t)count * rowBytes);
            rows = chunk.data();
        }
        for (int k = 0; k < count; k++) {
            ConvertRow(block, info, fileIndices, block.pixelData + (size_t)k * stride, rows + (size_t)k * rowBytes);
        }
        if (Status s = sink.WriteRows(rows, rowBytes, count); !s.ok()) return s;
        delivered += count;
    }
    if (delivered != info.height) return Status::Fail("the module ended the image early");
    return sink.End();
}

}  // namespace

Status ReadPcx(Session& session, int16_t fileRef, ImageSink& sink, OperationNotes* notes) {
    size_t alertsBefore = session.alertsShown().size();
    Status status = RunRead(session, fileRef, sink);
    // Finish releases the buffers, after a failure too; a failure of its own
    // matters only when all else went well.
    int16_t finish = session.Call(kSelectorReadFinish);
    if (status.ok() && finish != 0) status = FromCode(finish);
    if (notes) {
        const std::vector<int16_t>& alerts = session.alertsShown();
        notes->shortFile = false;
        for (size_t i = alertsBefore; i < alerts.size(); i++) {
            if (alerts[i] == kShortFileAlertID) notes->shortFile = true;
        }
    }
    return status;
}

}  // namespace hostkit
