// The about box in a terminal.
#include "about_terminal.h"

#include "about_render.h"
#include "interrupts.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace about {
namespace {

int16_t Kind(const tb::DialogItemView& item) { return (int16_t)(item.type & ~tb::kItemDisabled); }

// Narrower than this, a frame holds too little to read.
constexpr int kMinInner = 10;

}  // namespace

std::string TerminalFrame(const tb::DialogView& view, int cellWidth, int columns) {
    // Two columns of border and a space inside each side.
    const int windowCells = (view.bounds.right - view.bounds.left) / std::max(cellWidth, 1);
    const size_t inner = (size_t)std::max(std::min(windowCells, columns) - 4, kMinInner);
    // Appended rather than "x" + std::string&&, which GCC 12 warns about
    // falsely (-Wrestrict).
    std::string rule = "+";
    rule.append(inner + 2, '-');
    rule += "+\n";
    std::string out = "\n" + rule;
    auto row = [&](const std::string& text) {
        out += "| ";
        out += text;
        out.append(inner - std::min(text.size(), inner), ' ');
        out += " |\n";
    };
    std::string buttons;
    for (const auto& item : view.items) {
        if (Kind(item) == tb::kStaticTextItem) {
            for (const std::string& line : WrapText(item.text, inner)) row(line);
            row("");
        } else if (Kind(item) == tb::kButtonItem) {
            if (!buttons.empty()) buttons += ' ';
            buttons += "[ ";
            buttons += item.text;
            buttons += " ]";
        }
    }
    // Buttons to the right, wrapped like text when the frame is narrow.
    for (const std::string& line : WrapText(buttons, inner)) row(std::string(inner - line.size(), ' ') + line);
    out += rule;
    for (const std::string& line : WrapText("Press Enter, Space, Esc or q to close.", inner + 4)) out += line + "\n";
    out.pop_back();
    return out;
}

int TerminalColumns(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

void WaitForCloseKey(int fd, const std::function<void()>& show) {
    // The settings are put back on every way out, a stop from outside included.
    cli::KeptTerminalSettings saved(fd);
    if (saved.kept()) {
        termios keys = saved.settings();
        // One key at a time, not echoed; Ctrl-C arrives as a key.
        keys.c_lflag &= (tcflag_t) ~(ICANON | ECHO | ISIG);
        keys.c_cc[VMIN] = 1;
        keys.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &keys);
    }
    show();
    // Waits a short while at a time, so that a stop asked for from outside
    // (SIGTERM, SIGHUP) closes the box at once.
    while (!cli::Interrupted()) {
        pollfd ready{fd, POLLIN, 0};
        int n = poll(&ready, 1, 100);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (n == 0) continue;
        char key = 0;
        if (read(fd, &key, 1) <= 0) break;
        if (key == '\n' || key == '\r' || key == ' ' || key == 27 || key == 'q' || key == 'Q' || key == 3) break;
    }
}

}  // namespace about
