// Shared set-up of the dialog tests: the module's compiled resources open,
// a known screen, and a session whose dialog hook records what was shown.
#pragma once

#include "session.h"
#include "toolbox_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pcxtest {

inline void OpenModuleResources() {
    std::string error;
    ASSERT_TRUE(tb::OpenResourceFile(PCX_RESOURCE_PATH, &error)) << error;
}

// The module's resources as the process first had them: whatever a test
// left open or closed is closed, and the module's file opened again.
inline void ReopenModuleResources() {
    tb::CloseResourceFiles();
    OpenModuleResources();
}

// Texts of a dialog's items joined, for looking up words.
inline std::string AllText(const tb::DialogView& view) {
    std::string all;
    for (const auto& item : view.items) all += item.text + "\n";
    return all;
}

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        tb::ResetFaults();
        ReopenModuleResources();
        tb::SetMainScreen(640, 480);
        hostkit::HostHooks hooks;
        hooks.dialog = [this](const tb::DialogView& view) -> int16_t {
            shown_.push_back(view);
            return answer_;
        };
        session_.SetHooks(hooks);
    }
    // Leaves the module's resources open, as the process found them.
    void TearDown() override {
        ReopenModuleResources();
        tb::ResetFaults();
    }

    hostkit::Session session_{main_entry};
    std::vector<tb::DialogView> shown_;
    int16_t answer_ = 1;  // the item the scripted user activates
};

}  // namespace pcxtest
