// Dialog Manager without a screen: windows are built from DLOG/ALRT
// templates and their DITL item lists, and the host's user-interface driver
// plays the user. Dialogs belong to the thread that created them.
#include "faults.h"
#include "resource_format.h"
#include "ui_detail.h"

#include <algorithm>
#include <cstring>
#include <mutex>

struct DialogRecord {
    int16_t id = 0;
    bool isAlert = false;
    Rect bounds{};
    struct Item {
        int16_t type;
        Handle handle;  // the text of buttons and static text; null otherwise
        Rect box;
        std::string text;
    };
    std::vector<Item> items;
    tb::detail::GrafPort port;
};

namespace tb {
namespace {

struct Driver {
    std::mutex lock;
    UIDriver driver;
};

Driver& TheDriver() {
    static Driver d;
    return d;
}

// This thread's dialogs, the frontmost last.
std::vector<DialogRecord*>& Dialogs() {
    thread_local std::vector<DialogRecord*> dialogs;
    return dialogs;
}

bool IsLive(DialogPtr dialog) {
    auto& all = Dialogs();
    return dialog != nullptr && std::find(all.begin(), all.end(), dialog) != all.end();
}

// The item list of a template; false when missing or malformed.
bool LoadItems(int16_t listId, std::vector<DialogItemView>* items) {
    std::vector<uint8_t> bytes;
    if (!detail::TemplateBytes(rsrc::kItemListType, listId, &bytes) || bytes.size() < 2) return false;
    const uint8_t* p = bytes.data();
    const size_t size = bytes.size();
    int16_t count = rsrc::Load<int16_t>(p);
    if (count < 0) return false;
    size_t at = 2;
    for (int16_t i = 0; i < count; i++) {
        if (size - at < rsrc::kItemFixedSize) return false;
        DialogItemView item;
        item.type = rsrc::Load<int16_t>(p + at);
        item.box = rsrc::LoadRect(p + at + 2);
        size_t length = rsrc::Load<uint16_t>(p + at + 10);
        at += rsrc::kItemFixedSize;
        if (size - at < length) return false;
        item.text.assign(reinterpret_cast<const char*>(p + at), length);
        at += length + (length & 1);
        items->push_back(std::move(item));
    }
    return true;
}

// Reads a DLOG or ALRT template: its rectangle and its item list.
bool LoadWindow(ResType type, int16_t id, Rect* bounds, std::vector<DialogItemView>* items) {
    std::vector<uint8_t> bytes;
    if (!detail::TemplateBytes(type, id, &bytes)) return false;
    size_t fixed = type == rsrc::kDialogType ? rsrc::kDialogFixedSize : rsrc::kAlertSize;
    size_t listAt = type == rsrc::kDialogType ? rsrc::kDialogItemListAt : rsrc::kAlertItemListAt;
    if (bytes.size() < fixed) return false;
    *bounds = rsrc::LoadRect(bytes.data());
    return LoadItems(rsrc::Load<int16_t>(bytes.data() + listAt), items);
}

void Destroy(DialogRecord* d) {
    for (auto& item : d->items)
        if (item.handle) DisposeHandle(item.handle);
    detail::ForgetPort(&d->port);
    delete d;
}

// A live dialog from a description; null when memory runs out.
DialogRecord* Build(const DialogView& view) {
    auto* d = new DialogRecord;
    d->id = view.id;
    d->isAlert = view.isAlert;
    d->bounds = view.bounds;
    for (const DialogItemView& v : view.items) {
        Handle h = nullptr;
        int16_t kind = (int16_t)(v.type & ~kItemDisabled);
        if (kind == kButtonItem || kind == kStaticTextItem) {
            h = NewHandle((int32_t)v.text.size());
            if (h == nullptr) {
                Destroy(d);
                return nullptr;
            }
            if (!v.text.empty()) std::memcpy(*h, v.text.data(), v.text.size());
        }
        d->items.push_back(DialogRecord::Item{v.type, h, v.box, v.text});
    }
    Dialogs().push_back(d);
    return d;
}

void Dispose(DialogRecord* d) {
    auto& all = Dialogs();
    auto it = std::find(all.begin(), all.end(), d);
    if (it == all.end()) return;  // not a live dialog of this thread
    all.erase(it);
    Destroy(d);
}

// Shows the dialog to the driver, with its port current, and returns the
// item the user activated.
int16_t Run(DialogRecord* d) {
    DialogView view;
    view.id = d->id;
    view.isAlert = d->isAlert;
    view.bounds = d->bounds;
    view.dialog = d;
    for (const auto& item : d->items) view.items.push_back(DialogItemView{item.type, item.box, item.text});
    UIDriver driver;
    {
        Driver& shared = TheDriver();
        std::lock_guard<std::mutex> guard(shared.lock);
        driver = shared.driver;
    }
    detail::GrafPort* previous = detail::SwapPort(&d->port);
    int16_t item = driver ? driver(view) : 1;
    detail::SwapPort(previous);
    return item;
}

}  // namespace

void InstallUIDriver(UIDriver driver) {
    Driver& shared = TheDriver();
    std::lock_guard<std::mutex> guard(shared.lock);
    shared.driver = std::move(driver);
}

DialogPtr NewDialog(const DialogView& view) { return Build(view); }

namespace detail {

GrafPort* PortOf(DialogPtr dialog) { return IsLive(dialog) ? &dialog->port : nullptr; }

}  // namespace detail
}  // namespace tb

extern "C" {

// storage and behind are not used: the record is always allocated here, and
// there is only one layer of windows.
DialogPtr GetNewDialog(int16_t dialogID, void*, WindowPtr) {
    if (tb::detail::CountCall(tb::Routine::GetNewDialog) != noErr) return nullptr;
    tb::DialogView view;
    view.id = dialogID;
    if (!tb::LoadWindow(tb::rsrc::kDialogType, dialogID, &view.bounds, &view.items)) return nullptr;
    return tb::Build(view);
}

// The filter is not called: there are no events to filter.
void ModalDialog(ModalFilterProcPtr, int16_t* itemHit) {
    auto& all = tb::Dialogs();
    *itemHit = all.empty() ? 0 : tb::Run(all.back());
}

void DisposDialog(DialogPtr dialog) {
    if (dialog) tb::Dispose(dialog);
}

void GetDItem(DialogPtr dialog, int16_t item, int16_t* itemType, Handle* itemHandle, Rect* box) {
    *itemType = 0;
    *itemHandle = nullptr;
    *box = Rect{0, 0, 0, 0};
    if (!tb::IsLive(dialog) || item < 1 || (size_t)item > dialog->items.size()) return;
    const auto& found = dialog->items[(size_t)item - 1];
    *itemType = found.type;
    *itemHandle = found.handle;
    *box = found.box;
}

// -1 when the alert cannot be shown, as when its template is missing.
int16_t CautionAlert(int16_t alertID, ModalFilterProcPtr) {
    if (tb::detail::CountCall(tb::Routine::CautionAlert) != noErr) return -1;
    tb::DialogView view;
    view.id = alertID;
    view.isAlert = true;
    if (!tb::LoadWindow(tb::rsrc::kAlertType, alertID, &view.bounds, &view.items)) return -1;
    DialogRecord* d = tb::Build(view);
    if (d == nullptr) return -1;
    int16_t item = tb::Run(d);
    tb::Dispose(d);
    return item;
}

}  // extern "C"
