#include "loader_host.h"

#include "pcx.h"
#include "pcx_inspect.h"
#include "toolbox_control.h"

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

namespace pixbufloader {
namespace {

// The module sits at a fixed place relative to the loader, in the build
// tree and after an install alike.
std::string ModulePathBesideLoader() {
    if (const char* env = std::getenv("PCX_MODULE"); env && *env) return env;
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&ModulePathBesideLoader), &self) == 0 || self.dli_fname == nullptr)
        return "pcx_format.so";
    std::filesystem::path dir = std::filesystem::path(self.dli_fname).parent_path();
    return (dir / PCX_LOADER_MODULE_REL / "pcx_format.so").lexically_normal().string();
}

// gdk-pixbuf opens loaders with local binding, so the Toolbox stand-in the
// loader brought in is invisible to libraries loaded later. The module
// expects the Toolbox from its host process: make the stand-in global.
void ShareToolboxWithModule() {
    Dl_info toolbox{};
    if (dladdr(reinterpret_cast<void*>(&tb::OpenMemoryFile), &toolbox) == 0 || toolbox.dli_fname == nullptr) return;
    // Keeps a reference for the life of the process, as the module does.
    dlopen(toolbox.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL);
}

}  // namespace

const hostkit::ModuleLibrary* Module(std::string* error) {
    static std::once_flag once;
    static std::unique_ptr<hostkit::ModuleLibrary> module;
    static std::string loadError;
    std::call_once(once, [] {
        ShareToolboxWithModule();
        module = hostkit::ModuleLibrary::Load(ModulePathBesideLoader(), &loadError);
    });
    if (!module && error) *error = loadError;
    return module.get();
}

hostkit::Status CheckPixelCount(int64_t width, int64_t height) {
    uint64_t pixels = (uint64_t)(width > 0 ? width : 0) * (uint64_t)(height > 0 ? height : 0);
    if (pixels <= kMaxPixels) return hostkit::Status::Ok();
    return hostkit::Status::Fail("the image is " + std::to_string(width) + " x " + std::to_string(height) +
                                     " pixels, more than the limit of " + std::to_string(kMaxPixels),
                                 memFullErr);
}

hostkit::Status ExplainReadFailure(hostkit::Status status, const uint8_t* file, size_t size) {
    if (status.code != kErrCannotRead) return status;
    hostkit::PcxInspection info;
    std::string error;
    int marker = size >= 769 ? file[size - 769] : -1;
    if (!hostkit::InspectPcxHeader(file, size < 128 ? size : 128, (int64_t)size, marker, &info, &error)) {
        status.message = error;
    } else if (!info.refusal.empty()) {
        status.message = info.refusal;
    }
    return status;
}

void SetError(GError** error, const hostkit::Status& status, int fallback) {
    int code = fallback;
    switch (status.code) {
        case kErrCannotRead: code = GDK_PIXBUF_ERROR_CORRUPT_IMAGE; break;
        case kErrBadParams: code = GDK_PIXBUF_ERROR_UNKNOWN_TYPE; break;
        case memFullErr: code = GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY; break;
        default: break;
    }
    g_set_error_literal(error, GDK_PIXBUF_ERROR, code, status.message.c_str());
}

}  // namespace pixbufloader
