// What the subcommands share: messages on standard error, exit statuses,
// loading the module and the session hooks.
#pragma once

#include "image.h"
#include "interrupts.h"
#include "module_library.h"
#include "session.h"
#include "status.h"

#include <cstdio>
#include <memory>
#include <string>

namespace cli {

// Exit statuses of the command.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCancelled = 130;

// Lines on standard error, one whole line at a time even from several
// threads: "pcx: NAME: message" and "pcx: warning: NAME: message".
void PrintError(const std::string& name, const std::string& message);
void PrintWarning(const std::string& name, const std::string& message);
void PrintUsageError(const std::string& message, const char* helpHint);
// Any line of text on standard error (summary lines, progress).
void PrintLine(const std::string& line);

// The exit status for how an operation ended.
int ExitFor(const hostkit::Status& status);

// Where the module is: --module PATH or $PCX_MODULE (empty: beside pcx).
void SetModulePath(const std::string& path);
// The module, loaded once for the process; null with a message printed.
const hostkit::ModuleLibrary* LoadModule();

// Hooks for a session working on one file: cancel on Ctrl-C, progress on
// standard error when it is a terminal and showProgress is set, and the
// module's alerts counted in *alerts (the caller words the warning).
hostkit::HostHooks MakeHooks(const std::string& name, bool showProgress, int* alerts);
// Ends a progress line, if one was drawn.
void EndProgress();
// Draws text as the progress line on standard error, in place of the last
// one (the caller checks that standard error is a terminal).
void DrawProgress(const std::string& text);

}  // namespace cli
