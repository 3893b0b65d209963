// A host for tests that call the module's routines directly: a session whose
// buffer procedures and hooks serve a GlobalData record set up as the entry
// point would, and memory files as the open file.
#pragma once

#include "codec_paths.h"
#include "pcx.h"
#include "session.h"
#include "test_memory.h"
#include "toolbox_control.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pcxtest {

class ModuleFixture : public ::testing::Test {
protected:
    ModuleFixture() : session_(main_entry), scope_(session_) {
        InitGlobals(&g_);
        g_.host = &session_.block();
        g_.codecPath = ForcedCodecPath();
    }
    ~ModuleFixture() override {
        if (fileRef_) tb::CloseFile(fileRef_);
    }
    void SetUp() override {
        tb::ResetFaults();
        ASSERT_NE(g_.codecPath, kCodecPathEnd) << "PCX_TEST_CODEC_PATH names no coding of the codec";
        if (g_.codecPath != kCodecBest && !CodecPathRuns(g_.codecPath)) GTEST_SKIP() << "this CPU lacks the coding";
    }

    HostParamBlock& host() { return session_.block(); }

    // Makes a memory file the open file: with the given contents, or empty
    // and writable.
    void OpenFile(const std::vector<uint8_t>& bytes) {
        if (fileRef_) tb::CloseFile(fileRef_);
        fileRef_ = tb::OpenMemoryFile(bytes.data(), bytes.size());
        host().fileRef = fileRef_;
    }
    void CreateFile() {
        if (fileRef_) tb::CloseFile(fileRef_);
        fileRef_ = tb::CreateMemoryFile();
        host().fileRef = fileRef_;
    }
    std::vector<uint8_t> FileBytes() const { return tb::MemoryFileContents(fileRef_); }

    hostkit::Session session_;
    pcxtest::TestMemory memory_{session_};
    hostkit::Session::Scope scope_;
    GlobalData g_{};
    int16_t fileRef_ = 0;
};

}  // namespace pcxtest
