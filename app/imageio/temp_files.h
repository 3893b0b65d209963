// Temporary files that a crash or a kill cannot leave behind: unnamed where
// the file system allows it, otherwise named and removed at once (the
// command's stop handling removes the few it must keep named).
#pragma once

#include <cstdio>
#include <string>

namespace imageio {

// The folder for temporary files: $TMPDIR, or /tmp when it is unset or empty.
std::string TemporaryDirectory();
// How to name that folder in a message: "$TMPDIR (/some/where)".
std::string DescribeTemporaryDirectory();

// A read-write file in dir that has no name (O_TMPFILE), or, where the file
// system has no such files, one whose name is removed as soon as it is
// open. Returns the descriptor, or -1 with errno set.
int OpenUnnamedFile(const std::string& dir);

// What went wrong with a temporary file, in words: `doing` ("cannot make a
// temporary file"), the folder, and the system's reason for err.
std::string TemporaryFileFailure(const std::string& doing, int err);

// OpenUnnamedFile in the temporary folder as a stdio stream ("w+b"), or
// null with *why set (TemporaryFileFailure).
std::FILE* OpenTemporaryStream(std::string* why);
// Why writing to such a stream failed, once fwrite or fflush has said so
// (a short write that leaves no reason is a full disk).
std::string TemporaryWriteFailure();

// A path through which any reader can open the file behind a descriptor
// this process holds.
std::string DescriptorPath(int fd);

}  // namespace imageio
