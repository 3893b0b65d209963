// What the script calls, and the script routines the program calls back.
// Each call hands its results over before it returns: rows through
// Module.pcxCall.rows as they are decoded, the rest as JSON text in memory
// from malloc that the script frees.
#include "about_picture.h"
#include "info_report.h"
#include "json_text.h"
#include "open_image.h"
#include "save_image.h"

#include <emscripten.h>

#include <cstdlib>
#include <cstring>

// clang-format off
EM_JS(void, pcx_js_begin, (int width, int height, int mode, int paletteSize, const uint8_t* palette), {
    Module.pcxCall.begin(width, height, mode, paletteSize, palette);
});
EM_JS(void, pcx_js_rows, (int top, int count, const uint8_t* rgba, const uint8_t* indices), {
    Module.pcxCall.rows(top, count, rgba, indices);
});
EM_JS(void, pcx_js_supply, (int top, int count, uint8_t* out), {
    Module.pcxCall.supply(top, count, out);
});
EM_JS(void, pcx_js_bytes, (const uint8_t* bytes, size_t size), {
    Module.pcxCall.bytes(bytes, size);
});
// clang-format on

namespace {

using hostkit::ImageMode;

char* Handover(const std::string& json) {
    char* out = static_cast<char*>(std::malloc(json.size() + 1));
    if (out) std::memcpy(out, json.c_str(), json.size() + 1);
    return out;
}

class ScriptReceiver : public web::RowReceiver {
public:
    void Begin(const hostkit::ImageInfo& info) override {
        uint8_t palette[256 * 3];
        for (int i = 0; i < 256; i++) {
            palette[3 * i] = info.palette[i].r;
            palette[3 * i + 1] = info.palette[i].g;
            palette[3 * i + 2] = info.palette[i].b;
        }
        pcx_js_begin(info.width, info.height, (int)info.mode, info.paletteSize, palette);
    }
    void Rows(int top, int count, const uint8_t* rgba, const uint8_t* indices) override {
        pcx_js_rows(top, count, rgba, indices);
    }
};

class ScriptSupplier : public web::RowSupplier {
public:
    void Rows(int top, int count, uint8_t* out) override { pcx_js_supply(top, count, out); }
};

const char* ModeWord(ImageMode mode) {
    switch (mode) {
        case ImageMode::Bitmap: return "bitmap";
        case ImageMode::Gray: return "gray";
        case ImageMode::Indexed: return "indexed";
        case ImageMode::RGBA: return "rgba";
        case ImageMode::RGB: break;
    }
    return "rgb";
}

}  // namespace

extern "C" {

// Opens page (from 1) of the PCX or DCX file in bytes; name is what the
// info calls the file.
EMSCRIPTEN_KEEPALIVE char* pcx_web_open(const uint8_t* bytes, uint32_t size, const char* name, int page) {
    ScriptReceiver receiver;
    web::OpenOutcome outcome = web::OpenPcx(bytes, size, page, receiver);
    if (!outcome.inspected) return Handover(cli::InfoFailureJson(name, outcome.read.status.message));
    if (outcome.dcx) return Handover(cli::DcxInfoJson(name, size, outcome.pages));
    return Handover(cli::InfoJson(name, outcome.inspection, outcome.read));
}

// Saves width x height pixels as PCX: RGBA rows, or index rows with a
// palette of paletteSize RGB triples. mode: -1 chosen from the pixels, else
// 0 bitmap, 1 grey, 2 indexed, 3 RGB. The file goes out through
// Module.pcxCall.bytes.
EMSCRIPTEN_KEEPALIVE char* pcx_web_save(int32_t width, int32_t height, int indices, const uint8_t* palette,
                                        int paletteSize, int mode, double dpi) {
    web::SaveRequest request;
    request.width = width;
    request.height = height;
    request.indices = indices != 0;
    for (int i = 0; i < paletteSize && i < 256; i++)
        request.palette.push_back({palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]});
    if (mode >= 0 && mode <= 3) request.mode = (ImageMode)mode;
    request.dpi = dpi;
    ScriptSupplier supplier;
    web::SaveOutcome outcome = web::SavePcx(request, supplier);
    if (outcome.status.ok()) pcx_js_bytes(outcome.file.data(), outcome.file.size());
    cli::JsonText j;
    j.Begin().Bool("ok", outcome.status.ok());
    if (outcome.status.ok())
        j.Null("error");
    else
        j.Text("error", outcome.status.message);
    j.Text("mode", ModeWord(outcome.mode)).Texts("warnings", outcome.warnings).End();
    return Handover(j.str());
}

// Draws the about box: the picture's RGB pixels go out through
// Module.pcxCall.bytes, its size and texts in the JSON.
EMSCRIPTEN_KEEPALIVE char* pcx_web_about() {
    web::AboutPicture picture = web::DrawAbout();
    cli::JsonText j;
    j.Begin().Bool("ok", picture.status.ok());
    if (!picture.status.ok()) return Handover(j.Text("error", picture.status.message).End().str());
    if (!picture.image.pixels.empty()) pcx_js_bytes(picture.image.pixels.data(), picture.image.pixels.size());
    j.Null("error").Number("width", picture.image.width).Number("height", picture.image.height);
    j.Begin("texts", '[');
    for (const web::TextBox& t : picture.texts) {
        j.Begin().Text("text", t.text).Bool("centered", t.centered);
        j.Begin("box")
            .Number("top", t.box.top)
            .Number("left", t.box.left)
            .Number("bottom", t.box.bottom)
            .Number("right", t.box.right)
            .End();
        j.End();
    }
    j.End(']');
    return Handover(j.End().str());
}

}  // extern "C"
