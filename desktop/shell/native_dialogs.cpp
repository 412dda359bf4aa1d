/*
 * Supplies the open-file and pick-folder callbacks, both through one modal chooser run. Accepting
 * yields a path; cancelling, or accepting without a filename, yields an empty optional. Only the
 * open-file variant installs filters.
 */
#include "desktop/shell/gtk_shell.hpp"

#include <gtk/gtk.h>

namespace kestrune::desktop {
namespace {

std::optional<std::filesystem::path> run_chooser(GtkFileChooserAction action, bool with_filters) {
    // Title, starting folder and owner window are the system's defaults.
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(nullptr, nullptr, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (with_filters) {
        GtkFileFilter* first = nullptr;
        for (const FileFilter& filter : input_file_filters()) {
            GtkFileFilter* gtk_filter = gtk_file_filter_new();
            gtk_file_filter_set_name(gtk_filter, filter.label.c_str());
            for (const std::string& pattern : dialog_filter_patterns(filter)) {
                gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
            }
            // The chooser takes over the new filter's floating reference, so there is no unref
            // here.
            gtk_file_chooser_add_filter(chooser, gtk_filter);
            if (first == nullptr) {
                first = gtk_filter;
            }
        }
        // Preselects the first filter in the list; with an empty list the chooser stays
        // unfiltered.
        if (first != nullptr) {
            gtk_file_chooser_set_filter(chooser, first);
        }
    }
    std::optional<std::filesystem::path> chosen;
    // This spins a nested main loop until the user answers, so other events are still dispatched
    // while the caller waits.
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(chooser); name != nullptr) {
            chosen = std::filesystem::path(name);
            g_free(name);
        }
    }
    // Creation gave this function its own reference, and no parent window exists to release it.
    g_object_unref(dialog);
    return chosen;
}

} // namespace

FileDialogs native_file_dialogs() {
    return FileDialogs{[] { return run_chooser(GTK_FILE_CHOOSER_ACTION_OPEN, true); },
                       [] { return run_chooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false); }};
}

} // namespace kestrune::desktop
