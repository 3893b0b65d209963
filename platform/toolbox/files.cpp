// File Manager over POSIX descriptors, plus files held in memory for tests,
// fuzzing and benchmarks. A reference number names an open file, the part
// of it the reference shows (the whole file, or a window onto part of it),
// and a current position.
//
// References live in a fixed table of slots, each with its own lock: the
// lookup of a reference takes no lock shared with other references, so
// documents on different threads never wait for each other here.
#include "faults.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tb {
namespace {

enum { paramErr = -50 };

// The bytes behind one or more references (a file and its windows).
struct Backing {
    int fd = -1;                  // -1: the bytes are in memory
    bool writable = false;
    std::mutex lock;              // the bytes of a memory file
    std::vector<uint8_t> bytes;

    ~Backing() {
        if (fd >= 0) ::close(fd);
    }
    int64_t Length() {
        if (fd < 0) {
            std::lock_guard<std::mutex> guard(lock);
            return (int64_t)bytes.size();
        }
        struct stat st;
        if (fstat(fd, &st) != 0) return -1;
        return (int64_t)st.st_size;
    }
};

// Reads of at most kShortRead bytes from a read-only file on disk are served
// from a read-ahead block of kReadAhead bytes: the header's fields and a
// trailing palette are read a byte or a word at a time.
constexpr int32_t kShortRead = 256;
constexpr int64_t kReadAhead = 4096;

struct Slot {
    std::mutex lock;              // the fields below, and one transfer at a time
    int16_t ref = 0;              // 0: free
    std::shared_ptr<Backing> backing;
    int64_t start = 0;            // where the reference's view starts in the file
    int64_t length = -1;          // its length; -1: to the end of the file
    int64_t position = 0;         // within the view
    int64_t sizeLimit = -1;       // within the view; -1: none
    std::unique_ptr<uint8_t[]> ahead;
    int64_t aheadAt = 0;          // file offset of ahead[0]
    int64_t aheadCount = 0;       // valid bytes in ahead

    // Bytes the view holds now.
    int64_t ViewLength() {
        int64_t fileLength = backing->Length();
        if (fileLength < 0) return -1;
        int64_t avail = std::max<int64_t>(0, fileLength - start);
        return length < 0 ? avail : std::min(avail, length);
    }
};

// Reference numbers are 1 to 32767; reference r lives in slot r % kSlots,
// so at most kSlots files are open at once.
constexpr int kSlots = 1024;
constexpr int kMaxRef = 32767;

Slot gSlots[kSlots];
std::atomic<int> gOpenCount{0};
std::atomic<int> gNextRef{1};

// The slot of ref, locked, or null (with nothing locked) when ref is not open.
Slot* LockSlot(int16_t ref, std::unique_lock<std::mutex>* guard) {
    if (ref <= 0) return nullptr;
    Slot& s = gSlots[ref % kSlots];
    std::unique_lock<std::mutex> g(s.lock);
    if (s.ref != ref) return nullptr;
    *guard = std::move(g);
    return &s;
}

// Takes a free slot for the view; returns its reference number, or 0 when
// every slot is taken. Numbers go round, so a closed number is not reused
// at once.
int16_t Register(std::shared_ptr<Backing> backing, int64_t start, int64_t length) {
    for (int tries = 0; tries <= kSlots; tries++) {
        int n = gNextRef.fetch_add(1, std::memory_order_relaxed);
        int16_t ref = (int16_t)((n - 1) % kMaxRef + 1);
        Slot& s = gSlots[ref % kSlots];
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.ref != 0) continue;
        s.ref = ref;
        s.backing = std::move(backing);
        s.start = start;
        s.length = length;
        s.position = 0;
        s.sizeLimit = -1;
        s.aheadCount = 0;
        gOpenCount.fetch_add(1, std::memory_order_relaxed);
        return ref;
    }
    return 0;
}

thread_local int tLastSystemError = 0;

