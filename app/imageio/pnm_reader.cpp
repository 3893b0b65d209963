// Netpbm reader: PBM, PGM and PPM (P1 to P6) and PAM (P7). Samples of any
// maxval are scaled to 0..255; two-byte samples (maxval above 255) are
// big-endian. PAM images with an alpha channel (GRAYSCALE_ALPHA,
// RGB_ALPHA, BLACKANDWHITE_ALPHA) are read as RGB with alpha, as PNG's are.
// Binary data are read in large blocks, straight into the caller's rows
// when the samples need no scaling. The data of large binary images are
// read ahead on a second thread, so that the kernel's copy of the next
// block overlaps the work on this one (a save reads them once per pass).
#include "imageio.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <vector>

namespace imageio {
namespace {

using hostkit::ImageInfo;
using hostkit::ImageMode;
using hostkit::Status;

constexpr size_t kBufferBytes = size_t{1} << 20;
// Requests at least this large skip the buffer and go to fread directly.
constexpr size_t kDirectBytes = size_t{16} << 10;
// Images with more data than this are read ahead, in blocks of
// kBlockBytes, kBlocks of them at a time (the one being used and those
// read after it): together no more memory than the buffer they replace.
constexpr uint64_t kReadAheadBytes = uint64_t{2} << 20;
constexpr size_t kBlockBytes = size_t{256} << 10;
constexpr int kBlocks = 4;

// Reads the next bytes of a stream, up to a total, into a ring of blocks on
// a thread of its own, while the caller uses the blocks read before. The
// stream is the thread's alone until the reader is destroyed.
class BackgroundReader {
public:
    BackgroundReader(std::FILE* in, uint64_t total, size_t blockBytes, int blocks)
        : in_(in), left_(total), blockBytes_(blockBytes), sizes_((size_t)blocks) {
        for (int k = 0; k < blocks; ++k) blocks_.push_back(std::make_unique<uint8_t[]>(blockBytes));
        thread_ = std::thread([this] { Run(); });
    }

    ~BackgroundReader() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        freed_.notify_one();
        thread_.join();
    }

    // The next block, handing back the one given before: its bytes, *n of
    // them, a whole block but for the last one. Null once the total is
    // read, the stream has ended or a read has failed.
    const uint8_t* Next(size_t* n) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (released_ < next_) {
            released_ = next_;
            freed_.notify_one();
        }
        filled_.wait(lock, [this] { return filledCount_ > next_ || ended_; });
        if (filledCount_ <= next_) {
            *n = 0;
            return nullptr;
        }
        size_t slot = (size_t)(next_++ % blocks_.size());
        *n = sizes_[slot];
        return blocks_[slot].get();
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (uint64_t k = 0;; ++k) {
            // Block k goes where block k - blocks was, once that is handed back.
            freed_.wait(lock, [&] { return quit_ || k < released_ + blocks_.size(); });
            if (quit_) return;
            lock.unlock();
            size_t slot = (size_t)(k % blocks_.size());
            size_t want = (size_t)std::min<uint64_t>(left_, blockBytes_);
            size_t got = std::fread(blocks_[slot].get(), 1, want, in_);
            left_ -= got;
            lock.lock();
            sizes_[slot] = got;
            filledCount_ = k + 1;
            ended_ = got < want || left_ == 0;
            filled_.notify_one();
            if (ended_) return;
        }
    }

    std::FILE* in_;
    uint64_t left_;  // the thread's: bytes still to read
    const size_t blockBytes_;
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
    // Guarded by mutex_: each slot's byte count, the blocks filled and
    // handed back so far, whether the last has been filled.
    std::vector<size_t> sizes_;
    uint64_t filledCount_ = 0, released_ = 0;
    bool ended_ = false;
    bool quit_ = false;
    uint64_t next_ = 0;  // the caller's: the block Next gives next
    std::mutex mutex_;
    std::condition_variable filled_, freed_;
    std::thread thread_;
};

