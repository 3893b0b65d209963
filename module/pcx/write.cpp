// Placeholder until this stage is built; every handler refuses.
#include "pcx.h"

extern "C" {
void DoWritePrepare(GlobalData* g) { g->result = kErrBadParams; }
void DoWriteStart(GlobalData* g) { g->result = kErrBadParams; }
void DoWriteContinue(GlobalData* g) { g->result = kErrBadParams; }
void DoWriteFinish(GlobalData* g) { g->result = kErrBadParams; }
}