OSErr ErrnoToOSErr(int e) {
    tLastSystemError = e;
    switch (e) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return dskFulErr;
        case EBADF:
        case EROFS:
        case EACCES:
        case EPERM: return wrPermErr;
        default: return ioErr;
    }
}

// Up to want bytes at file offset at into out; the count that arrived, or
// -1 with *err set on a read error.
int64_t ReadBacking(Backing& b, int64_t at, uint8_t* out, int64_t want, OSErr* err) {
    if (b.fd < 0) {
        std::lock_guard<std::mutex> guard(b.lock);
        int64_t got = std::clamp<int64_t>((int64_t)b.bytes.size() - at, 0, want);
        if (got > 0) std::memcpy(out, b.bytes.data() + at, (size_t)got);
        return got;
    }
    detail::CountSystemRead();
    int64_t got = 0;
    while (got < want) {
        ssize_t n = ::pread(b.fd, out + got, (size_t)(want - got), (off_t)(at + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            *err = ioErr;
            return got > 0 ? got : -1;
        }
        if (n == 0) break;
        got += n;
    }
    return got;
}

// A short read from the read-ahead block, refilled from `at` when it does
// not hold the bytes; the count that arrived, or -1 on a read error.
int64_t ReadAhead(Slot& s, int64_t at, uint8_t* out, int64_t want, int64_t viewEnd, OSErr* err) {
    if (at < s.aheadAt || at + want > s.aheadAt + s.aheadCount) {
        if (!s.ahead) s.ahead.reset(new uint8_t[kReadAhead]);
        int64_t fill = viewEnd < 0 ? kReadAhead : std::min(kReadAhead, viewEnd - at);
        s.aheadAt = at;
        s.aheadCount = 0;
        int64_t got = ReadBacking(*s.backing, at, s.ahead.get(), fill, err);
        if (got < 0) return -1;
        s.aheadCount = got;
    }
    int64_t got = std::clamp<int64_t>(s.aheadAt + s.aheadCount - at, 0, want);
    std::memcpy(out, s.ahead.get() + (at - s.aheadAt), (size_t)got);
    return got;
}

}  // namespace

int16_t OpenFile(const std::string& path, OpenMode mode, OSErr* err, int* posixErrno) {
    int flags = O_CLOEXEC;
    switch (mode) {
        case OpenMode::Read: flags |= O_RDONLY; break;
        case OpenMode::ReadWrite: flags |= O_RDWR; break;
        case OpenMode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    }
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        int e = errno;
        if (posixErrno) *posixErrno = e;
        if (err) *err = (e == ENOENT) ? (OSErr)fnfErr : ErrnoToOSErr(e);
        return 0;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        if (posixErrno) *posixErrno = EISDIR;
        if (err) *err = ioErr;
        return 0;
    }
    auto backing = std::make_shared<Backing>();
    backing->fd = fd;
    backing->writable = mode != OpenMode::Read;
    int16_t ref = Register(std::move(backing), 0, -1);  // closes fd on failure
    if (ref == 0) {
        if (posixErrno) *posixErrno = EMFILE;
        if (err) *err = tmfoErr;
    } else if (err) {
        *err = noErr;
    }
    return ref;
}

int16_t OpenMemoryFile(const void* data, std::size_t size) {
    auto backing = std::make_shared<Backing>();
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (size) backing->bytes.assign(p, p + size);
    return Register(std::move(backing), 0, -1);
}

int16_t CreateMemoryFile() {
    auto backing = std::make_shared<Backing>();
    backing->writable = true;
    return Register(std::move(backing), 0, -1);
}

int16_t OpenWindow(int16_t refNum, int64_t offset, int64_t length, OSErr* err) {
    std::shared_ptr<Backing> backing;
    int64_t start = 0;
    int64_t end = -1;  // in the file; -1: open-ended
    {
        std::unique_lock<std::mutex> guard;
        Slot* s = LockSlot(refNum, &guard);
        if (s == nullptr) {
            if (err) *err = rfNumErr;
            return 0;
        }
        if (offset < 0 || length < -1 || (s->length >= 0 && offset > s->length)) {
            if (err) *err = paramErr;
            return 0;
        }
        backing = s->backing;
        start = s->start + offset;
        if (s->length >= 0) end = s->start + s->length;
        if (length >= 0) end = end < 0 ? start + length : std::min(end, start + length);
    }
    int16_t ref = Register(std::move(backing), start, end < 0 ? -1 : end - start);
    if (err) *err = ref ? (OSErr)noErr : (OSErr)tmfoErr;
    return ref;
}

