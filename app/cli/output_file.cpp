#include "output_file.h"

#include "interrupts.h"
#include "temp_files.h"
#include "toolbox_control.h"

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace cli {
namespace {

using hostkit::Status;

std::string Folder(const std::string& path) {
    std::string dir = std::filesystem::path(path).parent_path().string();
    return dir.empty() ? "." : dir;
}

// The file a chain of symbolic links ends at (which may not exist yet).
bool FollowLinks(std::string* path, int* error) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(path->c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::vector<char> target((size_t)st.st_size + 256);
        ssize_t n = readlink(path->c_str(), target.data(), target.size());
        if (n < 0) {
            *error = errno;
            return false;
        }
        std::string next(target.data(), (size_t)n);
        *path = next[0] == '/' ? next : Folder(*path) + "/" + next;
    }
    *error = ELOOP;
    return false;
}

// Whether the user may write the file. The superuser may write anything;
// a file no one may write is still refused, as rm and cp treat it.
bool MayWrite(const std::string& path, const struct stat& st) {
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return false;
    return geteuid() != 0 || (st.st_mode & 0222) != 0;
}

const char kReadOnly[] = "the file is read-only or not yours to write (use -f to replace it)";

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

mode_t NewFileMode() {
    static const mode_t mode = [] {
        mode_t mask = umask(0);
        umask(mask);
        return (mode_t)(0666 & ~mask);
    }();
    return mode;
}

std::string RandomSuffix() {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::string s(8, 'x');
    for (char& c : s) c = kChars[random() % (sizeof kChars - 1)];
    return s;
}

// A hidden name beside the destination, so that the rename stays on one
// file system.
std::string HiddenNameBeside(const std::string& destination) {
    std::filesystem::path dest(destination);
    // Built by appending: GCC 12 warns falsely (-Wrestrict) about
    // "." + std::string&&.
    std::string hidden = ".";
    hidden += dest.filename().string();
    hidden += ".";
    hidden += RandomSuffix();
    return (std::filesystem::path(Folder(destination)) / hidden).string();
}

// A stream connection to a listening local socket.
int ConnectSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Gives an unnamed file a name.
int LinkUnnamed(int fd, const std::string& name) {
    if (linkat(AT_FDCWD, imageio::DescriptorPath(fd).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno == EEXIST) return -1;
    // Without /proc; the superuser may link the descriptor itself.
    return linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
}

}  // namespace

std::unique_ptr<OutputFile> OutputFile::Create(const std::string& path, Replace replace, Status* status,
                                               std::vector<std::string>* notes, bool knownAbsent) {
    std::unique_ptr<OutputFile> out(new OutputFile());
    out->name_ = path == "-" ? "the standard output" : path;
    out->replace_ = replace;
    out->destination_ = path;
    if (!knownAbsent || path == "-") {
        switch (out->Examine(path, status, notes)) {
            case Plan::NewFile: break;
            case Plan::Direct: return out;
            case Plan::Stop: return nullptr;
        }
    }
    if (!out->OpenUnfinished(status)) return nullptr;
    return out;
}

OutputFile::Plan OutputFile::Examine(const std::string& path, Status* status, std::vector<std::string>* notes) {
    auto fail = [&](const std::string& why) {
        *status = Status::Fail("cannot write " + name_ + ": " + why);
        return Plan::Stop;
    };
    // One look at the name first: nearly every output is new, and a
    // look-up of a missing name waits while other files are being linked
    // into the folder.
    struct stat st {};
    const bool present = path != "-" && lstat(path.c_str(), &st) == 0;
    if (path != "-" && !present && errno != ENOENT) return fail(std::strerror(errno));
    struct stat standardOutput {}, followed {};
    bool haveStdout = fstat(STDOUT_FILENO, &standardOutput) == 0;
    // Standard output, by name or as /dev/stdout and the like (even when it
    // is a file: the shell that opened it keeps writing there).
    if (path == "-" ||
        (present && haveStdout && stat(path.c_str(), &followed) == 0 && SameFile(followed, standardOutput))) {
        if (!haveStdout) return fail(std::strerror(errno));
        fd_ = STDOUT_FILENO;
        ownsFd_ = false;
        direct_ = true;
        return Plan::Direct;
    }
    std::string target = path;
    int error = 0;
    if (present && S_ISLNK(st.st_mode) && !FollowLinks(&target, &error)) return fail(std::strerror(error));
    destination_ = target;
    if (target == path ? !present : lstat(target.c_str(), &st) != 0) {
        if (target != path && errno != ENOENT) return fail(std::strerror(errno));
        return Plan::NewFile;
    }
    if (S_ISDIR(st.st_mode)) return fail(std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode)) {
        // A device, FIFO or socket: the bytes go to it, no file is made.
        fd_ = S_ISSOCK(st.st_mode) ? ConnectSocket(target) : open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) return fail(std::strerror(errno));
        direct_ = true;
        return Plan::Direct;
    }
    if (replace_ == Replace::Never) {
        notes->push_back("not replaced: " + path + " exists (--no-clobber)");
        *status = Status::Ok();
        return Plan::Stop;
    }
    if (replace_ == Replace::IfWritable && !MayWrite(target, st)) return fail(kReadOnly);
    if (st.st_nlink > 1)
        notes->push_back(path + " has " + std::to_string(st.st_nlink - 1) +
                         " other name(s) (hard links), which keep the old contents");
    exists_ = true;
    existing_ = st;
    return Plan::NewFile;
}

