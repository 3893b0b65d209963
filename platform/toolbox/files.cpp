// File Manager over POSIX descriptors, plus files held in memory for tests,
// fuzzing and benchmarks. A reference number names an open file and its
// current position.
#include "faults.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tb {
namespace {

enum { paramErr = -50 };

struct OpenFileEntry {
    int fd = -1;                  // -1: a memory file
    std::vector<uint8_t> bytes;   // contents of a memory file
    bool writable = false;
    int64_t position = 0;
    int64_t sizeLimit = -1;
    std::mutex lock;              // one transfer at a time per file
};

struct FileTable {
    std::mutex lock;
    std::map<int16_t, std::shared_ptr<OpenFileEntry>> files;
    int16_t next = 1;
};

FileTable& Table() {
    static FileTable table;
    return table;
}

int16_t Register(std::shared_ptr<OpenFileEntry> entry) {
    FileTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    for (int tries = 0; tries < 32767; tries++) {
        int16_t ref = t.next;
        t.next = (int16_t)(t.next == 32767 ? 1 : t.next + 1);
        if (!t.files.count(ref)) {
            t.files[ref] = std::move(entry);
            return ref;
        }
    }
    return 0;
}

std::shared_ptr<OpenFileEntry> Find(int16_t ref) {
    FileTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.files.find(ref);
    return it == t.files.end() ? nullptr : it->second;
}

int64_t LengthOf(OpenFileEntry& f) {
    if (f.fd < 0) return (int64_t)f.bytes.size();
    struct stat st;
    if (fstat(f.fd, &st) != 0) return -1;
    return (int64_t)st.st_size;
}

OSErr ErrnoToOSErr(int e) {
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
    auto entry = std::make_shared<OpenFileEntry>();
    entry->fd = fd;
    entry->writable = mode != OpenMode::Read;
    int16_t ref = Register(entry);
    if (ref == 0) {
        ::close(fd);
        if (posixErrno) *posixErrno = EMFILE;
        if (err) *err = tmfoErr;
    } else if (err) {
        *err = noErr;
    }
    return ref;
}

int16_t OpenMemoryFile(const void* data, std::size_t size) {
    auto entry = std::make_shared<OpenFileEntry>();
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (size) entry->bytes.assign(p, p + size);
    return Register(entry);
}

int16_t CreateMemoryFile() {
    auto entry = std::make_shared<OpenFileEntry>();
    entry->writable = true;
    return Register(entry);
}

std::vector<uint8_t> MemoryFileContents(int16_t refNum) {
    auto f = Find(refNum);
    if (!f || f->fd >= 0) return {};
    std::lock_guard<std::mutex> guard(f->lock);
    return f->bytes;
}

void SetFileSizeLimit(int16_t refNum, int64_t limit) {
    if (auto f = Find(refNum)) {
        std::lock_guard<std::mutex> guard(f->lock);
        f->sizeLimit = limit;
    }
}

OSErr CloseFile(int16_t refNum) {
    std::shared_ptr<OpenFileEntry> f;
    {
        FileTable& t = Table();
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.files.find(refNum);
        if (it == t.files.end()) return rfNumErr;
        f = it->second;
        t.files.erase(it);
    }
    std::lock_guard<std::mutex> guard(f->lock);
    if (f->fd >= 0 && ::close(f->fd) != 0) return ioErr;
    f->fd = -1;
    return noErr;
}

int OpenFileCount() {
    FileTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    return (int)t.files.size();
}

namespace {

// What a transfer checks before it moves a byte: an injected fault, the
// reference number and the count. A refused transfer moves nothing.
OSErr BeginTransfer(Routine routine, int16_t refNum, int32_t* count, std::shared_ptr<OpenFileEntry>* file) {
    OSErr err = detail::CountCall(routine);
    if (err == noErr) {
        *file = Find(refNum);
        if (!*file) err = rfNumErr;
        else if (*count < 0) err = paramErr;
    }
    if (err != noErr) *count = 0;
    return err;
}

}  // namespace
}  // namespace tb

