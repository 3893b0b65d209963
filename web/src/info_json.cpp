#include "info_json.h"

#include "imageio.h"
#include "json_text.h"

#include <algorithm>

namespace web {
namespace {

void Header(JsonText& j, const hostkit::PcxHeaderFields& h) {
    j.Begin("header")
        .Number("manufacturer", h.manufacturer)
        .Number("version", h.version)
        .Number("encoding", h.encoding)
        .Number("bitsPerPixel", h.bitsPerPixel)
        .Number("xMin", h.xMin)
        .Number("yMin", h.yMin)
        .Number("xMax", h.xMax)
        .Number("yMax", h.yMax)
        .Number("hDpi", h.hDpi)
        .Number("vDpi", h.vDpi);
    j.Begin("colorMap", '[');
    for (const hostkit::Color& c : h.colorMap)
        j.Begin(nullptr, '[').Number(nullptr, c.r).Number(nullptr, c.g).Number(nullptr, c.b).End(']');
    j.End(']');
    j.Number("reserved", h.reserved)
        .Number("planeCount", h.planeCount)
        .Number("bytesPerLine", h.bytesPerLine)
        .Number("paletteInfo", h.paletteInfo)
        .Number("hScreenSize", h.hScreenSize)
        .Number("vScreenSize", h.vScreenSize)
        .End();
}

void Section(JsonText& j, const char* name, int64_t offset, int64_t length) {
    j.Begin(name).Number("offset", (double)offset).Number("length", (double)length).End();
}

}  // namespace

std::string InfoJson(const std::string& file, int64_t fileLength, const OpenOutcome& outcome) {
    JsonText j;
    j.Begin().Text("file", file).Number("fileLength", (double)fileLength);
    const bool opens = outcome.status.ok();
    if (!outcome.inspected) {
        // Nothing to describe: the file holds no header.
        return j.Bool("opens", false).Text("error", outcome.status.message).End().str();
    }
    const hostkit::PcxInspection& info = outcome.inspection;
    Header(j, info.header);
    j.Number("width", info.width).Number("height", info.height);
    j.Begin("resolution").Number("x", info.header.hDpi).Number("y", info.header.vDpi).End();
    if (info.refusal.empty()) {
        j.Text("kind", info.kind).Text("mode", imageio::ModeName(info.mode));
        j.Begin("palette")
            .Text("source", hostkit::PaletteSourceName(info.palette))
            .Number("colors", info.paletteColors)
            .End();
    } else {
        j.Null("kind").Null("mode").Null("palette");
    }
    j.Begin("sections");
    Section(j, "header", 0, 128);
    Section(j, "data", info.dataOffset, std::max<int64_t>(info.dataEnd - info.dataOffset, 0));
    if (info.paletteOffset >= 0)
        Section(j, "palette", info.paletteOffset, 769);
    else
        j.Null("palette");
    j.End();
    std::vector<std::string> warnings = info.warnings;
    if (outcome.shortFile) warnings.push_back("the image data end early; the rest of the image is filled in");
    j.Texts("warnings", warnings).Bool("opens", opens);
    if (opens)
        j.Null("error");
    else
        j.Text("error", outcome.status.message);
    return j.End().str();
}

}  // namespace web