std::vector<uint8_t> MemoryFileContents(int16_t refNum) {
    std::unique_lock<std::mutex> guard;
    Slot* s = LockSlot(refNum, &guard);
    if (s == nullptr || s->backing->fd >= 0) return {};
    int64_t count = s->ViewLength();
    std::lock_guard<std::mutex> bytes(s->backing->lock);
    auto first = s->backing->bytes.begin() + (ptrdiff_t)std::min<int64_t>(s->start, (int64_t)s->backing->bytes.size());
    return std::vector<uint8_t>(first, first + (ptrdiff_t)count);
}

void EmptyMemoryFile(int16_t refNum) {
    std::unique_lock<std::mutex> guard;
    Slot* s = LockSlot(refNum, &guard);
    if (s == nullptr || s->backing->fd >= 0 || !s->backing->writable) return;
    std::lock_guard<std::mutex> bytes(s->backing->lock);
    s->backing->bytes.clear();
    s->position = 0;
}

void SetFileSizeLimit(int16_t refNum, int64_t limit) {
    std::unique_lock<std::mutex> guard;
    if (Slot* s = LockSlot(refNum, &guard)) s->sizeLimit = limit;
}

OSErr CloseFile(int16_t refNum) {
    std::shared_ptr<Backing> backing;
    {
        std::unique_lock<std::mutex> guard;
        Slot* s = LockSlot(refNum, &guard);
        if (s == nullptr) return rfNumErr;
        backing = std::move(s->backing);
        s->ref = 0;
        s->ahead.reset();
        s->aheadCount = 0;
        gOpenCount.fetch_sub(1, std::memory_order_relaxed);
    }
    // The last reference onto a file closes its descriptor and says how that
    // went; earlier ones leave it to the windows still open.
    if (backing.use_count() == 1 && backing->fd >= 0) {
        int fd = backing->fd;
        backing->fd = -1;
        if (::close(fd) != 0) return ioErr;
    }
    return noErr;
}

int LastSystemError() { return tLastSystemError; }

int OpenFileCount() { return gOpenCount.load(std::memory_order_relaxed); }

namespace {

// What a transfer checks before it moves a byte: an injected fault, the
// reference number and the count. A refused transfer moves nothing. On
// success the slot is returned locked.
OSErr BeginTransfer(Routine routine, int16_t refNum, int32_t* count, std::unique_lock<std::mutex>* guard,
                    Slot** slot) {
    OSErr err = detail::CountCall(routine);
    if (err == noErr) {
        *slot = LockSlot(refNum, guard);
        if (*slot == nullptr) err = rfNumErr;
        else if (*count < 0) err = paramErr;
    }
    if (err != noErr) *count = 0;
    return err;
}

}  // namespace
}  // namespace tb

using tb::detail::CountCall;

