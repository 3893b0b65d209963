// Where a conversion's output goes, and how it gets there without damage.
//
// A regular file is written under no name in its folder (the target's
// folder, for a symbolic link) and put in place only when complete: linked
// in when nothing is there, renamed over the old file otherwise, keeping
// the old file's mode (and, for the superuser, its owner and group). A
// failed, cancelled or killed save leaves the old file as it was and
// nothing beside it. Devices, FIFOs, sockets and standard output are
// written straight through.
#pragma once

#include "status.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace cli {

// What to do with a destination that already exists.
enum class Replace {
    IfWritable,  // replace it unless the user may not write it
    Never,       // -n: leave it alone
    Always       // -f: replace it even when it is read-only
};

class OutputFile {
public:
    // Prepares the output at path ("-": standard output). Returns null with
    // *status set when it cannot or may not be written, and null with
    // *status Ok when Replace::Never leaves an existing file alone. Things
    // the user should know (a hard link that will be split) go to *notes.
    // knownAbsent: the caller has just seen the folder without the name
    // (a batch lists its output folder once), so it is not looked up; a
    // file that takes the name meanwhile is judged when the output is put
    // in place, as one there from the start would have been.
    static std::unique_ptr<OutputFile> Create(const std::string& path, Replace replace, hostkit::Status* status,
                                              std::vector<std::string>* notes, bool knownAbsent = false);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The output's name in messages.
    const std::string& name() const { return name_; }

    // A stream for the PNG and PNM writers. Null with *status set on failure.
    std::FILE* stream(hostkit::Status* status);
    // A path the File Manager can open for reading and writing, for PCX
    // saves (the module positions within the file): the unfinished file,
    // or for an output that cannot seek an unnamed file in $TMPDIR that
    // Commit copies out. Empty with *status set on failure.
    std::string seekablePath(hostkit::Status* status);
    // The number of bytes the output will have, when known before writing:
    // the space is reserved at once (the file may end up shorter).
    void Reserve(uint64_t bytes);

    // Finishes the output: puts a file in place, or flushes a stream.
    hostkit::Status Commit();

    // A failed operation's status, in the system's words and naming the
    // output when the failure was writing it.
    hostkit::Status Explain(hostkit::Status status) const;
    // Whether the output is a pipe whose reader has gone.
    bool readerGone() const { return writeError_.load() == EPIPE; }

private:
    OutputFile() = default;
    // What Create does with the name, once it is looked at.
    enum class Plan {
        NewFile,  // write a new file and put it in place (over one, if exists_)
        Direct,   // fd_ is the destination itself: written straight through
        Stop      // left alone or refused, as *status says
    };
    Plan Examine(const std::string& path, hostkit::Status* status, std::vector<std::string>* notes);
    // The unfinished file beside destination_: unnamed where the file
    // system allows, otherwise named and hidden.
    bool OpenUnfinished(hostkit::Status* status);
    static ssize_t StreamWrite(void* self, const char* data, size_t size);
    bool WriteAll(int fd, const char* data, size_t size);
    hostkit::Status CopyStaged();
    hostkit::Status PutInPlace();
    // Another file took the destination's name while the output was
    // written: judged as Create judges one there from the start (exists_
    // is set when it may be replaced; Ok without it when the name is free
    // again).
    hostkit::Status TakeOver();

    std::string name_;
    std::string destination_;   // the file to replace or create (links resolved)
    Replace replace_ = Replace::IfWritable;
    int fd_ = -1;               // what the bytes go to
    bool ownsFd_ = true;
    bool direct_ = false;       // straight through, no temporary file
    bool unnamed_ = false;      // fd_ is an O_TMPFILE file
    std::string namedTemporary_;  // where the file system has no unnamed files
    bool exists_ = false;
    struct stat existing_ {};
    int stagedFd_ = -1;         // PCX for an output that cannot seek
    std::FILE* stream_ = nullptr;
    bool reserved_ = false;
    bool committed_ = false;
    std::atomic<int> writeError_{0};
};

}  // namespace cli
