#include "desktop/shell/gtk_shell.hpp"

#include "desktop/commands/blocking_pool.hpp"
#include "desktop/commands/command_table.hpp"
#include "desktop/lib/diagnostic_lines.hpp"
#include "desktop/lib/page_calls.hpp"
#include "desktop/lib/page_events.hpp"
#include "desktop/lib/shutdown.hpp"
#include "pipeline/outputs/run_folder.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <webkit2/webkit2.h>

namespace kestrune::desktop {
namespace {

constexpr const char* kScheme = "kestrune";
constexpr const char* kMessageChannel = "kestrune";

// Runs `work` on the main thread (the one running the event loop).
void post_to_main(std::function<void()> work) {
    auto* boxed = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

struct Shell;

// Delivers program events to the page's subscribers, from any thread.
class PageEventEmitter final : public EventEmitter {
  public:
    explicit PageEventEmitter(Shell& shell) : shell_(shell) {}
    Status emit(std::string_view event, std::string payload_json) override;

  private:
    Shell& shell_;
};

struct QueuedCall {
    std::string name;
    nlohmann::json args;
    Caller caller;
    Responder respond;
};

struct Shell {
    explicit Shell(AppContext app) : context(std::move(app)), emitter(*this) {}

    AppContext context;
    TestMode test = read_test_mode();
    std::thread::id main_thread = std::this_thread::get_id();
    WebKitWebContext* web_context = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    EventListeners listeners;
    PageEventEmitter emitter;
    CommandEnv commands;
    PageCallEnv calls;
    // The page's web process: when it ends unasked, the page is loaded again (see
    // on_web_process_terminated).
    gint64 last_reload_us = 0;
    guint reload_delay_s = 0;
    guint reload_source = 0;
    std::string reload_reason;
    // Counts the documents loaded in the view: answers go only to the one that asked.
    std::uint64_t document = 0;
    // While a call runs on the main thread (a dialog spins its own loop), later calls wait.
    bool busy = false;
    std::deque<QueuedCall> queued;
    // Last member: destroyed first, so no worker outlives what it uses.
    BlockingPool pool;

    const WindowConfig& window_config() const { return context.config.windows.front(); }
    Caller caller() const {
        const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
        return Caller{window_config().label, uri != nullptr && is_local_page_uri(uri)};
    }
};

Status PageEventEmitter::emit(std::string_view event, std::string payload_json) {
    const std::vector<std::uint64_t> ids = shell_.listeners.ids_for(event);
    if (ids.empty()) {
        return {}; // nobody listens: the event is simply not delivered
    }
    std::string script = event_delivery_script(event, ids, payload_json);
    Shell* shell = &shell_;
    post_to_main([shell, script = std::move(script)] {
        if (shell->view != nullptr) {
            webkit_web_view_evaluate_javascript(shell->view, script.c_str(),
                                                static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        }
    });
    return {};
}

// Answers one bridge message, by a script that hands the answer to the page under the call's id.
// The answer is not given as a script value through WebKit's message reply: a reply value made
// after WebKit had moved on from the message's script context (any command slower than a
// moment) crashed this process inside JavaScriptCore.
Responder message_responder(Shell& shell, std::uint64_t id) {
    Shell* owner = &shell;
    const std::uint64_t document = shell.document;
    auto send = [owner, document, id](const std::string& envelope) {
        // A page loaded since the call has nobody waiting for the answer.
        if (owner->view == nullptr || owner->document != document) {
            return;
        }
        const std::string script = answer_delivery_script(id, envelope);
        webkit_web_view_evaluate_javascript(owner->view, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    };
    const std::thread::id main = shell.main_thread;
    return [send, main](CommandReply answer) {
        std::string envelope = reply_envelope(answer);
        if (std::this_thread::get_id() == main) {
            send(envelope);
        } else {
            post_to_main([send, envelope = std::move(envelope)] { send(envelope); });
        }
    };
}

void run_call(Shell& shell, QueuedCall call) {
    shell.queued.push_back(std::move(call));
    if (shell.busy) {
        return;
    }
    shell.busy = true;
    while (!shell.queued.empty()) {
        QueuedCall next = std::move(shell.queued.front());
        shell.queued.pop_front();
        handle_page_call(next.name, std::move(next.args), next.caller, shell.calls,
                         std::move(next.respond));
    }
    shell.busy = false;
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) {
        std::fprintf(stderr, "kestrune: the page sent a message that is not text\n");
        return;
    }
    gchar* raw = jsc_value_to_string(value);
    auto message = parse_page_message(raw != nullptr ? raw : "");
    g_free(raw);
    if (!message) {
        // Without a readable message there is no call id to answer under.
        std::fprintf(stderr, "kestrune: %s\n", message.error().full_text().c_str());
        return;
    }
    Responder respond = message_responder(shell, message->id);
    run_call(shell, QueuedCall{std::move(message->name), std::move(message->args), shell.caller(),
                               std::move(respond)});
}

void finish_not_found(WebKitURISchemeRequest* request, const std::string& text) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    const Shell& shell = *static_cast<const Shell*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (uri == nullptr || !is_local_page_uri(uri)) {
        finish_not_found(request, std::string("not found: ") + (uri != nullptr ? uri : ""));
        return;
    }
    auto page = serve_page(shell.context.pages, path != nullptr ? path : "/");
    if (!page) {
        finish_not_found(request, page.error().full_text());
        return;
    }
    const auto size = static_cast<gint64>(page->bytes.size());
    GBytes* bytes = g_bytes_new(page->bytes.data(), page->bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    const std::string type(page->content_type);
    webkit_uri_scheme_response_set_content_type(response, type.substr(0, type.find(';')).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // With headers of its own the response takes its type from them, so it is named here too.
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy",
                                shell.context.config.security.content_security_policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Only the program's own pages load in the window; links elsewhere go through the opener.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri != nullptr && is_local_page_uri(uri)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

std::string page_address(const Shell& shell) {
    return std::string(kScheme) + "://localhost/" + shell.window_config().content;
}

gboolean reload_page(gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    shell.reload_source = 0;
    shell.last_reload_us = g_get_monotonic_time();
    if (shell.view != nullptr) {
        // The page reads why it was loaded again and says so.
        webkit_web_view_load_uri(
            shell.view, (page_address(shell) + "?reloaded=" + shell.reload_reason).c_str());
    }
    return G_SOURCE_REMOVE;
}

// A web process that crashed or was ended for its memory leaves the window blank: the page is
// loaded again and tells the user. One that keeps failing soon after each load is loaded again
// less often (up to every 30 s), so that a page that cannot live does not spin.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || shell.view == nullptr) {
        return;
    }
    const bool memory = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT;
    shell.reload_reason = memory ? "memory" : "crashed";
    std::fprintf(stderr, "kestrune: the page's web process %s; loading the page again\n",
                 memory ? "went over its memory limit" : "crashed");
    std::fflush(stderr);
    if (shell.reload_source != 0) {
        return;
    }
    constexpr gint64 kSoonUs = 30 * G_USEC_PER_SEC;
    const bool soon =
        shell.last_reload_us != 0 && g_get_monotonic_time() - shell.last_reload_us < kSoonUs;
    shell.reload_delay_s = soon ? std::min(30U, std::max(1U, shell.reload_delay_s * 2)) : 0;
    shell.reload_source = shell.reload_delay_s == 0
                              ? g_idle_add(reload_page, &shell)
                              : g_timeout_add_seconds(shell.reload_delay_s, reload_page, &shell);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_STARTED) {
        Shell& shell = *static_cast<Shell*>(data);
        shell.listeners.clear();
        ++shell.document;
    }
}

// Files dragged onto the window are taken by the shell, not by the page: their paths go to the
// page as the file-drop event.
bool offers_uri_list(GdkDragContext* drag) {
    const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* t = gdk_drag_context_list_targets(drag); t != nullptr; t = t->next) {
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list) {
            return true;
        }
    }
    return false;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer) {
    if (!offers_uri_list(drag)) {
        return FALSE;
    }
    gdk_drag_status(drag, GDK_ACTION_COPY, time);
    return TRUE;
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* drag, gint, gint, guint time, gpointer) {
    if (!offers_uri_list(drag)) {
        return FALSE;
    }
    gtk_drag_get_data(widget, drag, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* drag, guint, gpointer) {
    if (offers_uri_list(drag)) {
        g_signal_stop_emission_by_name(widget, "drag-leave");
    }
}

void on_drag_data(GtkWidget* widget, GdkDragContext* drag, gint, gint, GtkSelectionData* data,
                  guint, guint time, gpointer user) {
    if (!offers_uri_list(drag)) {
        return;
    }
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    Shell& shell = *static_cast<Shell*>(user);
    const guchar* raw = gtk_selection_data_get_data(data);
    const gint length = gtk_selection_data_get_length(data);
    std::vector<std::string> paths;
    if (raw != nullptr && length > 0) {
        paths = file_drop_paths(
            std::string_view(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(length)));
    }
    gtk_drag_finish(drag, !paths.empty(), FALSE, time);
    if (!paths.empty()) {
        (void)shell.emitter.emit(kFileDropEvent, file_drop_payload(paths));
    }
}

GdkPixbuf* icon_pixbuf(const WindowIcon& icon) {
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, WindowIcon::kSize,
                                  WindowIcon::kSize, WindowIcon::kSize * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

void on_window_destroyed(GtkWidget*, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    shell.window = nullptr;
    shell.view = nullptr;
    if (shell.reload_source != 0) {
        g_source_remove(shell.reload_source);
        shell.reload_source = 0;
    }
    gtk_main_quit();
}

// Whether the page's layers can be composited on a GPU. Without one (no render node, or GL
// forced to software) they would be composited by Mesa's emulated GPU, which on a plain
// machine put a second between the window and the first painted page and costs more on every
// frame than the web process painting on the CPU straight away.
bool gpu_compositing_available() {
    if (const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
        software != nullptr && *software != '\0' && std::string_view(software) != "0" &&
        std::string_view(software) != "false") {
        return false;
    }
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        if (entry.path().filename().string().starts_with("renderD")) {
            return true;
        }
    }
    return false;
}

// The page's own background (its --bg). The window and the web view are painted in it from the
// start, so that the seconds before the page's first frame show no light-grey rectangle.
constexpr GdkRGBA kPageBackground{0x0b / 255.0, 0x13 / 255.0, 0x1d / 255.0, 1.0};
constexpr std::string_view kWindowCss = "window { background-color: #0b131d; }";

void paint_page_background(GtkWidget* window, WebKitWebView* view) {
    webkit_web_view_set_background_color(view, &kPageBackground);
    GtkCssProvider* css = gtk_css_provider_new();
    if (gtk_css_provider_load_from_data(css, kWindowCss.data(),
                                        static_cast<gssize>(kWindowCss.size()), nullptr)) {
        gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                       GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    g_object_unref(css);
}

WebKitWebView* create_main_window(Shell& shell, bool controlled_by_automation) {
    const WindowConfig& config = shell.window_config();
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    for (const std::string& script : shell.context.page_scripts) {
        WebKitUserScript* user_script =
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
    }
    webkit_user_content_manager_register_script_message_handler(content, kMessageChannel);
    g_signal_connect(content, "script-message-received::kestrune", G_CALLBACK(on_script_message),
                     &shell);

    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
        "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
        "enable-write-console-messages-to-stdout", shell.test.enabled ? TRUE : FALSE, nullptr);
    // Under the test driver the layers stay composited: its screenshots wait for a composited
    // frame, which a page painted on the CPU does not send once it stands still.
    if (!controlled_by_automation && !gpu_compositing_available()) {
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                              shell.web_context, "user-content-manager", content,
                                              "settings", settings, "is-controlled-by-automation",
                                              controlled_by_automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    GdkGeometry geometry{};
    geometry.min_width = config.min_width;
    geometry.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window), config.resizable ? TRUE : FALSE);
    if (GdkPixbuf* icon = icon_pixbuf(shell.context.icon); icon != nullptr) {
        gtk_window_set_icon(GTK_WINDOW(window), icon);
        g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    paint_page_background(window, view);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &shell);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
    if (config.file_drop) {
        g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), &shell);
        g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), &shell);
        g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), &shell);
        g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), &shell);
    }
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), &shell);

    shell.window = window;
    shell.view = view;
    webkit_web_view_load_uri(view, page_address(shell).c_str());
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    return view;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    return shell.view != nullptr ? shell.view : create_main_window(shell, true);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    const PackageInfo& package = shell.context.config.package;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, package.product_name.c_str());
    webkit_application_info_set_version(info, package.parsed_version.major,
                                        package.parsed_version.minor, package.parsed_version.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), &shell);
}

