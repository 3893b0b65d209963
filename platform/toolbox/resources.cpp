// Resource Manager over compiled resource files (format in resource_format.h).
//
// The open files are shared by every thread; the loaded copies that
// GetResource hands out are per thread, because the module changes them in
// place (a template's rectangle) and documents may run on several threads.
#include "faults.h"
#include "resource_format.h"
#include "ui_detail.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>

namespace tb {
namespace {

using Key = std::pair<ResType, int16_t>;

// The path doubles as the file's identity: opening the same name again replaces the earlier entry.
struct ResourceFile {
    std::string path;
    std::map<Key, std::vector<uint8_t>> resources;
};

struct OpenFiles {
    std::mutex lock;
    std::vector<ResourceFile> files;  // searched newest first
};

OpenFiles& Files() {
    static OpenFiles files;
    return files;
}

// Changes whenever the open files change, so that each thread drops copies
// loaded from files that may no longer be open.
std::atomic<uint64_t> gGeneration{1};

// One thread's loaded copies, which it owns and disposes of when the files change or the thread
// ends. A Handle from GetResource is therefore borrowed, and dangles after either. The generation
// starts at 0 and the global one at 1, so a thread's first lookup always synchronises.
struct LoadedCopies {
    uint64_t generation = 0;
    std::map<Key, Handle> handles;

    ~LoadedCopies() { Release(); }
    void Release() {
        for (auto& entry : handles) DisposeHandle(entry.second);
        handles.clear();
    }
};

LoadedCopies& Loaded() {
    thread_local LoadedCopies copies;
    return copies;
}

// Copies each resource out of bytes into file. On failure file may already hold some entries, so
// the caller must discard it.
bool Parse(const std::vector<uint8_t>& bytes, ResourceFile* file, std::string* error) {
    auto fail = [error](const char* why) {
        if (error) *error = why;
        return false;
    };
    if (bytes.size() < rsrc::kFileHeaderSize || std::memcmp(bytes.data(), rsrc::kMagic, sizeof rsrc::kMagic) != 0)
        return fail("not a compiled resource file");
    const uint8_t* p = bytes.data();
    if (rsrc::Load<uint16_t>(p + 8) != rsrc::kByteOrderMark)
        return fail("the resource file was built for a different byte order");
    uint64_t count = rsrc::Load<uint32_t>(p + 12);
    // Bounds every entry read below. A 48-byte file has room for (48 - 16) / 16 = 2 entries, so a
    // count of 3 is refused.
    if (count > (bytes.size() - rsrc::kFileHeaderSize) / rsrc::kEntrySize)
        return fail("the resource file's directory is cut short");
    for (uint64_t i = 0; i < count; i++) {
        const uint8_t* e = p + rsrc::kFileHeaderSize + i * rsrc::kEntrySize;
        Key key{rsrc::Load<uint32_t>(e), rsrc::Load<int16_t>(e + 4)};
        uint64_t offset = rsrc::Load<uint32_t>(e + 8);
        uint64_t length = rsrc::Load<uint32_t>(e + 12);
        // Both values were widened from 32 bits, so the sum cannot wrap. A resource ending exactly
        // at the end of the file is accepted.
        if (offset + length > bytes.size()) return fail("a resource lies beyond the end of the resource file");
        // Duplicates are refused only within one file; across files the newest one wins.
        if (file->resources.count(key)) return fail("the resource file holds a resource twice");
        file->resources[key].assign(p + offset, p + offset + length);
    }
    return true;
}

// Copies the bytes while the lock is held, so the result stays valid if another thread closes the
// file.
bool FindInFiles(ResType type, int16_t id, std::vector<uint8_t>* bytes) {
    OpenFiles& open = Files();
    std::lock_guard<std::mutex> guard(open.lock);
    for (auto file = open.files.rbegin(); file != open.files.rend(); ++file) {
        auto it = file->resources.find(Key{type, id});
        if (it != file->resources.end()) {
            *bytes = it->second;
            return true;
        }
    }
    return false;
}

}  // namespace

bool OpenResourceFile(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    return OpenResourceData(path, bytes.data(), bytes.size(), error);
}

// Parses into a local file first, so bad data leaves the open files as they were.
bool OpenResourceData(const std::string& name, const uint8_t* data, size_t size, std::string* error) {
    std::vector<uint8_t> bytes(data, data + size);
    ResourceFile file;
    file.path = name;
    std::string why;
    if (!Parse(bytes, &file, &why)) {
        if (error) *error = name + ": " + why;
        return false;
    }
    OpenFiles& open = Files();
    {
        std::lock_guard<std::mutex> guard(open.lock);
        // Opening a file again (the module loaded twice) reads it afresh.
        std::erase_if(open.files, [&](const ResourceFile& f) { return f.path == name; });
        open.files.push_back(std::move(file));
    }
    // Raised only after the list has changed. Raised earlier, a thread could store old bytes under
    // the new generation and keep them.
    gGeneration++;
    return true;
}

void CloseResourceFiles() {
    {
        OpenFiles& open = Files();
        std::lock_guard<std::mutex> guard(open.lock);
        open.files.clear();
    }
    gGeneration++;
    // Only the calling thread's copies go at once; other threads drop theirs at their next
    // GetResource or when they end.
    Loaded().Release();
}

namespace detail {

// Prefers this thread's loaded copy, so that changes made in place through its Handle are seen.
// Copies of an older generation are passed over but not released here.
bool TemplateBytes(ResType type, int16_t id, std::vector<uint8_t>* bytes) {
    LoadedCopies& copies = Loaded();
    if (copies.generation == gGeneration.load()) {
        auto it = copies.handles.find(Key{type, id});
        if (it != copies.handles.end() && *it->second != nullptr) {
            Handle h = it->second;
            int32_t size = GetHandleSize(h);  // may move h's block: read *h after
            bytes->assign(reinterpret_cast<uint8_t*>(*h), reinterpret_cast<uint8_t*>(*h) + size);
            return true;
        }
    }
    return FindInFiles(type, id, bytes);
}

}  // namespace detail
}  // namespace tb

extern "C" {

// Repeated calls return the same Handle until the open files change. The call is counted even when
// the copy is already loaded.
Handle GetResource(ResType type, int16_t id) {
    if (tb::detail::CountCall(tb::Routine::GetResource) != noErr) return nullptr;
    tb::LoadedCopies& copies = tb::Loaded();
    // Read before the search: if the files change in between, the copy carries the older number
    // and is dropped at the next call.
    uint64_t generation = tb::gGeneration.load();
    if (copies.generation != generation) {
        copies.Release();
        copies.generation = generation;
    }
    auto it = copies.handles.find(tb::Key{type, id});
    if (it != copies.handles.end()) return it->second;
    std::vector<uint8_t> bytes;
    if (!tb::FindInFiles(type, id, &bytes)) return nullptr;
    Handle h = tb::NewHandle((int32_t)bytes.size());
    if (h == nullptr) return nullptr;
    // An empty resource still yields a valid Handle of size 0. No Memory Manager call comes
    // between NewHandle and this read of *h, so the block cannot have moved.
    if (!bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
    copies.handles[tb::Key{type, id}] = h;
    return h;
}

}  // extern "C"
