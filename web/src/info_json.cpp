/*
 * Writes what was found out about an opened file as one JSON object, in a single pass from top to
 * bottom. InfoJson decides how far the object goes: a file that could not be inspected gets three
 * fields, one with another manufacturer byte stops at a null kind, and the rest go on to header,
 * size, palette and sections. The helpers append to the JsonText they are given, so the order of
 * calls is the order of the fields, and each Begin needs its End.
 */
#include "info_json.h"

#include "imageio.h"
#include "json_text.h"

#include <algorithm>
#include <cstdio>

namespace web {
namespace {

constexpr int kPcxManufacturer = 10;

void Header(JsonText& j, const cli::PcxInspection& info) {
    const FileHeader& h = info.header;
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
    // Array elements have no name, so they pass a null key; each colour becomes a small array of
    // its own, such as [255,128,0].
    for (const hostkit::Color& c : info.colorMap)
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

// The casts are there because Number takes a double, which holds byte counts exactly up to 2^53.
void Section(JsonText& j, const char* name, int64_t offset, int64_t length) {
    j.Begin(name).Number("offset", (double)offset).Number("length", (double)length).End();
}

// A size from the window; one whose end lies before its start gives none.
void Size(JsonText& j, const char* key, int32_t value) {
    if (value > 0)
        j.Number(key, value);
    else
        j.Null(key);
}

// The palette colours opening the file gave, as "#rrggbb"; none for images
// without one or a file that does not open.
std::vector<std::string> PaletteColors(const OpenOutcome& outcome) {
    std::vector<std::string> colors;
    // begun says that the image description was filled in; without it the mode and palette mean
    // nothing.
    if (!outcome.begun || outcome.image.mode != hostkit::ImageMode::Indexed) return colors;
    for (int i = 0; i < outcome.image.paletteSize && i < 256; ++i) {
        const hostkit::Color& c = outcome.image.palette[(size_t)i];
        // Room for seven characters and the closing null: 255, 128, 0 gives #ff8000.
        char text[8];
        std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
        colors.push_back(text);
    }
    return colors;
}

}  // namespace

std::string InfoJson(const std::string& file, int64_t fileLength, const OpenOutcome& outcome) {
    JsonText j;
    j.Begin().Text("file", file);
    const bool opens = outcome.status.ok();
    if (!outcome.inspected) {
        // Nothing to describe: the file could not be looked at.
        return j.Bool("opens", false).Text("error", outcome.status.message).End().str();
    }
    const cli::PcxInspection& info = outcome.inspection;
    // A file can be inspected and still not open; it then carries the error along with the fields
    // below.
    j.Number("fileLength", (double)fileLength).Bool("opens", opens);
    if (opens)
        j.Null("error");
    else
        j.Text("error", outcome.status.message);
    if (info.header.manufacturer != kPcxManufacturer) {
        // Not a PCX file at all: its "fields" would mean nothing.
        return j.Null("kind").End().str();
    }
    Header(j, info);
    Size(j, "width", info.width);
    Size(j, "height", info.height);
    j.Begin("resolution").Number("x", info.header.hDpi).Number("y", info.header.vDpi).End();
    if (info.refusal.empty()) {
        j.Text("kind", info.kind).Text("mode", imageio::ModeName(info.mode));
        j.Begin("palette")
            .Text("source", cli::PaletteSourceName(info.palette))
            .Number("count", info.paletteColors)
            .Texts("colors", PaletteColors(outcome))
            .End();
    } else {
        // The keys stay in the object as nulls, so a refused file has the same ones as an accepted
        // file.
        j.Null("kind").Null("mode").Null("palette");
    }
    j.Begin("sections");
    Section(j, "header", 0, 128);
    // An end before the start counts as empty: offset 128 with end 100 gives 0, not -28.
    Section(j, "data", info.dataOffset, std::max<int64_t>(info.dataEnd - info.dataOffset, 0));
    // A negative offset means that no palette block was located, apart from the palette colours
    // written above.
    if (info.paletteOffset >= 0)
        j.Begin("palette")
            .Number("offset", (double)info.paletteOffset)
            .Number("length", 769)
            .Text("found", info.palettePlace)
            .End();
    else
        j.Null("palette");
    j.End();
    // A copy, because the inspection is const and one more warning may follow its own.
    std::vector<std::string> warnings = info.warnings;
    if (outcome.shortFile) warnings.push_back("the image data end early; the rest of the image is filled in");
    return j.Texts("warnings", warnings).End().str();
}

}  // namespace web