bool OutputFile::OpenUnfinished(Status* status) {
    auto fail = [&] {
        *status = Status::Fail("cannot write " + name_ + ": " + std::strerror(errno));
        return false;
    };
    fd_ = open(Folder(destination_).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
        unnamed_ = true;
        return true;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail();
    // No unnamed files here: a named one, removed if the process is stopped.
    namedTemporary_ = CreateRemovableFile([&]() -> std::string {
        for (int tries = 0; tries < 100; ++tries) {
            std::string name = HiddenNameBeside(destination_);
            fd_ = open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
            if (fd_ >= 0) return name;
            if (errno != EEXIST) break;
        }
        return {};
    });
    return namedTemporary_.empty() ? fail() : true;
}

OutputFile::~OutputFile() {
    if (stream_) std::fclose(stream_);
    if (stagedFd_ >= 0) close(stagedFd_);
    if (fd_ >= 0 && ownsFd_) close(fd_);
    if (!namedTemporary_.empty()) {
        if (!committed_) unlink(namedTemporary_.c_str());
        ForgetRemovableFile(namedTemporary_);
    }
}

bool OutputFile::WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            writeError_.store(n < 0 ? errno : EIO);
            return false;
        }
        data += n;
        size -= (size_t)n;
    }
    return true;
}

ssize_t OutputFile::StreamWrite(void* cookie, const char* data, size_t size) {
    auto* self = static_cast<OutputFile*>(cookie);
    // A failure is 0, never negative: stdio's cookie streams take -1 badly.
    return self->WriteAll(self->fd_, data, size) ? (ssize_t)size : 0;
}

std::FILE* OutputFile::stream(Status* status) {
    if (stream_) return stream_;
    cookie_io_functions_t io{};
    io.write = &OutputFile::StreamWrite;
    stream_ = fopencookie(this, "w", io);
    if (stream_ == nullptr) {
        *status = Status::Fail("cannot write " + name_ + ": " + std::strerror(errno));
        return nullptr;
    }
    // Whole blocks to the file system, and not too long a wait for a pipe's
    // reader.
    std::setvbuf(stream_, nullptr, _IOFBF, size_t{256} << 10);
    return stream_;
}

std::string OutputFile::seekablePath(Status* status) {
    if (!direct_) return imageio::DescriptorPath(fd_);
    if (stagedFd_ < 0) stagedFd_ = imageio::OpenUnnamedFile(imageio::TemporaryDirectory());
    if (stagedFd_ < 0) {
        *status = Status::Fail(imageio::TemporaryFileFailure("cannot make a temporary file", errno));
        return {};
    }
    return imageio::DescriptorPath(stagedFd_);
}

void OutputFile::Reserve(uint64_t bytes) {
    // Only files of our own: a device or the shell's file is not ours to
    // size. A file system without the call just goes without.
    if (direct_ || bytes == 0) return;
    reserved_ = fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, (off_t)bytes) == 0;
}

