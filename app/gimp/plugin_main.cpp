// The GIMP 2.10 plug-in: PCX files opened and exported through the module.
// Its procedures have names of their own, so GIMP's own PCX plug-in stays
// installed and can still be chosen by name; GIMP chooses these for PCX
// files (see kMagic).
#include "about_box.h"
#include "drawable_source.h"
#include "layer_sink.h"
#include "plugin_procedures.h"

#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <string>

namespace {

using namespace gimpplugin;

// Lower wins among the handlers that match a file by name.
constexpr gint kHandlerPriority = -10;
// A PCX file: byte 0 is 10, the version below 6, the encoding below 2 and
// 1 to 8 bits per pixel. GIMP 2.10 picks a loader for a file by its magic
// before its priority counts, and takes this one over the shorter magic of
// its own PCX plug-in (tried with GIMP 2.10.34; the tests check it).
constexpr const char kMagic[] = "0&,byte,10,1&,byte,<6,2&,byte,<2,3&,byte,>0,3,byte,<9";

// Describes the plug-in to GIMP in three blocks: load, export, about. Within each block the
// install call comes first, because the MIME, handler, priority and menu calls refer to the
// procedure by the name it was installed under.
void Query() {
    static const GimpParamDef loadArgs[] = {
        {GIMP_PDB_INT32, (gchar*)"run-mode", (gchar*)"The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
        {GIMP_PDB_STRING, (gchar*)"filename", (gchar*)"The name of the file to load"},
        {GIMP_PDB_STRING, (gchar*)"raw-filename", (gchar*)"The name entered"},
    };
    // The status that leads each reply is not declared here. GIMP expects it ahead of the declared
    // results, so the image travels in gValues[1].
    static const GimpParamDef loadResults[] = {
        {GIMP_PDB_IMAGE, (gchar*)"image", (gchar*)"Output image"},
    };
    static const GimpParamDef exportArgs[] = {
        {GIMP_PDB_INT32, (gchar*)"run-mode", (gchar*)"The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
        {GIMP_PDB_IMAGE, (gchar*)"image", (gchar*)"Input image"},
        {GIMP_PDB_DRAWABLE, (gchar*)"drawable", (gchar*)"Drawable to export"},
        {GIMP_PDB_STRING, (gchar*)"filename", (gchar*)"The name of the file to export the image in"},
        {GIMP_PDB_STRING, (gchar*)"raw-filename", (gchar*)"The name entered"},
    };
    static const GimpParamDef aboutArgs[] = {
        {GIMP_PDB_INT32, (gchar*)"run-mode", (gchar*)"The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
    };
    static const GimpParamDef aboutResults[] = {
        {GIMP_PDB_STRING, (gchar*)"texts", (gchar*)"The about box's texts, a line each"},
    };

    gimp_install_procedure(kLoadProcedure, "Opens PCX images through the PCX module",
                           "Opens monochrome, 4-, 16- and 256-colour, greyscale and 24-bit PCX files. A file whose "
                           "image data end early opens with the rest filled in.",
                           "pcx", "pcx", "2026", "PCX image (PCX module)", nullptr, GIMP_PLUGIN, G_N_ELEMENTS(loadArgs),
                           G_N_ELEMENTS(loadResults), loadArgs, loadResults);
    gimp_register_file_handler_mime(kLoadProcedure, "image/x-pcx");
    gimp_register_magic_load_handler(kLoadProcedure, "pcx,pcc", "", kMagic);
    gimp_register_file_handler_priority(kLoadProcedure, kHandlerPriority);

    // The star in each image type also admits the variant with alpha; RunExport has it flattened
    // before anything is written. No results are declared, so a successful export returns the
    // status alone.
    gimp_install_procedure(kExportProcedure, "Exports PCX images through the PCX module",
                           "Indexed images become 16-colour (four planes) or 256-colour files, black-and-white "
                           "indexed images monochrome files, greyscale images 8-bit grey files and RGB images 24-bit "
                           "files; alpha is flattened.",
                           "pcx", "pcx", "2026", "PCX image (PCX module)", "INDEXED*, GRAY*, RGB*", GIMP_PLUGIN,
                           G_N_ELEMENTS(exportArgs), 0, exportArgs, nullptr);
    gimp_register_file_handler_mime(kExportProcedure, "image/x-pcx");
    gimp_register_save_handler(kExportProcedure, "pcx,pcc", "");
    gimp_register_file_handler_priority(kExportProcedure, kHandlerPriority);

    gimp_install_procedure(kAboutProcedure, "About the PCX module", "Shows the PCX module's about box.", "pcx", "pcx",
                           "2026", "About the PCX Module", "", GIMP_PLUGIN, G_N_ELEMENTS(aboutArgs),
                           G_N_ELEMENTS(aboutResults), aboutArgs, aboutResults);
    gimp_plugin_menu_register(kAboutProcedure, "<Image>/Help");
}

// Return values live until the next run; GIMP reads them after Run returns.
GimpParam gValues[2];
// Owns the characters that gValues[1] points to when the second value is a string. Changing it
// invalidates that pointer, so it is set before c_str() is taken and then left alone.
std::string gText;

// Reports success with the status alone. A caller with a result to return calls this first, then
// fills gValues[1] and raises *count to 2; in the other order the count would drop back to 1 and
// the result would be lost.
void Succeed(gint* count, GimpParam** values) {
    gValues[0].type = GIMP_PDB_STATUS;
    gValues[0].data.d_status = GIMP_PDB_SUCCESS;
    *count = 1;
    *values = gValues;
}

// GIMP shows the message of a failed procedure as its error message.
void Fail(const std::string& message, gint* count, GimpParam** values) {
    // The message is often a temporary of the caller, gone before GIMP reads the reply, so the
    // reply points at this copy.
    gText = message;
    gValues[0].type = GIMP_PDB_STATUS;
    gValues[0].data.d_status = GIMP_PDB_EXECUTION_ERROR;
    gValues[1].type = GIMP_PDB_STRING;
    gValues[1].data.d_string = (gchar*)gText.c_str();
    *count = 2;
    *values = gValues;
}

// File names need not be valid UTF-8, while GIMP's messages must be. GLib returns a converted
// string that the caller owns, so it is copied and freed here.
std::string DisplayName(const char* path) {
    gchar* name = g_filename_display_name(path);
    std::string s = name;
    g_free(name);
    return s;
}

// Params follow the order of loadArgs, so the path is params[1]. The image ID that LoadPcxImage
// returns becomes the second reply value.
void RunLoad(const GimpParam* params, gint* count, GimpParam** values) {
    const char* path = params[1].data.d_string;
    gchar* title = g_strdup_printf("Opening '%s'", DisplayName(path).c_str());
    gimp_progress_init(title);
    g_free(title);
    hostkit::Status status;
    bool shortFile = false;
    gint32 image = LoadPcxImage(path, &status, &shortFile);
    // Only -1 is a failure. A short file still has a valid image, so it earns a message below and
    // then goes on to succeed.
    if (image == -1) return Fail(DisplayName(path) + ": " + status.message, count, values);
    if (shortFile)
        gimp_message((DisplayName(path) + ": the image data end early; the rest of the image is filled in").c_str());
    gimp_progress_update(1.0);
    Succeed(count, values);
    gValues[1].type = GIMP_PDB_IMAGE;
    gValues[1].data.d_image = image;
    *count = 2;
}

// Params follow the order of exportArgs. The image and drawable IDs are kept in local variables
// because gimp_export_image may replace both with those of a temporary copy.
void RunExport(GimpRunMode mode, const GimpParam* params, gint* count, GimpParam** values) {
    gint32 image = params[1].data.d_image, drawable = params[2].data.d_drawable;
    const char* path = params[3].data.d_string;
    // Alpha and layers are flattened on a copy of the image; interactively
    // GIMP says so first.
    const bool interactive = mode == GIMP_RUN_INTERACTIVE;
    // The export dialog needs the toolkit set up first; a non-interactive run shows no dialog and
    // skips this.
    if (interactive) gimp_ui_init("file-pcx-module", FALSE);
    GimpExportReturn exported =
        gimp_export_image(&image, &drawable, interactive ? "PCX" : nullptr,
                          (GimpExportCapabilities)(GIMP_EXPORT_CAN_HANDLE_RGB | GIMP_EXPORT_CAN_HANDLE_GRAY |
                                                   GIMP_EXPORT_CAN_HANDLE_INDEXED));
    // Cancelling is the user's choice, not an error, so it has its own status and no message. No
    // copy exists at this point, so there is nothing to delete.
    if (exported == GIMP_EXPORT_CANCEL) {
        gValues[0].type = GIMP_PDB_STATUS;
        gValues[0].data.d_status = GIMP_PDB_CANCEL;
        *count = 1;
        *values = gValues;
        return;
    }
    gchar* title = g_strdup_printf("Exporting '%s'", DisplayName(path).c_str());
    gimp_progress_init(title);
    g_free(title);
    // The export step can leave the drawable as it was, for instance when the user chooses to
    // ignore the advice. The check therefore looks at the drawable itself, and one with alpha is
    // refused before SavePcxImage is called.
    hostkit::Status status = gimp_drawable_has_alpha(drawable)
                                 ? hostkit::Status::Fail("the image still has an alpha channel: flatten it first")
                                 : SavePcxImage(image, drawable, path);
    // Only GIMP_EXPORT_EXPORT means that image now names a temporary copy; otherwise it is still
    // the user's own image and must not be deleted. This comes before the status check so that a
    // failed save drops the copy too.
    if (exported == GIMP_EXPORT_EXPORT) gimp_image_delete(image);
    if (!status.ok()) return Fail(DisplayName(path) + ": " + status.message, count, values);
    Succeed(count, values);
}

// Interactive or not, the texts collected by ShowAboutBox go back to the caller as the procedure's
// result.
void RunAbout(GimpRunMode mode, gint* count, GimpParam** values) {
    std::string texts;
    hostkit::Status status = ShowAboutBox(mode == GIMP_RUN_INTERACTIVE, &texts);
    if (!status.ok()) return Fail("the about box could not be shown: " + status.message, count, values);
    gText = texts;
    Succeed(count, values);
    gValues[1].type = GIMP_PDB_STRING;
    gValues[1].data.d_string = (gchar*)gText.c_str();
    *count = 2;
}

void Run(const gchar* name, gint nparams, const GimpParam* params, gint* count, GimpParam** values) {
    gegl_init(nullptr, nullptr);
    // Each procedure takes the run mode as its first argument. A call without arguments counts as
    // non-interactive, so no dialog is expected of it.
    GimpRunMode mode = nparams > 0 ? (GimpRunMode)params[0].data.d_int32 : GIMP_RUN_NONINTERACTIVE;
    std::string procedure = name;
    // The count is checked before the handler indexes params: RunLoad reads up to params[1] and
    // RunExport up to params[3].
    if (procedure == kLoadProcedure && nparams >= 3) return RunLoad(params, count, values);
    if (procedure == kExportProcedure && nparams >= 5) return RunExport(mode, params, count, values);
    if (procedure == kAboutProcedure) return RunAbout(mode, count, values);
    // An unknown name, or a load or export with too few arguments, ends here with a calling error
    // and no message.
    gValues[0].type = GIMP_PDB_STATUS;
    gValues[0].data.d_status = GIMP_PDB_CALLING_ERROR;
    *count = 1;
    *values = gValues;
}

}  // namespace

// The two nulls are the init and quit hooks, which this plug-in does without. Query describes the
// procedures and Run carries them out.
const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, Query, Run};

// Expands to the program's main function, which hands PLUG_IN_INFO to libgimp.
MAIN()
