/*
 * Makes scratch files with no lasting name and words the messages for when that fails. The stream
 * opener picks the folder, gets a descriptor and wraps it for stdio. Both failure texts share one
 * formatter, and the write one reads errno, so ask for it before another call changes that.
 */
#include "temp_files.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace imageio {

std::string TemporaryDirectory() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

std::string DescribeTemporaryDirectory() {
    // Same test as in TemporaryDirectory, so the message names the folder really used.
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? "$TMPDIR (" + std::string(dir) + ")" : "the temporary folder /tmp ($TMPDIR is not set)";
}

int OpenUnnamedFile(const std::string& dir) {
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // Only a file system without unnamed files is worth a second try; a
    // missing or full folder fails the same way again.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
    std::string templ = dir + "/.pcx-tmp.XXXXXX";
    // mkostemp fills in the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.data());
    return fd;
}

std::string TemporaryFileFailure(const std::string& doing, int err) {
    return doing + " in " + DescribeTemporaryDirectory() + ": " + std::strerror(err);
}

std::FILE* OpenTemporaryStream(std::string* why) {
    int fd = OpenUnnamedFile(TemporaryDirectory());
    std::FILE* stream = fd >= 0 ? fdopen(fd, "w+b") : nullptr;
    if (stream == nullptr) {
        // Saved first, as close may overwrite errno.
        int err = errno;
        if (fd >= 0) close(fd);
        *why = TemporaryFileFailure("cannot make a temporary file", err);
    }
    return stream;
}

std::string TemporaryWriteFailure() {
    return TemporaryFileFailure("cannot write a temporary file", errno ? errno : ENOSPC);
}

// Descriptor 7 gives /proc/self/fd/7, which resolves in whichever process opens it, while that
// descriptor is open there.
std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace imageio
