// The peer PCX programs the interop tests run: whether each is installed,
// how to call it, and its own decoding of a PCX file.
#pragma once

#include "command_runner.h"

#include <filesystem>
#include <string>
#include <vector>

namespace pcxtest {

inline const char kPython[] = "/usr/bin/python3";  // the one with Pillow

inline std::string ImageMagick() {
    if (HaveTool("magick")) return "magick";
    if (HaveTool("convert")) return "convert";
    return {};
}

inline bool Available(const std::string& peer) {
    if (peer == "netpbm") return HaveTool("ppmtopcx") && HaveTool("pcxtoppm");
    if (peer == "imagemagick") return !ImageMagick().empty();
    if (peer == "pillow") return HavePillow();
    if (peer == "ffmpeg") return HaveTool("ffmpeg");
    return false;
}

inline RunResult Pillow(const std::string& script) { return RunProgram({kPython, "-c", "from PIL import Image\n" + script}); }

inline RunResult Ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"ffmpeg", "-nostdin", "-y", "-hide_banner", "-loglevel", "error"});
    return RunProgram(args);
}

// The peer's own decoding of a PCX file, as RGB; "" or a reason.
inline std::string PeerDecode(const std::string& peer, const std::filesystem::path& pcx, const TempDir& dir, Rgb* out) {
    std::filesystem::path ppm = dir / "peer-decoded.ppm";
    std::filesystem::remove(ppm);
    RunResult r;
    if (peer == "netpbm") {
        r = RunProgram({"pcxtoppm", pcx.string()});
        if (r.exitCode == 0) WriteFile(ppm, r.out);
    } else if (peer == "imagemagick") {
        r = RunProgram({ImageMagick(), pcx.string(), "-depth", "8", "PPM:" + ppm.string()});
    } else if (peer == "pillow") {
        r = Pillow("Image.open('" + pcx.string() + "').convert('RGB').save('" + ppm.string() + "')");
    } else if (peer == "ffmpeg") {
        r = Ffmpeg({"-i", pcx.string(), "-f", "image2", "-c:v", "ppm", "-pix_fmt", "rgb24", ppm.string()});
    }
    if (r.exitCode != 0) return peer + " cannot open the file: " + r.err;
    if (!ParsePnm(ReadFile(ppm), out)) return peer + " gave no readable PPM";
    return {};
}

}  // namespace pcxtest
