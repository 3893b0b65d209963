// Placeholder until this stage is built; every handler refuses.
#include "pcx.h"

extern "C" {
void DoReadPrepare(GlobalData* g) { g->result = kErrBadParams; }
void DoReadStart(GlobalData* g) { g->result = kErrBadParams; }
void DoReadContinue(GlobalData* g) { g->result = kErrBadParams; }
void DoReadFinish(GlobalData* g) { g->result = kErrBadParams; }
}
