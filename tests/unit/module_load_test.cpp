// The shipped module, loaded from its file as a host loads it.
#include "module_library.h"
#include "session.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

namespace {

// Returns what the command writes to standard output. Its exit status is dropped, and a command
// that can't start or prints nothing gives an empty string, so callers can't tell these cases
// apart.
std::string RunCommand(const std::string& command) {
    std::string out;
    // The deleter is pclose, so every return closes the pipe and waits for the child.
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
    if (!p) return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p.get())) > 0) out.append(buf.data(), n);
    return out;
}

TEST(ModuleLibrary, LoadsAndAnswersThroughMainEntry) {
    std::string error;
    auto module = hostkit::ModuleLibrary::Load(PCX_MODULE_PATH, &error);
    ASSERT_TRUE(module) << error;
    // Declared after module, so it is destroyed first and the module handle outlives the session
    // that calls its entry point.
    hostkit::Session session(module->entry());
    EXPECT_EQ(session.Call(kSelectorOptionsContinue), 0);
    EXPECT_NE(session.dataCell(), 0);
    EXPECT_EQ(session.Call(17), -30500);
    EXPECT_NE(module->Symbol("OutlineOK"), nullptr);
    EXPECT_EQ(module->Symbol("AllocateBuffers"), nullptr) << "internal routines stay hidden";
}

TEST(ModuleLibrary, ExportsItsInterfaceAndDefinesNoToolboxRoutine) {
    // nm prints address, type and name, and awk keeps the name. The leading newline puts one
    // before the first name too, as the search for hidden names needs; with no output the string
    // has length 1, hence the skip below 2.
    std::string defined = "\n" + RunCommand(std::string("nm -D --defined-only ") + PCX_MODULE_PATH + " | awk '{print $3}'");
    if (defined.size() < 2) GTEST_SKIP() << "nm is not available";
    for (const char* name : {"main_entry", "Dispatch", "InitGlobals", "readBYTE", "readWORD", "readDWORD",
                             "readCount", "writeBYTE", "writeWORD", "writeDWORD", "writeCount", "CenterDialog",
                             "ShowAlert", "DoAbout", "OutlineOK", "OutlineGroup", "GetParameters"}) {
        EXPECT_NE(defined.find(std::string(name) + "\n"), std::string::npos) << name;
    }
    for (const char* name : {"FSRead", "FSWrite", "SetFPos", "GetEOF", "NewHandleClear", "MemError", "HLock",
                             "HUnlock", "GetResource", "CautionAlert", "GetMainDevice", "AllocateBuffers",
                             "decode", "encode"}) {
        // Newlines on both sides match whole names only: an exported "xdecode" would not count as
        // "decode".
        EXPECT_EQ(defined.find(std::string("\n") + name + "\n"), std::string::npos) << name;
    }
}

TEST(ModuleLibrary, MissingFileGivesAMessage) {
    std::string error;
    auto module = hostkit::ModuleLibrary::Load("/nonexistent/pcx_format.so", &error);
    EXPECT_FALSE(module);
    EXPECT_NE(error.find("cannot load"), std::string::npos) << error;
}

}  // namespace
