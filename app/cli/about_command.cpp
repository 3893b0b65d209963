// pcx about [--png FILE|-]: shows the module's about box.
//
// The module shows its dialog through the session's dialog hook; the hook
// plays the user. In a terminal the box is drawn in text, as wide as the
// terminal allows, and Enter, Space, Esc or q closes it; otherwise its
// texts are printed. With --png the box is rendered the
// way a window would be drawn: frame, texts and buttons through QuickDraw,
// and the default button's ring by the module's own OutlineOK, called as the
// drawing procedure of the user item that surrounds the button.
#include "about_render.h"
#include "about_terminal.h"
#include "cli_support.h"
#include "command_line.h"
#include "commands.h"
#include "dialog_drawing.h"
#include "interrupts.h"
#include "output_file.h"
#include "sequences.h"
#include "toolbox_control.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char kAboutUsage[] = "Usage: pcx about [--png FILE|-]\n";

const char kAboutDescription[] =
    "Shows the PCX module's about box: in a terminal until Enter, Space, Esc\n"
    "or q is pressed, otherwise by printing its texts.";

struct Options {
    std::string pngPath;  // empty: no picture
};

// The options of `pcx about`, one line each.
void AddAboutOptions(CLI::App& cmd, Options& opt) {
    cmd.add_option("--png", opt.pngPath, "draw the about box into a PNG file instead ('-': standard output)")
        ->option_text("FILE");
}

int16_t Kind(const tb::DialogItemView& item) { return (int16_t)(item.type & ~tb::kItemDisabled); }

int Width(const Rect& r) { return r.right - r.left; }
int Height(const Rect& r) { return r.bottom - r.top; }

// Prints the dialog's texts in a frame that fits the terminal and waits
// for a key that closes it.
void ShowInTerminal(const tb::DialogView& view, int cellWidth) {
    std::string frame = about::TerminalFrame(view, cellWidth, about::TerminalColumns(STDOUT_FILENO));
    about::WaitForCloseKey(STDIN_FILENO, [&frame] {
        std::fputs(frame.c_str(), stdout);
        std::fflush(stdout);
    });
    std::fputs("\n", stdout);
}

void PrintTexts(const tb::DialogView& view) {
    for (const auto& item : view.items)
        if (Kind(item) == tb::kStaticTextItem) std::printf("%s\n", item.text.c_str());
}

// Draws the window into its port, as the Window and Dialog Managers would
// on a screen, and renders the port.
tb::RgbImage Render(const tb::DialogView& view, hostkit::ItemDrawProc userItemProc, const about::ConsoleFont& font) {
    hostkit::DrawDialogWindow(view, userItemProc, [&font](const tb::DialogItemView& item) {
        if (Kind(item) != tb::kButtonItem) {
            tb::DrawTextBox(item.box, item.text);
            return;
        }
        // The title centred in the button.
        int textWidth = (int)item.text.size() * font.width;
        int16_t left = (int16_t)(item.box.left + (Width(item.box) - textWidth) / 2);
        int16_t top = (int16_t)(item.box.top + (Height(item.box) - font.height) / 2);
        tb::DrawTextBox(Rect{top, left, (int16_t)(top + font.height), (int16_t)(left + textWidth)}, item.text);
    });
    tb::RgbImage image = tb::RenderPort(Width(view.bounds), Height(view.bounds),
                                        [&font](tb::RgbImage& im, const tb::DrawCommand& c) {
                                            about::PaintText(im, c, font);
                                        });
    tb::ClearDrawing();
    tb::SetPort(nullptr);
    return image;
}

int RunAbout(const Options& opt) {
    const std::string& pngPath = opt.pngPath;
    about::ConsoleFont font;
    std::string error;
    if (!pngPath.empty() && !about::LoadDefaultConsoleFont(&font, &error)) {
        cli::PrintError("about", error);
        return cli::kExitFailed;
    }
    const hostkit::ModuleLibrary* module = cli::LoadModule();
    if (!module) return cli::kExitFailed;
    hostkit::Status status;
    std::unique_ptr<cli::OutputFile> out;
    if (!pngPath.empty()) {
        std::vector<std::string> notes;
        out = cli::OutputFile::Create(pngPath, cli::Replace::IfWritable, &status, &notes);
        for (const std::string& note : notes) cli::PrintLine("pcx: " + note);
        if (!out) {
            cli::PrintError("about", status.message);
            return cli::ExitFor(status);
        }
    }
    auto outlineOK = reinterpret_cast<hostkit::ItemDrawProc>(module->Symbol("OutlineOK"));
    const bool terminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);

    hostkit::Session session(module->entry());
    int shown = 0;
    hostkit::Status written;
    hostkit::HostHooks hooks;
    hooks.dialog = [&](const tb::DialogView& view) -> int16_t {
        shown++;
        if (!pngPath.empty()) {
            std::FILE* stream = out->stream(&written);
            if (stream) written = out->Explain(about::WritePng(Render(view, outlineOK, font), stream));
        } else if (terminal) {
            ShowInTerminal(view, 8);
        } else {
            PrintTexts(view);
        }
        return 1;  // OK, the default button
    };
    session.SetHooks(hooks);

    status = hostkit::ShowAbout(session);
    if (!status.ok()) {
        cli::PrintError("about", "the about box could not be shown: " + status.message);
        return cli::ExitFor(status);
    }
    if (shown == 0) {
        cli::PrintError("about", "the module showed no about box");
        return cli::kExitFailed;
    }
    if (cli::Interrupted()) {
        cli::PrintError("about", "cancelled");
        return cli::kExitCancelled;
    }
    if (out && written.ok()) written = out->Commit();
    if (!written.ok()) {
        cli::PrintError("about", written.message);
        return cli::ExitFor(written);
    }
    return cli::kExitOk;
}

}  // namespace

Command AddAboutCommand(CLI::App& pcx) {
    CLI::App* cmd = cli::AddSubcommand(pcx, "about", "show the PCX module's about box", kAboutUsage, kAboutDescription);
    auto opt = std::make_shared<Options>();
    AddAboutOptions(*cmd, *opt);
    return {cmd, [opt] { return RunAbout(*opt); }};
}