class PnmReader : public hostkit::ImageSource {
public:
    explicit PnmReader(std::FILE* in) : in_(in) {}
    ~PnmReader() override {
        ahead_.reset();
        std::fclose(in_);
    }

    Status Open(Warnings* warnings) {
        // The stream is the read-ahead thread's while it runs.
        ahead_.reset();
        block_ = nullptr;
        blockPos_ = blockEnd_ = 0;
        if (std::fseek(in_, 0, SEEK_SET) != 0) return Status::Fail("cannot go back to the start of the file");
        int p = std::fgetc(in_), kind = std::fgetc(in_);
        if (p != 'P' || kind < '1' || kind > '7') return Status::Fail("not a PNM or PAM file");
        kind_ = kind - '0';
        ascii_ = kind_ <= 3;
        long width = 0, height = 0, maxval = 1;
        channels_ = kind_ == 3 || kind_ == 6 ? 3 : 1;
        if (kind_ == 7) {
            Status s = ReadPamHeader(&width, &height, &maxval);
            if (!s.ok()) return s;
        } else {
            if (!ReadNumber(&width) || !ReadNumber(&height) || (kind_ != 1 && kind_ != 4 && !ReadNumber(&maxval)))
                return Status::Fail("damaged PNM header");
            // Exactly one whitespace byte separates a binary header from the data.
            if (!ascii_ && !std::isspace(std::fgetc(in_))) return Status::Fail("damaged PNM header");
        }
        if (width <= 0 || height <= 0 || width > 0x7fffffff / 4 || height > 0x7fffffff)
            return Status::Fail("the PNM header gives an impossible size");
        if (maxval <= 0 || maxval > 65535) return Status::Fail("the PNM header gives an impossible maximum value");
        maxval_ = (int)maxval;
        info_ = ImageInfo{};
        info_.width = (int32_t)width;
        info_.height = (int32_t)height;
        if (kind_ == 7) {
            // Grey or black-and-white with alpha has two channels, colour
            // with alpha four; either is read as RGB with alpha.
            bool alpha = channels_ == 2 || channels_ == 4;
            pamBitmap_ = maxval_ == 1 && channels_ == 1;
            info_.mode = alpha ? ImageMode::RGBA : pamBitmap_ ? ImageMode::Bitmap : channels_ == 1 ? ImageMode::Gray : ImageMode::RGB;
        } else {
            pamBitmap_ = false;
            info_.mode = (kind_ == 1 || kind_ == 4)   ? ImageMode::Bitmap
                         : (kind_ == 2 || kind_ == 5) ? ImageMode::Gray
                                                      : ImageMode::RGB;
        }
        kept_ = info_.mode == ImageMode::RGBA ? 4 : info_.mode == ImageMode::RGB ? 3 : 1;
        // Which of the file's samples each canonical one comes from: grey
        // repeated into red, green and blue.
        static constexpr int kGrayAlpha[4] = {0, 0, 0, 1}, kInOrder[4] = {0, 1, 2, 3};
        fromChannel_ = channels_ == 2 ? kGrayAlpha : kInOrder;
        info_.grayColors = info_.mode == ImageMode::RGBA && channels_ == 2;
        size_t sampleBytes = maxval_ > 255 ? 2 : 1;
        rowBytes_ = hostkit::RowBytes(info_);
        raw_.resize(kind_ == 4 ? rowBytes_ : (size_t)width * (size_t)channels_ * sampleBytes);
        // Whole rows copy as they are when no sample needs scaling or dropping.
        plain_ = kind_ == 4 || (!ascii_ && maxval_ == 255 && !pamBitmap_ && channels_ == kept_);
        for (int v = 0; v < 256; ++v) scale8_[v] = Scale(v);
        const uint64_t dataBytes = (uint64_t)raw_.size() * (uint64_t)height;
        // Read ahead from the first request on (a save rewinds before it
        // reads anything).
        readAhead_ = !ascii_ && dataBytes > kReadAheadBytes;
        if (!ascii_ && !readAhead_) UseBuffer();
        bufferPos_ = bufferEnd_ = 0;
        nextRow_ = 0;
        if (warnings && MoreImagesFollow(dataBytes))
            warnings->push_back("the file holds more than one image; only the first is converted");
        return Status::Ok();
    }