extern "C" {

// Fault injection and the call counts sit in front of the read-ahead: every
// call the module makes is counted and can be made to fail on its own,
// whether its bytes come from the file or from the read-ahead block.
OSErr FSRead(int16_t refNum, int32_t* count, void* buffer) {
    std::unique_lock<std::mutex> guard;
    tb::Slot* s = nullptr;
    if (OSErr err = tb::BeginTransfer(tb::Routine::FSRead, refNum, count, &guard, &s)) return err;
    const int64_t requested = *count;
    const int64_t at = s->start + s->position;
    const int64_t viewEnd = s->length < 0 ? -1 : s->start + s->length;
    int64_t want = viewEnd < 0 ? requested : std::clamp<int64_t>(viewEnd - at, 0, requested);
    OSErr err = noErr;
    int64_t got = 0;
    if (want > 0) {
        uint8_t* out = static_cast<uint8_t*>(buffer);
        bool shortRead = s->backing->fd >= 0 && !s->backing->writable && want <= tb::kShortRead;
        got = shortRead ? tb::ReadAhead(*s, at, out, want, viewEnd, &err)
                        : tb::ReadBacking(*s->backing, at, out, want, &err);
        if (got < 0) {
            *count = 0;
            return err;
        }
    }
    s->position += got;
    *count = (int32_t)got;
    if (err != noErr) return err;
    return got < requested ? eofErr : noErr;
}

OSErr FSWrite(int16_t refNum, int32_t* count, const void* buffer) {
    std::unique_lock<std::mutex> guard;
    tb::Slot* s = nullptr;
    if (OSErr err = tb::BeginTransfer(tb::Routine::FSWrite, refNum, count, &guard, &s)) return err;
    tb::Backing& b = *s->backing;
    if (!b.writable) {
        *count = 0;
        return wrPermErr;
    }
    int64_t want = *count;
    OSErr err = noErr;
    // A window of fixed length is full at its end, as a file at its limit.
    int64_t room = s->length;
    if (s->sizeLimit >= 0) room = room < 0 ? s->sizeLimit : std::min(room, s->sizeLimit);
    if (room >= 0 && s->position + want > room) {
        want = std::max<int64_t>(0, room - s->position);
        err = dskFulErr;
    }
    const int64_t at = s->start + s->position;
    int64_t put = 0;
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    if (b.fd < 0) {
        std::lock_guard<std::mutex> bytes(b.lock);
        // Bytes over the old ones are copied in place, the rest appended:
        // the storage grows geometrically and new bytes are written once.
        size_t over = (size_t)std::clamp<int64_t>((int64_t)b.bytes.size() - at, 0, want);
        if (at > (int64_t)b.bytes.size()) b.bytes.resize((size_t)at);
        if (over > 0) std::memcpy(b.bytes.data() + at, in, over);
        b.bytes.insert(b.bytes.end(), in + over, in + want);
        put = want;
    } else {
        while (put < want) {
            ssize_t n = ::pwrite(b.fd, in + put, (size_t)(want - put), (off_t)(at + put));
            if (n < 0) {
                if (errno == EINTR) continue;
                err = tb::ErrnoToOSErr(errno);
                break;
            }
            put += n;
        }
    }
    s->position += put;
    *count = (int32_t)put;
    return err;
}

OSErr SetFPos(int16_t refNum, int16_t posMode, int32_t posOffset) {
    if (OSErr injected = CountCall(tb::Routine::SetFPos)) return injected;
    std::unique_lock<std::mutex> guard;
    tb::Slot* s = tb::LockSlot(refNum, &guard);
    if (!s) return rfNumErr;
    int64_t length = s->ViewLength();
    if (length < 0) return ioErr;
    int64_t target;
    switch (posMode) {
        case fsAtMark: target = s->position; break;
        case fsFromStart: target = posOffset; break;
        case fsFromLEOF: target = length + posOffset; break;
        case fsFromMark: target = s->position + posOffset; break;
        default: return tb::paramErr;
    }
    if (target < 0) return posErr;
    if (target > length) return eofErr;
    s->position = target;
    return noErr;
}

OSErr GetEOF(int16_t refNum, int32_t* logicalEOF) {
    if (OSErr injected = CountCall(tb::Routine::GetEOF)) return injected;
    std::unique_lock<std::mutex> guard;
    tb::Slot* s = tb::LockSlot(refNum, &guard);
    if (!s) return rfNumErr;
    int64_t length = s->ViewLength();
    if (length < 0) return ioErr;
    // The File Manager's lengths are 32-bit; larger files are not ours to open.
    if (length > INT32_MAX) return ioErr;
    *logicalEOF = (int32_t)length;
    return noErr;
}

}  // extern "C"