using tb::detail::CountCall;

extern "C" {

OSErr FSRead(int16_t refNum, int32_t* count, void* buffer) {
    std::shared_ptr<tb::OpenFileEntry> f;
    if (OSErr err = tb::BeginTransfer(tb::Routine::FSRead, refNum, count, &f)) return err;
    std::lock_guard<std::mutex> guard(f->lock);
    int64_t want = *count;
    int64_t got = 0;
    if (f->fd < 0) {
        int64_t avail = std::max<int64_t>(0, (int64_t)f->bytes.size() - f->position);
        got = std::min(want, avail);
        if (got > 0) std::memcpy(buffer, f->bytes.data() + f->position, (size_t)got);
    } else {
        uint8_t* out = static_cast<uint8_t*>(buffer);
        while (got < want) {
            ssize_t n = ::pread(f->fd, out + got, (size_t)(want - got), (off_t)(f->position + got));
            if (n < 0) {
                if (errno == EINTR) continue;
                f->position += got;
                *count = (int32_t)got;
                return ioErr;
            }
            if (n == 0) break;
            got += n;
        }
    }
    f->position += got;
    *count = (int32_t)got;
    return got < want ? eofErr : noErr;
}

OSErr FSWrite(int16_t refNum, int32_t* count, const void* buffer) {
    std::shared_ptr<tb::OpenFileEntry> f;
    if (OSErr err = tb::BeginTransfer(tb::Routine::FSWrite, refNum, count, &f)) return err;
    std::lock_guard<std::mutex> guard(f->lock);
    if (!f->writable) {
        *count = 0;
        return wrPermErr;
    }
    int64_t want = *count;
    OSErr err = noErr;
    if (f->sizeLimit >= 0 && f->position + want > f->sizeLimit) {
        want = std::max<int64_t>(0, f->sizeLimit - f->position);
        err = dskFulErr;
    }
    int64_t put = 0;
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    if (f->fd < 0) {
        if ((uint64_t)(f->position + want) > f->bytes.size()) f->bytes.resize((size_t)(f->position + want));
        if (want > 0) std::memcpy(f->bytes.data() + f->position, in, (size_t)want);
        put = want;
    } else {
        while (put < want) {
            ssize_t n = ::pwrite(f->fd, in + put, (size_t)(want - put), (off_t)(f->position + put));
            if (n < 0) {
                if (errno == EINTR) continue;
                err = tb::ErrnoToOSErr(errno);
                break;
            }
            put += n;
        }
    }
    f->position += put;
    *count = (int32_t)put;
    return err;
}

OSErr SetFPos(int16_t refNum, int16_t posMode, int32_t posOffset) {
    if (OSErr injected = CountCall(tb::Routine::SetFPos)) return injected;
    auto f = tb::Find(refNum);
    if (!f) return rfNumErr;
    std::lock_guard<std::mutex> guard(f->lock);
    int64_t length = tb::LengthOf(*f);
    if (length < 0) return ioErr;
    int64_t target;
    switch (posMode) {
        case fsAtMark: target = f->position; break;
        case fsFromStart: target = posOffset; break;
        case fsFromLEOF: target = length + posOffset; break;
        case fsFromMark: target = f->position + posOffset; break;
        default: return tb::paramErr;
    }
    if (target < 0) return posErr;
    if (target > length) return eofErr;
    f->position = target;
    return noErr;
}

OSErr GetEOF(int16_t refNum, int32_t* logicalEOF) {
    if (OSErr injected = CountCall(tb::Routine::GetEOF)) return injected;
    auto f = tb::Find(refNum);
    if (!f) return rfNumErr;
    std::lock_guard<std::mutex> guard(f->lock);
    int64_t length = tb::LengthOf(*f);
    if (length < 0) return ioErr;
    // The File Manager's lengths are 32-bit; larger files are not ours to open.
    if (length > INT32_MAX) return ioErr;
    *logicalEOF = (int32_t)length;
    return noErr;
}

}  // extern "C"
