// pcx about [--png FILE] [--module PATH]: shows the module's about box.
//
// The module shows its dialog through the session's dialog hook; the hook
// plays the user. In a terminal the box is drawn in text, as wide as the
// terminal allows, and Enter, Space, Esc or q closes it; otherwise its texts are printed. With --png the box is rendered the
// way a window would be drawn: frame, texts and buttons through QuickDraw,
// and the default button's ring by the module's own OutlineOK, called as the
// drawing procedure of the user item that surrounds the button.
#include "about_render.h"
#include "about_terminal.h"
#include "commands.h"
#include "module_library.h"
#include "sequences.h"
#include "session.h"
#include "toolbox_control.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kUsage =
    "usage: pcx about [--png FILE] [--module PATH]\n"
    "Shows the PCX module's about box: in a terminal until Enter, Space, Esc\n"
    "or q is pressed, otherwise by printing its texts.\n"
    "  --png FILE     draw the about box into a PNG file instead\n"
    "  --module PATH  the module to load (default: beside pcx, or $PCX_MODULE)\n";

using ItemDrawProc = void (*)(DialogPtr dialog, int16_t item);

int16_t Kind(const tb::DialogItemView& item) { return (int16_t)(item.type & ~tb::kItemDisabled); }

int Width(const Rect& r) { return r.right - r.left; }
int Height(const Rect& r) { return r.bottom - r.top; }

// Prints the dialog's texts in a frame that fits the terminal and waits
// for a key that closes it.
void ShowInTerminal(const tb::DialogView& view, int cellWidth) {
    std::string frame = about::TerminalFrame(view, cellWidth, about::TerminalColumns(STDOUT_FILENO));
    std::fputs(frame.c_str(), stdout);
    std::fflush(stdout);
    about::WaitForCloseKey(STDIN_FILENO);
    std::fputs("\n", stdout);
}

void PrintTexts(const tb::DialogView& view) {
    for (const auto& item : view.items)
        if (Kind(item) == tb::kStaticTextItem) std::printf("%s\n", item.text.c_str());
}

// Draws the window into its port, as the Window and Dialog Managers would
// on a screen, and renders the port.
tb::RgbImage Render(const tb::DialogView& view, ItemDrawProc userItemProc, const about::ConsoleFont& font) {
    const int width = Width(view.bounds), height = Height(view.bounds);
    tb::SetPort(view.dialog);
    tb::ClearDrawing();
    // The frame of a modal dialog: a thin line and a thicker one inside it.
    PenNormal();
    tb::FrameRect(Rect{0, 0, (int16_t)height, (int16_t)width});
    PenSize(2, 2);
    tb::FrameRect(Rect{3, 3, (int16_t)(height - 3), (int16_t)(width - 3)});
    PenNormal();
    for (size_t i = 0; i < view.items.size(); i++) {
        const tb::DialogItemView& item = view.items[i];
        switch (Kind(item)) {
            case tb::kButtonItem: {
                FrameRoundRect(&item.box, 16, 16);
                // The title centred in the button.
                int textWidth = (int)item.text.size() * font.width;
                int16_t left = (int16_t)(item.box.left + (Width(item.box) - textWidth) / 2);
                int16_t top = (int16_t)(item.box.top + (Height(item.box) - font.height) / 2);
                tb::DrawTextBox(Rect{top, left, (int16_t)(top + font.height), (int16_t)(left + textWidth)}, item.text);
                break;
            }
            case tb::kStaticTextItem: tb::DrawTextBox(item.box, item.text); break;
            case tb::kUserItem:
                if (userItemProc) userItemProc(view.dialog, (int16_t)(i + 1));
                break;
            default: break;
        }
    }
    tb::RgbImage image = tb::RenderPort(width, height, [&font](tb::RgbImage& im, const tb::DrawCommand& c) {
        about::PaintText(im, c, font);
    });
    tb::ClearDrawing();
    tb::SetPort(nullptr);
    return image;
}

}  // namespace

int RunAboutCommand(int argc, char** argv) {
    std::string modulePath, pngPath;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::string* target = arg == "--png" ? &pngPath : arg == "--module" ? &modulePath : nullptr;
        if (target && i + 1 < argc) {
            *target = argv[++i];
        } else if (arg.rfind("--png=", 0) == 0) {
            pngPath = arg.substr(6);
        } else if (arg.rfind("--module=", 0) == 0) {
            modulePath = arg.substr(9);
        } else {
            std::fprintf(stderr, "pcx: about: %s\n%s",
                         target ? ("'" + arg + "' needs a value").c_str() : ("unknown option '" + arg + "'").c_str(),
                         "Try 'pcx about --help'.\n");
            return 2;
        }
    }

    about::ConsoleFont font;
    std::string error;
    if (!pngPath.empty() && !about::LoadDefaultConsoleFont(&font, &error)) {
        std::fprintf(stderr, "pcx: about: %s\n", error.c_str());
        return 1;
    }
    auto module = hostkit::ModuleLibrary::Load(hostkit::FindModulePath(modulePath), &error);
    if (!module) {
        std::fprintf(stderr, "pcx: %s\n", error.c_str());
        return 1;
    }
    auto outlineOK = reinterpret_cast<ItemDrawProc>(module->Symbol("OutlineOK"));
    const bool terminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);

    hostkit::Session session(module->entry());
    int shown = 0;
    bool written = true;
    hostkit::HostHooks hooks;
    hooks.dialog = [&](const tb::DialogView& view) -> int16_t {
        shown++;
        if (!pngPath.empty()) {
            written = about::WritePng(Render(view, outlineOK, font), pngPath, &error);
        } else if (terminal) {
            ShowInTerminal(view, 8);
        } else {
            PrintTexts(view);
        }
        return 1;  // OK, the default button
    };
    session.SetHooks(hooks);

    hostkit::Status status = hostkit::ShowAbout(session);
    if (!status.ok()) {
        std::fprintf(stderr, "pcx: about: the about box could not be shown: %s\n", status.message.c_str());
        return 1;
    }
    if (shown == 0) {
        std::fprintf(stderr, "pcx: about: the module showed no about box\n");
        return 1;
    }
    if (!written) {
        std::fprintf(stderr, "pcx: about: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
