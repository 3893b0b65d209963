// Netpbm writer: binary PBM, PGM or PPM by the image's mode, or PAM.
//
// Output goes through a buffer of up to 1 MiB written with large fwrite
// calls: stdio's own buffer is a few KiB, which costs thousands of write
// calls on a large image. Images of several buffers are written by a
// second thread while the next buffer fills, so the kernel's copy of the
// data overlaps the decoding.
#include "imageio.h"
#include "palette_expand.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace imageio {
namespace {

using hostkit::ImageInfo;
using hostkit::ImageMode;
using hostkit::Status;

constexpr size_t kBufferBytes = size_t{1} << 20;

// Writes whole buffers to a stream on its own thread, one at a time: Submit
// takes the caller's filled buffer and gives back the one written before.
class BackgroundWriter {
public:
    BackgroundWriter(std::FILE* out, size_t bufferBytes) : out_(out), pending_(bufferBytes) {
        thread_ = std::thread([this] { Run(); });
    }
    ~BackgroundWriter() { Finish(); }

    // Swaps *buffer (holding n bytes) for an empty one of the same size;
    // false once a write has failed.
    bool Submit(std::vector<uint8_t>* buffer, size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [this] { return pendingBytes_ == 0; });
        if (failed_) return false;
        buffer->swap(pending_);
        pendingBytes_ = n;
        ready_.notify_one();
        return true;
    }

    // Waits for the last buffer and ends the thread; false if any write
    // failed.
    bool Finish() {
        if (thread_.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                quit_ = true;
            }
            ready_.notify_one();
            thread_.join();
        }
        return !failed_;
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ready_.wait(lock, [this] { return pendingBytes_ != 0 || quit_; });
            if (pendingBytes_ == 0) return;
            size_t n = pendingBytes_;
            lock.unlock();
            bool ok = failed_ || std::fwrite(pending_.data(), 1, n, out_) == n;
            lock.lock();
            failed_ = !ok;
            pendingBytes_ = 0;
            idle_.notify_one();
        }
    }

    std::FILE* out_;
    std::vector<uint8_t> pending_;
    size_t pendingBytes_ = 0;  // guarded by mutex_; nonzero while a buffer waits or is written
    bool quit_ = false;
    bool failed_ = false;
    std::mutex mutex_;
    std::condition_variable ready_, idle_;
    std::thread thread_;
};

// How a canonical row becomes a row of the file.
enum class RowForm {
    Same,           // as it is
    PaletteColors,  // indices expanded to RGB through the palette
    BitsToSamples,  // packed bits (1 = black) to one byte each (0 = black)
};

// The file's header, and the form its rows take, for an image.
int Header(bool pam, const ImageInfo& info, char* header, size_t size, RowForm* form) {
    const int w = info.width, h = info.height;
    *form = info.mode == ImageMode::Indexed ? RowForm::PaletteColors : RowForm::Same;
    if (!pam) {
        // PBM's 1 = black is the canonical bitmap row as it is.
        if (info.mode == ImageMode::Bitmap) return std::snprintf(header, size, "P4\n%d %d\n", w, h);
        return std::snprintf(header, size, "%s\n%d %d\n255\n", info.mode == ImageMode::Gray ? "P5" : "P6", w, h);
    }
    const char* type = "RGB";
    int depth = 3, maxval = 255;
    if (info.mode == ImageMode::Bitmap) {
        type = "BLACKANDWHITE";
        depth = maxval = 1;
        *form = RowForm::BitsToSamples;
    } else if (info.mode == ImageMode::Gray) {
        type = "GRAYSCALE";
        depth = 1;
    } else if (info.mode == ImageMode::RGBA) {
        type = "RGB_ALPHA";
        depth = 4;
    }
    return std::snprintf(header, size, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n", w, h,
                         depth, maxval, type);
}

class PnmWriter : public hostkit::ImageSink {
public:
    PnmWriter(std::FILE* out, bool pam) : out_(out), pam_(pam) {}

    Status Begin(const ImageInfo& info) override {
        info_ = info;
        if (info.width <= 0 || info.height <= 0) return Status::Fail("the image has no pixels");
        if (!pam_ && info.mode == ImageMode::RGBA) return Status::Fail("a PPM file holds no alpha channel");
        char header[160];
        int n = Header(pam_, info, header, sizeof header, &form_);
        if (n < 0 || (size_t)n >= sizeof header) return WriteFailed();
        outRowBytes_ = form_ == RowForm::PaletteColors   ? (size_t)info.width * 3
                       : form_ == RowForm::BitsToSamples ? (size_t)info.width
                                                         : hostkit::RowBytes(info);
        // No bigger than the whole file, so small images stay small; one
        // spare byte lets the palette expansion store four bytes at a time.
        size_t total = (size_t)n + outRowBytes_ * (size_t)info.height;
        buffer_.resize(std::max(std::min(total, kBufferBytes), outRowBytes_) + 1);
        used_ = 0;
        background_.reset();
        if (total > 2 * kBufferBytes) {
            try {
                background_ = std::make_unique<BackgroundWriter>(out_, buffer_.size());
            } catch (const std::system_error&) {
                // No thread to be had: the writes stay on this one.
            }
        }
        if (info.mode == ImageMode::Indexed) colors_.SetColors(info.palette.data(), 0);
        return Append(reinterpret_cast<const uint8_t*>(header), (size_t)n);
    }

