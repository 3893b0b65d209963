// Placeholder until this stage is built; every handler refuses.
#include "pcx.h"

extern "C" {
void DoOptionsPrepare(GlobalData* g) { g->result = kErrBadParams; }
void DoOptionsStart(GlobalData* g) { g->result = kErrBadParams; }
void DoOptionsContinue(GlobalData* g) { g->result = kErrBadParams; }
void DoOptionsFinish(GlobalData* g) { g->result = kErrBadParams; }
void DoEstimatePrepare(GlobalData* g) { g->result = kErrBadParams; }
void DoEstimateStart(GlobalData* g) { g->result = kErrBadParams; }
void DoEstimateContinue(GlobalData* g) { g->result = kErrBadParams; }
void DoEstimateFinish(GlobalData* g) { g->result = kErrBadParams; }
}
