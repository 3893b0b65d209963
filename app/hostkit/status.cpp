/*
 * Sorts result codes into success, cancel or failure, and looks up words only for failures.
 */
#include "status.h"

#include "pcx_host.h"
#include "toolbox.h"

namespace hostkit {

std::string DescribeCode(int16_t code) {
    // Null selects the fallback below, whose text carries the number.
    if (const char* words = PcxResultWords(code)) return words;
    return "the operation failed (code " + std::to_string(code) + ")";
}

Status FromCode(int16_t code) {
    if (code == 0) return Status::Ok();
    if (code == userCanceledErr) return Status::Cancel();
    return Status::Fail(DescribeCode(code), code);
}

}  // namespace hostkit