    // Rows as the file has them go straight into the buffer: the room at
    // its end, after a flush if the rows do not fit.
    uint8_t* RowSpace(int count) override {
        const size_t need = outRowBytes_ * (size_t)std::max(count, 0);
        if (form_ != RowForm::Same || need == 0 || need > Capacity()) return nullptr;
        if (Capacity() - used_ < need && !Flush()) return nullptr;
        return buffer_.data() + used_;
    }

    Status WriteRows(const uint8_t* rows, size_t stride, int count) override {
        if (count <= 0) return Status::Ok();
        if (rows == buffer_.data() + used_ && form_ == RowForm::Same && stride == outRowBytes_) {
            // Built in place by the caller (RowSpace).
            used_ += outRowBytes_ * (size_t)count;
            return used_ == Capacity() && !Flush() ? WriteFailed() : Status::Ok();
        }
        if (form_ != RowForm::Same) {
            for (int k = 0; k < count; ++k) {
                if (Capacity() - used_ < outRowBytes_ && !Flush()) return WriteFailed();
                if (form_ == RowForm::PaletteColors)
                    colors_.Expand(rows + (size_t)k * stride, buffer_.data() + used_, (size_t)info_.width);
                else ExpandBits(rows + (size_t)k * stride, buffer_.data() + used_);
                used_ += outRowBytes_;
            }
            return Status::Ok();
        }
        if (stride == outRowBytes_) return Append(rows, outRowBytes_ * (size_t)count);
        for (int k = 0; k < count; ++k) {
            Status s = Append(rows + (size_t)k * stride, outRowBytes_);
            if (!s.ok()) return s;
        }
        return Status::Ok();
    }

    // The expansion looks every index up in its table of colours:
    // reordered, it takes the flipped ones.
    bool TakesFlippedIndices(uint8_t flip) override {
        if (form_ != RowForm::PaletteColors) return false;
        colors_.SetColors(info_.palette.data(), flip);
        return true;
    }

    Status End() override {
        bool ok = Flush();
        if (background_) ok = background_->Finish() && ok;
        if (!ok || std::fflush(out_) != 0 || std::ferror(out_)) return WriteFailed();
        return Status::Ok();
    }

private:
    static Status WriteFailed() { return Status::Fail("cannot write the PNM file (disk full or write error)"); }

    // The buffer less its spare byte.
    size_t Capacity() const { return buffer_.size() - 1; }

    bool Flush() {
        if (used_ == 0) return true;
        bool ok = background_ ? background_->Submit(&buffer_, used_)
                              : std::fwrite(buffer_.data(), 1, used_, out_) == used_;
        used_ = 0;
        return ok;
    }

    // Copies into the buffer; without a writer thread, a block at least as
    // large as the buffer goes to the file directly once the buffer is empty.
    Status Append(const uint8_t* data, size_t n) {
        while (n > 0) {
            if (used_ == 0 && n >= Capacity() && !background_) {
                if (std::fwrite(data, 1, n, out_) != n) return WriteFailed();
                return Status::Ok();
            }
            size_t take = std::min(n, Capacity() - used_);
            std::memcpy(buffer_.data() + used_, data, take);
            used_ += take;
            data += take;
            n -= take;
            if (used_ == Capacity() && !Flush()) return WriteFailed();
        }
        return Status::Ok();
    }

    // PAM's black-and-white samples: 0 = black, 1 = white.
    void ExpandBits(const uint8_t* in, uint8_t* out) const {
        for (int x = 0; x < info_.width; ++x) out[x] = (in[x / 8] & (0x80 >> (x % 8))) ? 0 : 1;
    }

    std::FILE* out_;
    bool pam_;
    ImageInfo info_;
    RowForm form_ = RowForm::Same;
    size_t outRowBytes_ = 0;
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
    // Declared after buffer_ so that it ends first, while nothing it
    // writes from has gone.
    std::unique_ptr<BackgroundWriter> background_;
    PaletteExpansion colors_;
};

}  // namespace

std::unique_ptr<hostkit::ImageSink> NewPnmWriter(std::FILE* out) { return std::make_unique<PnmWriter>(out, false); }

std::unique_ptr<hostkit::ImageSink> NewPamWriter(std::FILE* out) { return std::make_unique<PnmWriter>(out, true); }

}  // namespace imageio
