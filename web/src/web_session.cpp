#include "web_session.h"

#include "host_api.h"
#include "toolbox_control.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The module's entry point, linked in rather than looked up.
extern "C" void main_entry(int32_t selector, HostParamBlock* block, intptr_t* data, int16_t* result);

// The module's compiled resource file (made at build time).
extern const uint8_t kModuleResources[];
extern const size_t kModuleResourcesSize;

namespace web {

std::unique_ptr<hostkit::Session> NewSession(hostkit::Status* status) {
    static std::string error;
    static const bool opened = tb::OpenResourceData("pcx_format.rsrc", kModuleResources, kModuleResourcesSize, &error);
    if (!opened) {
        *status = hostkit::Status::Fail("cannot open the module's resources: " + error);
        return nullptr;
    }
    *status = hostkit::Status::Ok();
    return std::make_unique<hostkit::Session>(&main_entry);
}

}  // namespace web
