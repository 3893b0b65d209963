// The entry point's state record, the selector table and the result rules.
#include "module_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using hostkit::Session;

// The data cell holds 0 until the first call stores a Handle in it, cast to an integer. Tests that
// look inside the record cast the cell back and dereference the handle once to reach GlobalData.
// The check that the cell is no longer 0 has to be an ASSERT, since everything after it goes
// through that handle.
TEST(EntryPoint, FirstCallCreatesZeroedStateWithBitMasks) {
    Session session(main_entry);
    EXPECT_EQ(session.dataCell(), 0);
    EXPECT_EQ(session.Call(kSelectorOptionsContinue), 0);
    ASSERT_NE(session.dataCell(), 0);

    Handle h = reinterpret_cast<Handle>(session.dataCell());
    EXPECT_FALSE(tb::IsLocked(h)) << "the record is locked only during a call";
    const GlobalData* g = reinterpret_cast<const GlobalData*>(*h);
    const uint8_t masks[8] = {1, 2, 4, 8, 16, 32, 64, 128};
    for (int i = 0; i < 8; i++) EXPECT_EQ(g->bitMask[i], masks[i]);
    // The record still holds the block's address after the call returns, so it is not all zero
    // even when nothing has been done yet.
    EXPECT_EQ(g->host, &session.block());
    EXPECT_EQ(g->result, 0);
    EXPECT_EQ(g->ioPos, 0);
    EXPECT_EQ(g->dataLeft, 0u);
    EXPECT_EQ(g->rowBufferId, 0);
    EXPECT_EQ(g->shortFileWarned, 0);
}

TEST(EntryPoint, StateSurvivesBetweenCalls) {
    Session session(main_entry);
    session.Call(kSelectorOptionsContinue);
    intptr_t cell = session.dataCell();
    Handle h = reinterpret_cast<Handle>(cell);
    // The 42 is written straight into the record between two calls; a second call that cleared or
    // replaced the record would lose it.
    reinterpret_cast<GlobalData*>(*h)->pixelFormat = 42;
    session.Call(kSelectorOptionsFinish);
    EXPECT_EQ(session.dataCell(), cell);
    EXPECT_EQ(reinterpret_cast<GlobalData*>(*h)->pixelFormat, 42);
}

TEST(EntryPoint, SelectorsOutsideTheTableAreRefused) {
    Session session(main_entry);
    // The list reaches both ends of int16_t, 32767 and -32768. A signed check against the upper
    // bound alone would let the negative ones through.
    for (int32_t selector : {17, 100, 32767, -1, -2, -32768}) {
        EXPECT_EQ(session.Call((int16_t)selector), kErrBadParams) << selector;
    }
}

TEST(EntryPoint, OnlyTheLow16BitsOfTheSelectorCount) {
    // The entry point is called directly, with a cell owned by the test, so that all 32 bits of
    // the selector reach it. The session only lends its parameter block.
    Session session(main_entry);
    HostParamBlock& block = session.block();
    intptr_t cell = 0;
    // Starting at 1 proves that the 0 expected below was written by the call.
    int16_t result = 1;
    // 0x10007 is selector 7 (options continue, which does nothing).
    main_entry(0x10007, &block, &cell, &result);
    EXPECT_EQ(result, 0);
    // 0x10011 is selector 17, outside the table; 0xFFFF0007 is 7 again.
    main_entry(0x10011, &block, &cell, &result);
    EXPECT_EQ(result, kErrBadParams);
    main_entry((int32_t)0xFFFF0007u, &block, &cell, &result);
    EXPECT_EQ(result, 0);
    // The session does not know this local cell, so the test must dispose of the handle itself.
    tb::DisposeHandle(reinterpret_cast<Handle>(cell));
}

TEST(EntryPoint, AFailureDoesNotLeakIntoTheNextCall) {
    Session session(main_entry);
    EXPECT_EQ(session.Call(-1), kErrBadParams);
    EXPECT_EQ(session.Call(kSelectorOptionsContinue), 0);
    Handle h = reinterpret_cast<Handle>(session.dataCell());
    EXPECT_EQ(reinterpret_cast<GlobalData*>(*h)->result, 0);
}

TEST(EntryPoint, OptionsContinueAndFinishChangeOnlyHostAndResult) {
    Session session(main_entry);
    session.Call(kSelectorOptionsContinue);
    Handle h = reinterpret_cast<Handle>(session.dataCell());
    // The copy is taken after one call, when host and result already hold the values that later
    // calls write again. That is why the whole record can be compared byte for byte.
    GlobalData before = *reinterpret_cast<GlobalData*>(*h);
    HostParamBlock blockBefore = session.block();
    for (int16_t selector : {kSelectorOptionsContinue, kSelectorOptionsFinish}) {
        EXPECT_EQ(session.Call(selector), 0);
        GlobalData after = *reinterpret_cast<GlobalData*>(*h);
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << selector;
        EXPECT_EQ(std::memcmp(&blockBefore, &session.block(), sizeof blockBefore), 0) << selector;
    }
}

TEST(EntryPoint, FailedFirstAllocationReportsMemErrorAndIsRetried) {
    Session session(main_entry);
    tb::ResetFaults();
    tb::FailNthCall(tb::Routine::NewHandleClear, 1, memFullErr);
    EXPECT_EQ(session.Call(kSelectorOptionsContinue), memFullErr);
    EXPECT_EQ(session.dataCell(), 0) << "the cell stays 0 so the next call retries";
    EXPECT_EQ(session.Call(kSelectorOptionsContinue), 0);
    EXPECT_NE(session.dataCell(), 0);
}

TEST(EntryPoint, DispatchRefreshesHostEvenForBadSelectors) {
    GlobalData g;
    InitGlobals(&g);
    HostParamBlock a{}, b{};
    int16_t result = 0;
    Dispatch(7, &a, &g, &result);
    EXPECT_EQ(g.host, &a);
    // The leftover 123 must not come back as the outcome: the call below has to report its own
    // kErrBadParams.
    g.result = 123;
    Dispatch(-5, &b, &g, &result);
    EXPECT_EQ(g.host, &b);
    EXPECT_EQ(result, kErrBadParams);
}

}  // namespace
