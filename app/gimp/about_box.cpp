/*
 * Runs the module's about selector and answers the dialog it puts up. ShowAboutBox sets a hook on
 * a new session; for each dialog the hook appends the static texts to *texts, then either has
 * RunDialog draw it in GTK and return the button pressed, or answers item 1 at once.
 */
#include "about_box.h"

#include "plugin_host.h"
#include "sequences.h"

#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

namespace gimpplugin {
namespace {

// Masks out the disabled flag, so a disabled text or button is still recognised as its kind.
int16_t Kind(const tb::DialogItemView& item) { return (int16_t)(item.type & ~tb::kItemDisabled); }

// The module's dialog as a GTK dialog: its texts as labels, its buttons as
// the dialog's buttons. Returns the item number of the button pressed.
int16_t RunDialog(const tb::DialogView& view) {
    GtkWidget* dialog = gimp_dialog_new("About the PCX module", "pcx-module-about", nullptr, (GtkDialogFlags)0, nullptr,
                                        nullptr, nullptr);
    GtkWidget* box = gtk_vbox_new(FALSE, 12);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), box, TRUE, TRUE, 0);
    int16_t firstButton = 0;
    for (size_t i = 0; i < view.items.size(); i++) {
        const tb::DialogItemView& item = view.items[i];
        if (Kind(item) == tb::kStaticTextItem) {
            GtkWidget* label = gtk_label_new(item.text.c_str());
            gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
            gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
        } else if (Kind(item) == tb::kButtonItem) {
            // Item numbers count from 1, so items[0] answers 1. Being positive, they can't be
            // confused with GTK's own negative responses, such as the one for a closed window.
            gtk_dialog_add_button(GTK_DIALOG(dialog), item.text.c_str(), (gint)(i + 1));
            if (firstButton == 0) firstButton = (int16_t)(i + 1);
        }
    }
    if (firstButton) gtk_dialog_set_default_response(GTK_DIALOG(dialog), firstButton);
    gtk_widget_show_all(dialog);
    gint response = gimp_dialog_run(GIMP_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Closing the window counts as the default button.
    return response > 0 ? (int16_t)response : (firstButton ? firstButton : 1);
}

}  // namespace

hostkit::Status ShowAboutBox(bool interactive, std::string* texts) {
    hostkit::Status status;
    std::unique_ptr<hostkit::Session> session = NewSession(&status);
    if (!session) return status;
    int shown = 0;
    hostkit::HostHooks hooks;
    hooks.dialog = [&](const tb::DialogView& view) -> int16_t {
        shown++;
        for (const tb::DialogItemView& item : view.items)
            if (Kind(item) == tb::kStaticTextItem) *texts += item.text + "\n";
        return interactive ? RunDialog(view) : 1;
    };
    session->SetHooks(hooks);
    // GTK has to be initialised before RunDialog makes a widget; without a person there, no
    // display is needed.
    if (interactive) gimp_ui_init("file-pcx-module", FALSE);
    status = hostkit::ShowAbout(*session);
    // The selector can succeed without calling the hook, which counts as a failure here.
    if (status.ok() && shown == 0) return hostkit::Status::Fail("the module showed no about box");
    return status;
}

}  // namespace gimpplugin
