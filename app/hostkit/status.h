// What a host operation ended with: a module or Toolbox code, or a host-side
// failure, with words for people.
#pragma once

#include <cstdint>
#include <string>

namespace hostkit {

enum class Outcome {
    Ok,
    Failed,    // the module or a file operation failed
    Cancelled  // the user asked to stop
};

struct Status {
    Outcome outcome = Outcome::Ok;
    int16_t code = 0;     // the module's or Toolbox's code, 0 when none
    std::string message;  // plain words, never only a number

    bool ok() const { return outcome == Outcome::Ok; }
    static Status Ok() { return {}; }
    static Status Fail(std::string message, int16_t code = 0) { return {Outcome::Failed, code, std::move(message)}; }
    static Status Cancel() { return {Outcome::Cancelled, -128, "cancelled"}; }
};

// Plain words for a result code of the module or the Toolbox.
std::string DescribeCode(int16_t code);

// A Status for a failed call of the module, from its result code.
Status FromCode(int16_t code);

}  // namespace hostkit
