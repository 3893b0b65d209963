/*
 * Gives an input a path that can be opened and read more than once. Open keeps the name of a
 * regular file, duplicates the descriptor of a redirected one, and passes the rest to Spool, which
 * copies into a memory file and switches to one on disk through MoveToTemporaryDirectory when that
 * grows too big. In the last two cases path_ leads through fd_, so it works only while the
 * InputFile lives.
 */
#include "input_file.h"

#include "interrupts.h"
#include "temp_files.h"
#include "toolbox_control.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace cli {
namespace {

using hostkit::Status;

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= (size_t)n;
    }
    return true;
}

// Moves what a memory file holds into a new unnamed file in $TMPDIR.
int MoveToTemporaryDirectory(int memory, size_t size) {
    int fd = imageio::OpenUnnamedFile(imageio::TemporaryDirectory());
    if (fd < 0) return -1;
    std::vector<char> buf(1 << 16);
    // pread leaves the memory file's own position alone, and the writes leave the new file's
    // position at its end, so Spool can go on appending.
    for (off_t at = 0; at < (off_t)size;) {
        ssize_t n = pread(memory, buf.data(), buf.size(), at);
        if (n <= 0 || !WriteAll(fd, buf.data(), (size_t)n)) {
            // close may change errno, which Spool reports, so the reason is saved first. A call
            // that returns 0 may set no errno; EIO then stands in.
            int saved = n < 0 ? errno : errno ? errno : EIO;
            close(fd);
            errno = saved;
            return -1;
        }
        at += n;
    }
    return fd;
}

// Reads `in` to its end into a file of our own: memory first, $TMPDIR once
// it outgrows the limit. The descriptor, or -1 with *status set.
int Spool(int in, const std::string& name, Status* status) {
    int fd = memfd_create("pcx-input", MFD_CLOEXEC);
    bool inMemory = fd >= 0;
    if (!inMemory) fd = imageio::OpenUnnamedFile(imageio::TemporaryDirectory());
    auto failSpool = [&](int err) {
        *status = Status::Fail(imageio::TemporaryFileFailure("cannot keep a copy of " + name, err));
        if (fd >= 0) close(fd);
        return -1;
    };
    if (fd < 0) return failSpool(errno);
    std::vector<char> buf(1 << 16);
    size_t total = 0;
    for (;;) {
        if (Interrupted()) {
            close(fd);
            *status = Status::Cancel();
            return -1;
        }
        ssize_t n = read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *status = Status::Fail(std::string("cannot read: ") + std::strerror(errno));
            close(fd);
            return -1;
        }
        if (n == 0) break;
        // total counts the bytes already written, not this chunk. With exactly 8388608 bytes held,
        // one more byte moves everything to disk, and the chunk itself is written there below.
        if (inMemory && total + (size_t)n > InputFile::kMemoryLimit) {
            int spilled = MoveToTemporaryDirectory(fd, total);
            if (spilled < 0) return failSpool(errno);
            close(fd);
            fd = spilled;
            inMemory = false;
        }
        if (!WriteAll(fd, buf.data(), (size_t)n)) return failSpool(errno ? errno : EIO);
        total += (size_t)n;
    }
    return fd;
}

}  // namespace

std::unique_ptr<InputFile> InputFile::Open(const std::string& path, Status* status) {
    const bool standardInput = path == "-";
    struct stat st {};
    if (standardInput ? fstat(STDIN_FILENO, &st) != 0 : stat(path.c_str(), &st) != 0) {
        *status = Status::Fail(errno == ENOENT ? "no such file" : std::string("cannot open: ") + std::strerror(errno));
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        *status = Status::Fail("is a folder, not an image file");
        return nullptr;
    }
    std::unique_ptr<InputFile> input(new InputFile());
    // The file is not opened here, so one without read permission fails later, when path() is
    // opened.
    if (S_ISREG(st.st_mode) && !standardInput) {
        input->path_ = path;
        return input;
    }
    // Only redirected standard input gets here. Duplicating to 3 or above keeps clear of the
    // standard descriptors and lets the destructor close the copy while standard input stays open.
    if (S_ISREG(st.st_mode)) {
        // `< file`: the file itself, through the descriptor.
        input->fd_ = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    } else {
        int in = standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            *status = Status::Fail(std::string("cannot open: ") + std::strerror(errno));
            return nullptr;
        }
        input->fd_ = Spool(in, standardInput ? "the standard input" : "the input", status);
        if (!standardInput) close(in);
        // Spool has already set *status, and the check below would replace it with whatever errno
        // holds by now; that check is for a failed fcntl.
        if (input->fd_ < 0) return nullptr;
    }
    if (input->fd_ < 0) {
        *status = Status::Fail(std::string("cannot open: ") + std::strerror(errno));
        return nullptr;
    }
    input->path_ = imageio::DescriptorPath(input->fd_);
    return input;
}

InputFile::~InputFile() {
    // fd_ is -1 for a file used by its own name. Otherwise closing also lets go of a spooled copy,
    // which has no name to keep it.
    if (fd_ >= 0) close(fd_);
}

Status InputFile::OpenPcx(int16_t* ref) const {
    OSErr err = 0;
    int posixErrno = 0;
    *ref = tb::OpenFile(path_, tb::OpenMode::Read, &err, &posixErrno);
    if (*ref > 0) return Status::Ok();
    // The system's own reason comes first; the File Manager code is described when there is none.
    return Status::Fail(std::string("cannot open: ") +
                        (posixErrno ? std::strerror(posixErrno) : hostkit::DescribeCode(err).c_str()));
}

}  // namespace cli
