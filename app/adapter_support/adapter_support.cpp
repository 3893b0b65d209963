/*
 * Gives a failed read a message that says why, and holds the shared module lookup and the pixel
 * limit. Both ExplainReadFailure overloads return a status at once unless its code is
 * kErrCannotRead; otherwise they inspect the file and pass the findings to WithRefusal. Only the
 * message is ever replaced, so a caller can go on testing the code it started with.
 */
#include "adapter_support.h"

#include "pcx_classify.h"
#include "pcx_host.h"
#include "pcx_inspect.h"

#include <climits>
#include <cstring>

namespace adapters {
namespace {

// An inspection that failed supplies its own error, and one that succeeded supplies its refusal.
// When the inspector finds nothing to refuse, the module's message stays.
hostkit::Status WithRefusal(hostkit::Status status, bool inspected, const cli::PcxInspection& info,
                            const std::string& error) {
    if (!inspected)
        status.message = error;
    else if (!info.refusal.empty())
        status.message = info.refusal;
    return status;
}

}  // namespace

const hostkit::ModuleLibrary* Module(const char* relativeDir, std::string* error) {
    return hostkit::ModuleLibrary::Shared(hostkit::FindModulePath({}, relativeDir), error);
}

hostkit::Status CheckPixelCount(int64_t width, int64_t height) {
    // A negative side counts as zero. 10000 x 10000 is exactly the limit and passes; 10001 x 10000
    // fails.
    uint64_t pixels = (uint64_t)(width > 0 ? width : 0) * (uint64_t)(height > 0 ? height : 0);
    if (pixels <= kMaxPixels) return hostkit::Status::Ok();
    return hostkit::Status::Fail("the image is " + std::to_string(width) + " x " + std::to_string(height) +
                                     " pixels, more than the limit of " + std::to_string(kMaxPixels),
                                 memFullErr);
}

// The classifier's reason for refusing a file held in memory.
static int RefusalOf(const uint8_t* file, size_t size) {
    struct Bytes {
        const uint8_t* data;
        size_t size;
    } bytes{file, size};
    auto readAt = [](void* context, int32_t offset, void* buffer, int32_t count) -> int16_t {
        const Bytes* b = static_cast<const Bytes*>(context);
        // The sum is made in size_t, where two large int32_t values cannot overflow on a 64-bit
        // build. A range that runs past the end copies nothing.
        if (offset < 0 || count < 0 || (size_t)offset + (size_t)count > b->size) return eofErr;
        std::memcpy(buffer, b->data + offset, (size_t)count);
        return 0;
    };
    FileHeader header;
    PcxTail tail;
    PcxKind kind;
    // The classifier takes a 32-bit length, so a larger size is capped, not wrapped to a negative
    // one.
    int32_t length = size > (size_t)INT32_MAX ? INT32_MAX : (int32_t)size;
    if (PcxReadAndClassify(readAt, &bytes, length, &header, &tail, &kind) != 0) return kRefusalTooShort;
    return kind.refusal;
}

hostkit::Status ExplainReadFailure(hostkit::Status status, const uint8_t* file, size_t size, int* refusal) {
    // Set before the early return, so the caller never reads a stale reason.
    if (refusal) *refusal = kRefusalNone;
    if (status.code != kErrCannotRead) return status;
    if (refusal) *refusal = RefusalOf(file, size);
    cli::PcxInspection info;
    std::string error;
    bool inspected = cli::InspectPcxMemory(file, size, &info, &error);
    return WithRefusal(std::move(status), inspected, info, error);
}

hostkit::Status ExplainReadFailure(hostkit::Status status, const std::string& path) {
    if (status.code != kErrCannotRead) return status;
    cli::PcxInspection info;
    std::string error;
    bool inspected = cli::InspectPcxFile(path, &info, &error);
    return WithRefusal(std::move(status), inspected, info, error);
}

}  // namespace adapters