    const ImageInfo& Info() const override { return info_; }

    Status ReadRows(uint8_t* rows, size_t stride, int count) override {
        if (readAhead_ && !ahead_) StartReadAhead();
        if (plain_ && stride == rowBytes_ && count > 0 && count <= info_.height - nextRow_) {
            if (!ReadExact(rows, rowBytes_ * (size_t)count)) return Short();
            nextRow_ += count;
            return Status::Ok();
        }
        for (int k = 0; k < count; ++k) {
            if (nextRow_ >= info_.height) return Status::Fail("more rows asked for than the image has");
            Status s = ReadRow(rows + (size_t)k * stride);
            if (!s.ok()) return s;
            nextRow_++;
        }
        return Status::Ok();
    }

    Status Rewind() override { return Open(nullptr); }

private:
    static Status Short() { return Status::Fail("the PNM file ends before the image does"); }

    void UseBuffer() {
        const uint64_t dataBytes = (uint64_t)raw_.size() * (uint64_t)info_.height;
        buffer_.resize((size_t)std::max<uint64_t>(std::min<uint64_t>(dataBytes, kBufferBytes), 1));
    }

    // Starts the thread that reads the data ahead, from where the stream
    // is (the first row); without a thread to be had, the data are read on
    // this one.
    void StartReadAhead() {
        try {
            ahead_ = std::make_unique<BackgroundReader>(in_, (uint64_t)raw_.size() * (uint64_t)info_.height,
                                                        kBlockBytes, kBlocks);
        } catch (const std::system_error&) {
            readAhead_ = false;
            UseBuffer();
        }
    }

    // Moves on to the next block read ahead; false at the end of the data.
    bool NextBlock() {
        block_ = ahead_->Next(&blockEnd_);
        blockPos_ = 0;
        return block_ != nullptr;
    }

    // PAM's header: lines of a keyword and its value, up to ENDHDR. Sets
    // channels_ from DEPTH.
    Status ReadPamHeader(long* width, long* height, long* maxval) {
        long depth = 0;
        bool haveWidth = false, haveHeight = false, haveDepth = false, haveMaxval = false;
        std::string tupleType;
        char line[256];
        if (std::fgetc(in_) != '\n') return Status::Fail("damaged PAM header");
        for (;;) {
            if (!std::fgets(line, sizeof line, in_)) return Status::Fail("damaged PAM header: no ENDHDR line");
            char key[32] = "";
            char value[200] = "";
            if (line[0] == '#' || std::sscanf(line, "%31s %199[^\n]", key, value) < 1) continue;
            std::string k = key;
            if (k == "ENDHDR") break;
            long n = std::strtol(value, nullptr, 10);
            if (k == "WIDTH") *width = n, haveWidth = true;
            else if (k == "HEIGHT") *height = n, haveHeight = true;
            else if (k == "DEPTH") depth = n, haveDepth = true;
            else if (k == "MAXVAL") *maxval = n, haveMaxval = true;
            else if (k == "TUPLTYPE") AppendWord(tupleType, value);
            else return Status::Fail("damaged PAM header: unknown line " + k);
        }
        if (!haveWidth || !haveHeight || !haveDepth || !haveMaxval)
            return Status::Fail("damaged PAM header: WIDTH, HEIGHT, DEPTH and MAXVAL are all needed");
        if (depth < 1 || depth > 4) {
            std::string why = "PAM images of ";
            why += std::to_string(depth);
            why += " channels (";
            why += tupleType.empty() ? "no tuple type" : tupleType;
            why += ") are not pictures pcx reads";
            return Status::Fail(why);
        }
        channels_ = (int)depth;
        return Status::Ok();
    }

