/*
 * Turns inspection results and trial reads of PCX and DCX files into one-line JSON. ReportPages
 * gathers a PageReport for each page of a DCX file and DcxInfoJson writes them out, while InfoJson
 * gets a single file's inspection and read from its caller. Both use Name for the path and Body
 * for the fields, so an inspected page is described like a file of its own. The helpers append to
 * the JsonText they are given and must close whatever they open, since it does not check nesting.
 */
#include "info_report.h"

#include "file_names.h"
#include "imageio.h"
#include "json_text.h"
#include "pcx_host.h"

#include <algorithm>
#include <cstdio>

namespace cli {
namespace {

void Header(JsonText& j, const PcxInspection& info) {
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

void Section(JsonText& j, const char* name, int64_t offset, int64_t length) {
    j.Begin(name).Number("offset", (double)offset).Number("length", (double)length).End();
}

// A size from the window; one whose end lies before its start gives none.
void Size(JsonText& j, const char* key, int32_t value) {
    // Zero gives null as well. The key is written either way, so a script can count on finding it.
    if (value > 0)
        j.Number(key, value);
    else
        j.Null(key);
}

// The file's name; a name that is not UTF-8 keeps its bytes too, so that a
// script can still find the file.
void Name(JsonText& j, const std::string& path) {
    j.Text("file", Utf8Name(path));
    if (!IsUtf8(path)) j.Text("fileBytes", HexBytes(path));
}

void Outcome(JsonText& j, const hostkit::Status& status) {
    j.Bool("opens", status.ok());
    if (status.ok())
        j.Null("error");
    else
        j.Text("error", status.message);
}

// Everything said of a PCX file but its name.
void Body(JsonText& j, const PcxInspection& info, const ReadReport& read) {
    j.Number("fileLength", (double)info.fileLength);
    Outcome(j, read.status);
    if (info.header.manufacturer != kPcxManufacturer) {
        // Not a PCX file at all: its "fields" would mean nothing.
        j.Null("kind");
        // Only fileLength, opens, error and kind have been written by now. A refused PCX file has
        // a null kind too, so a missing header is what tells the two apart.
        return;
    }
    Header(j, info);
    Size(j, "width", info.width);
    Size(j, "height", info.height);
    j.Begin("resolution").Number("x", info.header.hDpi).Number("y", info.header.vDpi).End();
    // This rests on the inspector's refusal, not on read.status: a file it accepts but the read
    // fails on still gets its kind and mode, with an empty colors list if the image was never
    // begun.
    if (info.refusal.empty()) {
        j.Text("kind", info.kind).Text("mode", imageio::ModeName(info.mode));
        j.Begin("palette")
            .Text("source", PaletteSourceName(info.palette))
            .Number("count", info.paletteColors)
            .Texts("colors", PaletteColors(read))
            .End();
    } else {
        j.Null("kind").Null("mode").Null("palette");
    }
    j.Begin("sections");
    Section(j, "header", 0, kPcxHeaderSize);
    // Data that end before they start count as empty: offset 128 and end 100 give 0, not -28.
    Section(j, "data", info.dataOffset, std::max<int64_t>(info.dataEnd - info.dataOffset, 0));
    if (info.paletteOffset >= 0)
        j.Begin("palette")
            .Number("offset", (double)info.paletteOffset)
            .Number("length", kPcxPaletteRecordSize)
            .Text("found", info.palettePlace)
            .End();
    else
        j.Null("palette");
    j.End();
    j.Texts("warnings", AllWarnings(info, read));
}

}  // namespace

std::vector<std::string> PaletteColors(const ReadReport& read) {
    std::vector<std::string> colors;
    // read.image is filled in only when the sink's Begin runs, so begun is tested before mode.
    if (!read.begun || read.image.mode != hostkit::ImageMode::Indexed) return colors;
    for (int i = 0; i < read.image.paletteSize && i < 256; ++i) {
        const hostkit::Color& c = read.image.palette[(size_t)i];
        char text[8];
        // The buffer fits exactly: "#", six digits and the terminator make 8. Red 255, green 128
        // and blue 0 give "#ff8000".
        std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
        colors.push_back(text);
    }
    return colors;
}

std::vector<std::string> AllWarnings(const PcxInspection& info, const ReadReport& read) {
    std::vector<std::string> warnings = info.warnings;
    if (read.shortFile) warnings.push_back("the image data end early; the rest of the image is filled in");
    return warnings;
}

std::string InfoJson(const std::string& path, const PcxInspection& info, const ReadReport& read) {
    JsonText j;
    j.Begin();
    Name(j, path);
    Body(j, info, read);
    return j.End().str();
}

bool PagesOpen(const std::vector<PageReport>& pages, std::string* error) {
    for (size_t i = 0; i < pages.size(); i++) {
        const PageReport& p = pages[i];
        // A page that was not inspected was never read, so its read.status says nothing and
        // inspectError decides. The first page with a reason ends the search.
        const std::string why = !p.inspected ? p.inspectError : p.read.status.ok() ? "" : p.read.status.message;
        if (!why.empty()) {
            *error = "page " + std::to_string(i + 1) + ": " + why;
            return false;
        }
    }
    return true;
}

std::vector<PageReport> ReportPages(const hostkit::PcxFile& file, const PageReader& read,
                                    const std::function<bool()>& stop) {
    std::vector<PageReport> pages;
    // Pages count from 1. stop is asked before each page, so stopping returns the pages already
    // finished; an empty stop is never called.
    for (int n = 1; n <= file.pageCount() && !(stop && stop()); n++) {
        PageReport page;
        page.offset = file.page(n).offset;
        page.length = file.page(n).length;
        hostkit::Status opened;
        int16_t ref = file.OpenPage(n, &opened);
        // A ref of 0 keeps the inspector from running, and the next line then takes the reason
        // from the open itself.
        page.inspected = ref != 0 && InspectPcxOpenFile(ref, &page.inspection, &page.inspectError);
        if (ref == 0) page.inspectError = opened.message;
        if (page.inspected) {
            // The reader closes the reference it gets, so it is given a fresh one. If this second
            // open fails, the page stays inspected but its read carries the failure.
            ref = file.OpenPage(n, &opened);
            if (ref != 0)
                page.read = read(n, ref);
            else
                page.read.status = opened;
            // The module only says it cannot read a file; the inspector says why.
            if (page.read.status.code == kErrCannotRead && !page.inspection.refusal.empty())
                page.read.status.message = page.inspection.refusal;
        }
        pages.push_back(std::move(page));
    }
    return pages;
}

std::string DcxInfoJson(const std::string& path, int64_t fileLength, const std::vector<PageReport>& pages) {
    JsonText j;
    j.Begin();
    Name(j, path);
    j.Number("fileLength", (double)fileLength);
    std::string error;
    // One bad page makes opens false for the whole file, with an error that starts like "page 2:
    // ", yet the loop below still lists every page in the vector.
    if (PagesOpen(pages, &error))
        j.Bool("opens", true).Null("error");
    else
        j.Bool("opens", false).Text("error", error);
    j.Text("container", "DCX").Number("pageCount", (double)pages.size());
    j.Begin("pages", '[');
    for (size_t i = 0; i < pages.size(); i++) {
        const PageReport& p = pages[i];
        j.Begin().Number("page", (double)(i + 1)).Number("offset", (double)p.offset).Number("length", (double)p.length);
        if (p.inspected) {
            Body(j, p.inspection, p.read);
        } else {
            j.Bool("opens", false).Text("error", p.inspectError);
        }
        j.End();
    }
    j.End(']');
    return j.End().str();
}

// Uses the same file, opens and error keys as the other objects, so a script can test opens first
// whatever happened.
std::string InfoFailureJson(const std::string& path, const std::string& error) {
    JsonText j;
    j.Begin();
    Name(j, path);
    return j.Bool("opens", false).Text("error", error).End().str();
}

}  // namespace cli
