// Control interface of the Toolbox stand-in: what hosts and tests use to set
// the stage for the module (open files as reference numbers, load resource
// files, size the screen, install the user-interface driver) and to provoke
// the conditions a module must survive (faults, handle relocation, leaks).
//
// Fault injection and the call counters are per thread, so tests running on
// different threads do not disturb each other.
#pragma once

#include "toolbox.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tb {

// ---------------------------------------------------------------- Files

enum class OpenMode { Read, ReadWrite, Create /* create or truncate, read-write */ };

// File Manager codes of opening, which the module never meets.
enum : OSErr {
    tmfoErr = -42,  // too many files are open
    fnfErr = -43    // no such file
};

// Opens a file of the host's file system. Returns a reference number > 0, or
// 0 with *err set (the POSIX errno is kept in *posixErrno when given).
int16_t OpenFile(const std::string& path, OpenMode mode, OSErr* err, int* posixErrno = nullptr);
// A read-only file whose contents are the given bytes (copied).
int16_t OpenMemoryFile(const void* data, std::size_t size);
// An empty read-write file in memory.
int16_t CreateMemoryFile();
// A new reference onto part of the file behind refNum: the bytes from offset
// (counted from the start of what refNum shows) for length bytes, or to the
// end of what refNum shows when length is -1 (growing as the file grows,
// when it is writable). Through it the part is a whole file: positions,
// GetEOF, reads and writes stay inside it, and writes past a fixed length
// fail with dskFulErr. It has its own position, starting at 0, and keeps
// the file open after refNum is closed. Returns 0 with *err set on failure.
int16_t OpenWindow(int16_t refNum, int64_t offset, int64_t length, OSErr* err = nullptr);
// The current contents of a memory file (or of a window onto one); empty
// for other references.
std::vector<uint8_t> MemoryFileContents(int16_t refNum);
// Empties a read-write memory file (length 0, position 0) and keeps its
// storage, so that writing it again allocates and touches no new memory.
void EmptyMemoryFile(int16_t refNum);
// Writes through refNum beyond this many bytes of what it shows fail with
// dskFulErr (-1: no limit).
void SetFileSizeLimit(int16_t refNum, int64_t limit);
OSErr CloseFile(int16_t refNum);
// Open reference numbers, for leak checks. At most 1024 are open at once.
int OpenFileCount();
// The system's error number behind this thread's last failed file call
// (ENOSPC or EFBIG behind dskFulErr, say), so a host can give the reason.
int LastSystemError();

// ---------------------------------------------------------------- Faults

enum class Routine {
    FSRead, FSWrite, SetFPos, GetEOF,
    NewHandleClear, NewHandle,
    GetResource, GetNewDialog, CautionAlert,
    kCount
};

// The nth call (1-based, counted from now) of the routine on this thread fails
// with the code; for the handle allocators the call returns null and
// MemError() gives the code. n = 0 removes the fault.
void FailNthCall(Routine routine, int n, OSErr code);
// Calls made on this thread since the last ResetFaults.
int CallCount(Routine routine);
// Reads of the host's file system that the File Manager made on this thread
// since the last ResetFaults (short reads share a read-ahead block, so an
// open makes fewer of these than FSRead calls).
int SystemReadCount();
// Clears every fault and counter of this thread.
void ResetFaults();

// ---------------------------------------------------------------- Memory

// Host-side Memory Manager calls that the module itself never makes.
Handle NewHandle(int32_t byteCount);
void DisposeHandle(Handle h);
int32_t GetHandleSize(Handle h);
bool IsLocked(Handle h);
bool IsPurgeable(Handle h);

// While on, every unlocked block of the calling thread moves to a new address
// (the old one is freed) each time the Memory Manager is entered, so a pointer
// kept into an unlocked block turns into a use-after-free.
void SetRelocationStress(bool on);
bool RelocationStress();
// Handles alive on any thread.
int LiveHandleCount();

// ---------------------------------------------------------------- Resources

// Opens a compiled resource file; later GetResource calls search it.
// Returns false with a message on failure.
bool OpenResourceFile(const std::string& path, std::string* error);
// The same for a resource file's bytes already in memory (a host with no
// file system); name stands for the file's path.
bool OpenResourceData(const std::string& name, const uint8_t* bytes, std::size_t size, std::string* error);
void CloseResourceFiles();

// ---------------------------------------------------------------- Screen

void SetMainScreen(int16_t width, int16_t height);

// ---------------------------------------------------------------- User interface

// What a modal dialog or alert shows, for the host's user-interface driver.
struct DialogItemView {
    int16_t type = 0;    // item type: button, static text, user item, ...
    Rect box{};          // in the window's local coordinates
    std::string text;    // button title or static text
};

struct DialogView {
    int16_t id = 0;          // the DLOG or ALRT resource id
    bool isAlert = false;
    Rect bounds{};           // the window's rectangle in global coordinates
    std::vector<DialogItemView> items;
    // The window itself, valid during the driver call: a driver may draw
    // into it (SetPort) and hand it to the item drawing procedures.
    DialogPtr dialog = nullptr;
};

// Called, on the thread that runs the dialog, each time a modal dialog or an
// alert waits for the user; returns the item number the user activated
// (1-based). Without a driver, the first item is activated at once.
using UIDriver = std::function<int16_t(const DialogView&)>;
void InstallUIDriver(UIDriver driver);

// Item types of dialog and alert item lists (with kItemDisabled added for
// items that do not respond to the user).
enum : int16_t {
    kUserItem = 0,
    kButtonItem = 4,
    kStaticTextItem = 8,
    kItemDisabled = 128
};

// A dialog built from a description rather than from templates, as
// GetNewDialog builds one; bounds and item boxes as in the view. Disposed
// with DisposDialog.
DialogPtr NewDialog(const DialogView& view);

// ---------------------------------------------------------------- Drawing

// QuickDraw keeps, per thread, a current port: the thread's own screen port
// unless a dialog's port was made current. Each port has a pen and records
// what is drawn into it.

struct Point {
    int16_t h = 0;
    int16_t v = 0;
    bool operator==(const Point&) const = default;
};

struct PenState {
    Point location;
    int16_t width = 1;
    int16_t height = 1;
    bool operator==(const PenState&) const = default;
};

enum class DrawOp { Line, FrameRect, FrameRoundRect, Text };

struct DrawCommand {
    DrawOp op = DrawOp::Line;
    Point from, to;          // Line: from the pen's location to the new one
    Rect rect{};             // FrameRect, FrameRoundRect; Text: the text's box
    int16_t ovalWidth = 0;   // FrameRoundRect
    int16_t ovalHeight = 0;
    int16_t penWidth = 1;    // the pen when the command was drawn
    int16_t penHeight = 1;
    std::string text;        // Text
};

// Makes the dialog's port current (null: the thread's screen port).
void SetPort(DialogPtr dialog);
// What was drawn into the current port since it was created or cleared.
std::vector<DrawCommand> DrawingLog();
void ClearDrawing();
PenState CurrentPen();

// Drawing a host does besides the module's calls: a rectangle's frame with
// the current pen, and text set left-aligned into a box (recorded for the
// rasteriser's text painter).
void FrameRect(const Rect& r);
void DrawTextBox(const Rect& box, const std::string& text);

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // red, green, blue per pixel, rows top down
};

// Paints a Text command into the image (the stand-in has no fonts).
using TextPainter = std::function<void(RgbImage& image, const DrawCommand& text)>;

// Renders what was drawn into the current port, black on white, into an
// image width x height of the port's local coordinates.
RgbImage RenderPort(int width, int height, const TextPainter& paintText = nullptr);

}  // namespace tb