    // Appends word to a space-separated list. (Built up in place: GCC 12
    // misreads `"literal" + std::string` here as overlapping copies and
    // warns under -Wrestrict.)
    static void AppendWord(std::string& list, const char* word) {
        if (!list.empty()) list += ' ';
        list += word;
    }

    // Whether more than whitespace follows the first image's data, and it
    // starts like another image (netpbm tools write such streams). The
    // data of an ASCII image are read through to find their end.
    bool MoreImagesFollow(uint64_t dataBytes) {
        long start = std::ftell(in_);
        struct stat st;
        if (start < 0 || fstat(fileno(in_), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        bool past = false;
        if (ascii_) past = SkipAsciiSamples();
        else if ((uint64_t)st.st_size > (uint64_t)start + dataBytes + 2)
            past = std::fseek(in_, (long)((uint64_t)start + dataBytes), SEEK_SET) == 0;
        bool more = false;
        if (past) {
            int c;
            do c = std::fgetc(in_); while (c != EOF && std::isspace(c));
            int kind = std::fgetc(in_);
            more = c == 'P' && kind >= '1' && kind <= '7';
        }
        std::fseek(in_, start, SEEK_SET);
        return more;
    }

    // Reads past an ASCII image's samples without keeping them: P1's bits
    // may run together, P2's and P3's numbers are separated. False when
    // the data end or hold something else first.
    bool SkipAsciiSamples() {
        uint64_t left = (uint64_t)info_.width * (uint64_t)info_.height * (uint64_t)(kind_ == 1 ? 1 : channels_);
        int c = std::getc(in_);
        while (left > 0 && c != EOF) {
            if (c == '#') {
                while (c != '\n' && c != EOF) c = std::getc(in_);
            } else if (std::isspace(c)) {
                c = std::getc(in_);
            } else if (!std::isdigit(c)) {
                return false;
            } else {
                c = std::getc(in_);
                if (kind_ != 1)
                    while (c != EOF && std::isdigit(c)) c = std::getc(in_);
                left--;
            }
        }
        if (c != EOF) std::ungetc(c, in_);
        return left == 0;
    }

    // A header number after whitespace and # comments.
    bool ReadNumber(long* value) {
        int c = std::fgetc(in_);
        for (;;) {
            if (c == '#') {
                while (c != '\n' && c != EOF) c = std::fgetc(in_);
            } else if (c != EOF && std::isspace(c)) {
                c = std::fgetc(in_);
            } else {
                break;
            }
        }
        if (c == EOF || !std::isdigit(c)) return false;
        long v = 0;
        while (c != EOF && std::isdigit(c)) {
            if (v < 100000000) v = v * 10 + (c - '0');
            c = std::fgetc(in_);
        }
        // The byte after a number is whitespace; a binary header needs it
        // to be consumed only once, so put it back for Open to take.
        if (c != EOF) std::ungetc(c, in_);
        *value = v;
        return true;
    }

    uint8_t Scale(long v) const {
        if (v > maxval_) v = maxval_;
        if (maxval_ == 255) return (uint8_t)v;
        return (uint8_t)((v * 255 + maxval_ / 2) / maxval_);
    }

    // n bytes of binary data: from the blocks read ahead, or else what the
    // buffer holds, then either straight from the file (large requests) or
    // through a refilled buffer.
    bool ReadExact(uint8_t* out, size_t n) {
        if (ahead_) {
            while (n > 0) {
                if (blockPos_ == blockEnd_ && !NextBlock()) return false;
                size_t take = std::min(n, blockEnd_ - blockPos_);
                std::memcpy(out, block_ + blockPos_, take);
                blockPos_ += take;
                out += take;
                n -= take;
            }
            return true;
        }
        size_t have = std::min(n, bufferEnd_ - bufferPos_);
        std::memcpy(out, buffer_.data() + bufferPos_, have);
        bufferPos_ += have;
        out += have;
        n -= have;
        if (n == 0) return true;
        if (n >= kDirectBytes) return std::fread(out, 1, n, in_) == n;
        bufferEnd_ = std::fread(buffer_.data(), 1, buffer_.size(), in_);
        bufferPos_ = std::min(n, bufferEnd_);
        std::memcpy(out, buffer_.data(), bufferPos_);
        return bufferPos_ == n;
    }

    Status ReadRow(uint8_t* out) {
        const size_t width = (size_t)info_.width;
        if (plain_) {
            if (!ReadExact(out, rowBytes_)) return Short();
            return Status::Ok();
        }
        if (kind_ == 1) {
            // ASCII bits: 1 = black, digits may run together.
            std::fill(out, out + hostkit::RowBytes(info_), 0);
            for (size_t x = 0; x < width; ++x) {
                int c;
                do c = SkipCommentsGet(); while (c != EOF && std::isspace(c));
                if (c != '0' && c != '1') return c == EOF ? Short() : Status::Fail("damaged PBM data");
                if (c == '1') out[x / 8] |= (uint8_t)(0x80 >> (x % 8));
            }
            return Status::Ok();
        }
        size_t samples = width * (size_t)kept_;
        if (ascii_) {
            for (size_t i = 0; i < samples; ++i) {
                long v;
                if (!ReadNumber(&v)) return std::feof(in_) ? Short() : Status::Fail("damaged PNM data");
                out[i] = Scale(v);
            }
            return Status::Ok();
        }
        if (maxval_ <= 255 && channels_ == kept_ && !pamBitmap_) {
            if (!ReadExact(out, samples)) return Short();
            for (size_t i = 0; i < samples; ++i) out[i] = scale8_[out[i]];
            return Status::Ok();
        }
        if (!ReadExact(raw_.data(), raw_.size())) return Short();
        auto sample = [&](size_t i) -> unsigned {
            return maxval_ > 255 ? (unsigned)raw_[2 * i] << 8 | raw_[2 * i + 1] : raw_[i];
        };
        if (pamBitmap_) {
            // PAM's BLACKANDWHITE has 0 = black, as PBM has 1.
            std::fill(out, out + rowBytes_, 0);
            for (size_t x = 0; x < width; ++x)
                if (sample(x * (size_t)channels_) == 0) out[x / 8] |= (uint8_t)(0x80 >> (x % 8));
            return Status::Ok();
        }
        for (size_t x = 0; x < width; ++x)
            for (int c = 0; c < kept_; ++c)
                out[x * (size_t)kept_ + (size_t)c] = Scale((long)sample(x * (size_t)channels_ + (size_t)fromChannel_[c]));
        return Status::Ok();
    }

    int SkipCommentsGet() {
        int c = std::fgetc(in_);
        if (c == '#')
            while (c != '\n' && c != EOF) c = std::fgetc(in_);
        return c;
    }

    std::FILE* in_;
    ImageInfo info_;
    int kind_ = 0;
    bool ascii_ = false;
    int channels_ = 1;  // samples per pixel in the file
    int kept_ = 1;      // samples per pixel in a canonical row
    const int* fromChannel_ = nullptr;  // kept_ entries: the file's sample for each
    bool pamBitmap_ = false;
    int maxval_ = 255;
    bool plain_ = false;
    size_t rowBytes_ = 0;
    uint8_t scale8_[256] = {};
    std::vector<uint8_t> raw_;
    std::vector<uint8_t> buffer_;
    size_t bufferPos_ = 0, bufferEnd_ = 0;
    int nextRow_ = 0;
    bool readAhead_ = false;  // the data are (to be) read ahead, not through buffer_
    std::unique_ptr<BackgroundReader> ahead_;
    const uint8_t* block_ = nullptr;  // the block read ahead in use
    size_t blockPos_ = 0, blockEnd_ = 0;
};

}  // namespace

std::unique_ptr<hostkit::ImageSource> NewPnmReader(std::FILE* in, hostkit::Status* status, Warnings* warnings) {
    auto reader = std::make_unique<PnmReader>(in);
    *status = reader->Open(warnings);
    if (!status->ok()) return nullptr;
    return reader;
}

}  // namespace imageio
