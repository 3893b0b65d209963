// Every test runs with handle relocation stress on: each unlocked block moves
// whenever the Memory Manager is entered, so a stale pointer into one fails
// under the sanitizer.
#include "toolbox_control.h"

#include <gtest/gtest.h>

namespace {

class StressEnvironment : public ::testing::Environment {
public:
    void SetUp() override { tb::SetRelocationStress(true); }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new StressEnvironment);

}  // namespace