gboolean on_quit_signal(gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    if (shell.window != nullptr) {
        gtk_widget_destroy(shell.window);
    } else {
        gtk_main_quit();
    }
    return G_SOURCE_CONTINUE;
}

WebKitWebContext* make_web_context(Shell& shell) {
    // Local storage (the saved tuning presets) lives in a persistent data folder.
    const std::string data = std::string(g_get_user_data_dir()) + "/kestrune";
    const std::string cache = std::string(g_get_user_cache_dir()) + "/kestrune";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_register_uri_scheme(context, kScheme, on_page_request, &shell, nullptr);
    if (shell.test.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
    }
    return context;
}

} // namespace

Status run_gtk_shell(AppContext context) {
    if (context.config.windows.empty()) {
        return fail(std::string("the configuration names no window"));
    }
    if (gtk_init_check(nullptr, nullptr) == FALSE) {
        return fail(std::string("cannot open a display for the window"));
    }
    auto shell = std::make_unique<Shell>(std::move(context));
    // The Log tab shows what a console run prints on standard error. Declared after the shell,
    // so the sink goes before the emitter it delivers to.
    const WindowDiagnosticSink notes(DiagnosticForwarder(shell->emitter, post_to_main));
    shell->commands.dialogs = shell->test.enabled && shell->test.dialog_answers
                                  ? scripted_file_dialogs(*shell->test.dialog_answers)
                                  : native_file_dialogs();
    shell->commands.events = &shell->emitter;
    shell->commands.pool = &shell->pool;
    shell->calls.commands = &shell->commands;
    shell->calls.permissions = shell->context.permissions;
    shell->calls.listeners = &shell->listeners;
    shell->calls.opener = shell->test.enabled && shell->test.opener_log
                              ? recording_opener(*shell->test.opener_log)
                              : system_opener();
    shell->commands.operations =
        application_operations(program_prerequisite_probes(shell->test, shell->calls.opener));
    apply_live_test_mode(shell->test);
    shell->web_context = make_web_context(*shell);

    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(signal, on_quit_signal, shell.get());
    }
    // Under automation the driver asks for the window when its session starts.
    if (!shell->test.automation) {
        create_main_window(*shell, false);
    }
    gtk_main();

    stop_live_session_for_close(shell->commands.operations);
    if (shell->pool.running() > 0) {
        // A run still working ends with the process; nothing waits for it. A folder it made
        // and had not yet written to goes with it.
        remove_unfilled_run_folders();
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(0);
    }
    return {};
}

} // namespace kestrune::desktop