Status OutputFile::CopyStaged() {
    std::vector<char> buf(size_t{1} << 20);
    for (off_t at = 0;;) {
        ssize_t n = pread(stagedFd_, buf.data(), buf.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Status::Fail("cannot read back the finished output: " + std::string(std::strerror(errno)));
        if (n == 0) return Status::Ok();
        if (!WriteAll(fd_, buf.data(), (size_t)n)) return Explain(Status::Fail("write failed"));
        at += n;
    }
}

Status OutputFile::PutInPlace() {
    auto fail = [&](const char* what) {
        return Status::Fail("cannot " + std::string(what) + " " + name_ + ": " + std::strerror(errno));
    };
    struct stat st {};
    // What was reserved beyond the end goes back to the file system.
    if (reserved_ && (fstat(fd_, &st) != 0 || ftruncate(fd_, st.st_size) != 0)) return fail("finish");
    if (!exists_) {
        if (fchmod(fd_, NewFileMode()) != 0) return fail("set the permissions of");
        // A new file appears complete under its name in one step, and never
        // over a file that took the name meanwhile.
        int placed = unnamed_ ? LinkUnnamed(fd_, destination_)
                              : renameat2(AT_FDCWD, namedTemporary_.c_str(), AT_FDCWD, destination_.c_str(),
                                          RENAME_NOREPLACE);
        if (placed == 0) return Status::Ok();
        // EINVAL: a file system that cannot rename without replacing.
        if (errno != EEXIST && (unnamed_ || errno != EINVAL)) return fail("put in place");
        if (Status taken = TakeOver(); !taken.ok()) return taken;
        if (!exists_) {
            // The name is free again.
            if (unnamed_) return LinkUnnamed(fd_, destination_) == 0 ? Status::Ok() : fail("put in place");
            if (std::rename(namedTemporary_.c_str(), destination_.c_str()) != 0) return fail("put in place");
            return Status::Ok();
        }
    }
    // The owner first: changing it clears the set-user-ID bits.
    if (geteuid() == 0 && fchown(fd_, existing_.st_uid, existing_.st_gid) != 0) return fail("keep the owner of");
    if (fchmod(fd_, existing_.st_mode & 07777) != 0) return fail("keep the permissions of");
    if (unnamed_) {
        // Replacing: a name beside it, then a rename over the old file.
        std::string name = CreateRemovableFile([&]() -> std::string {
            for (int tries = 0; tries < 100; ++tries) {
                std::string candidate = HiddenNameBeside(destination_);
                if (LinkUnnamed(fd_, candidate) == 0) return candidate;
                if (errno != EEXIST) break;
            }
            return {};
        });
        if (name.empty()) return fail("put in place");
        int renamed = std::rename(name.c_str(), destination_.c_str());
        int error = errno;
        if (renamed != 0) unlink(name.c_str());
        ForgetRemovableFile(name);
        errno = error;
        return renamed == 0 ? Status::Ok() : fail("put in place");
    }
    if (std::rename(namedTemporary_.c_str(), destination_.c_str()) != 0) return fail("put in place");
    return Status::Ok();
}

Status OutputFile::TakeOver() {
    auto refuse = [&](const std::string& why) { return Status::Fail("cannot write " + name_ + ": " + why); };
    std::string target = destination_;
    int error = 0;
    if (!FollowLinks(&target, &error)) return refuse(std::strerror(error));
    struct stat st {};
    if (lstat(target.c_str(), &st) != 0) return errno == ENOENT ? Status::Ok() : refuse(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return refuse("something other than a file took its name while it was converted");
    if (replace_ == Replace::Never)
        return refuse("another file took its name while it was converted, and is not replaced (--no-clobber)");
    if (replace_ == Replace::IfWritable && !MayWrite(target, st)) return refuse(kReadOnly);
    destination_ = target;
    exists_ = true;
    existing_ = st;
    return Status::Ok();
}

Status OutputFile::Commit() {
    if (stream_) {
        bool bad = std::fflush(stream_) != 0 || std::ferror(stream_);
        bad = std::fclose(stream_) != 0 || bad;
        stream_ = nullptr;
        if (bad) return Explain(Status::Fail("write failed"));
    }
    if (stagedFd_ >= 0) {
        Status copied = CopyStaged();
        if (!copied.ok()) return copied;
    }
    if (writeError_.load() != 0) return Explain(Status::Fail("write failed"));
    if (direct_) return Status::Ok();
    Status placed = PutInPlace();
    if (placed.ok()) committed_ = true;
    return placed;
}

Status OutputFile::Explain(Status status) const {
    if (status.ok() || status.outcome == hostkit::Outcome::Cancelled) return status;
    int error = writeError_.load();
    // A PCX save writes through the File Manager, which keeps the reason.
    if (error == 0 && (status.code == dskFulErr || status.code == wrPermErr))
        error = tb::LastSystemError();
    if (error == 0) return status;
    return Status::Fail("cannot write " + name_ + ": " + std::strerror(error), status.code);
}

}  // namespace cli
