#include "plugin_host.h"

namespace gimpplugin {

const hostkit::ModuleLibrary* Module(std::string* error) {
    // The module sits at a fixed place relative to the plug-in, in the build
    // tree and after an install alike.
    return adapters::Module(PCX_ADAPTER_MODULE_REL, error);
}

std::unique_ptr<hostkit::Session> NewSession(hostkit::Status* status) {
    std::string error;
    const hostkit::ModuleLibrary* module = Module(&error);
    if (module == nullptr) {
        *status = hostkit::Status::Fail(error);
        return nullptr;
    }
    return std::make_unique<hostkit::Session>(module->entry());
}

}  // namespace gimpplugin
