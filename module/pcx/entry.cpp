// The module's one entry point: it keeps the state record alive through the
// host's data cell and routes each selector to its handler.
#include "pcx.h"

#include <string.h>

namespace {

typedef void (*Handler)(GlobalData* g);

// Selector n is handled by kHandlers[n].
// clang-format off
constexpr Handler kHandlers[] = {
    DoAbout,
    DoReadPrepare, DoReadStart, DoReadContinue, DoReadFinish,
    DoOptionsPrepare, DoOptionsStart, DoOptionsContinue, DoOptionsFinish,
    DoEstimatePrepare, DoEstimateStart, DoEstimateContinue, DoEstimateFinish,
    DoWritePrepare, DoWriteStart, DoWriteContinue, DoWriteFinish,
};
// clang-format on
constexpr uint32_t kLastSelector = sizeof(kHandlers) / sizeof(kHandlers[0]) - 1;
static_assert(kLastSelector == kSelectorWriteFinish, "one handler per selector");

}  // namespace

extern "C" {

void main_entry(int32_t selector, HostParamBlock* block, intptr_t* data, int16_t* result) {
    if (*data == 0) {
        Handle h = NewHandleClear((int32_t)sizeof(GlobalData));
        *data = (intptr_t)h;
        if (h == nullptr) {
            // The cell stays 0, so the next call tries again.
            *result = MemError();
            return;
        }
        HLock(h);
        InitGlobals((GlobalData*)*h);
        HUnlock(h);
    }
    Handle h = (Handle)*data;
    HLock(h);
    Dispatch((int16_t)selector, block, (GlobalData*)*h, result);
    HUnlock(h);
}

void InitGlobals(GlobalData* g) {
    memset(g, 0, sizeof(*g));
    for (int i = 0; i < 8; i++) g->bitMask[i] = (uint8_t)(1u << i);
    g->encoding = kEncodingRunLength;
}

void Dispatch(int16_t selector, HostParamBlock* block, GlobalData* g, int16_t* result) {
    g->host = block;
    g->result = 0;
    // Negative selectors widen to large unsigned values and are refused too.
    if ((uint32_t)(int32_t)selector > kLastSelector) {
        g->result = kErrBadParams;
    } else {
        kHandlers[selector](g);
    }
    *result = g->result;
}

}  // extern "C"
