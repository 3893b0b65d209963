// The about box: selector 0 alone. The module shows its dialog through the
// session's dialog hook during the call.
#include "sequences.h"

namespace hostkit {

Status ShowAbout(Session& session) { return FromCode(session.Call(kSelectorAbout)); }

}  // namespace hostkit
