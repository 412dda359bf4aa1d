#include "desktop/shell/gtk_shell.hpp"

#include <gio/gio.h>
#include <string>
#include <vector>

namespace kestrune::desktop {
namespace {

namespace fs = std::filesystem;

Status launch_default(const char* uri) {
    GError* error = nullptr;
    // The address is one argument of the launch; no shell ever sees it.
    if (g_app_info_launch_default_for_uri(uri, nullptr, &error) == FALSE) {
        std::string text = error != nullptr ? error->message : "the system could not open it";
        g_clear_error(&error);
        return fail(std::move(text));
    }
    return {};
}

std::string file_uri(const fs::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    gchar* uri = g_file_get_uri(file);
    std::string text = uri != nullptr ? uri : "";
    g_free(uri);
    g_object_unref(file);
    return text;
}

// The file manager's own "show these items" call; false when no file manager answers.
bool show_in_file_manager(std::span<const fs::path> paths) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const fs::path& path : paths) {
        g_variant_builder_add(&uris, "s", file_uri(path).c_str());
    }
    GVariant* result = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
    g_object_unref(bus);
    if (result == nullptr) {
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(result);
    return true;
}

} // namespace

OpenerBackend system_opener() {
    OpenerBackend backend;
    backend.open_url = [](std::string_view url) {
        return launch_default(std::string(url).c_str());
    };
    // Paths arrive resolved and checked (launch_path): they are opened as they are.
    backend.open_path = [](const fs::path& path) { return launch_default(file_uri(path).c_str()); };
    backend.reveal = [](std::span<const fs::path> paths) -> Status {
        if (paths.empty() || show_in_file_manager(paths)) {
            return {};
        }
        // Without a file manager service, open each folder that holds an item, once.
        for (const fs::path& folder : reveal_folders(paths)) {
            if (auto opened = launch_default(file_uri(folder).c_str()); !opened) {
                return opened;
            }
        }
        return {};
    };
    return backend;
}

} // namespace kestrune::desktop
