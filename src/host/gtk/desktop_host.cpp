#include "host/gtk/desktop_host.h"

#include "bridge_js.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "host/assets.h"
#include "host/permissions.h"
#include "platform/fs.h"

namespace quillery::host::gtk {
namespace {

constexpr const char* kMessageHandler = "quillery";
constexpr const char* kKeysHandler = "quilleryKeys";
// How long the page has to save after SIGTERM or the session's end before the app ends anyway:
// beyond the bridge's wait for a key that never reaches the page (10 s), so the page's own save
// comes first. It takes well under a second when every key arrives.
constexpr guint kTerminateSeconds = 12;
// After that, how long a box still up may keep the loop from ending.
constexpr guint kExitSeconds = 4;

constexpr const char* kClipboardUnknown = "Unknown error while interacting with the clipboard: {}";
constexpr const char* kClipboardEmpty =
    "The clipboard contents were not available in the requested format or the clipboard is empty.";

struct Host {
  App* app = nullptr;
  DesktopConfig config;
  std::function<Result<void>(App&)> setup_hook;
  GtkApplication* gapp = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* layout = nullptr;   // menu bar above the web view
  GtkWidget* menubar = nullptr;
  WebKitWebView* view = nullptr;
  std::thread::id main_thread;
  std::optional<int> exit_status;
  // Key presses handed to the web view since its page began (the bridge's key count).
  std::uint64_t keys_handed = 0;
  // The key press the display handed us and the toolkit is handing on now. A key the page did
  // not take comes through the view once more (the web view hands it on to the window's
  // accelerators), and counted twice it would be waited for in vain: only this one counts.
  GdkEvent* key_from_display = nullptr;
  // SIGTERM or the session's end asked the page to save and quit.
  bool terminating = false;
  // QUILLERY_SMOKE: calls, events and the end are traced on standard output for the
  // desktop smoke test; nothing else changes.
  bool smoke = false;
};

Host& host() {
  static Host h;
  return h;
}

bool on_main_thread() { return std::this_thread::get_id() == host().main_thread; }

void smoke_line(const std::string& line) {
  if (!host().smoke) return;
  std::printf("smoke %s\n", line.c_str());
  std::fflush(stdout);
}

std::string shorten(std::string_view text) {
  if (text.size() > 300) return std::string(text.substr(0, 300)) + "...";
  return std::string(text);
}

// Queues `fn` on the main loop; never runs it inline, so callers are never re-entered.
void post_to_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs `fn` on the main thread and waits for it: at once when already there (GTK's
// modal dialogs then spin their own loop), else through the main loop.
template <class T>
T run_on_main(std::function<T()> fn) {
  if (on_main_thread()) return fn();
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  post_to_main([promise, fn = std::move(fn)] { promise->set_value(fn()); });
  return future.get();
}

bool is_own_uri(const char* uri) {
  if (!uri) return false;
  std::string prefix = std::string(kOrigin) + "/";
  return std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

// --- the asset scheme ---

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
  if (path.empty() || path == "/") path = "/index.html";
  std::optional<Asset> asset;
  if (is_own_uri(uri)) asset = find_asset(path);
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::string bytes = asset_bytes(*asset);
  gsize size = bytes.size();
  GBytes* data = g_bytes_new(bytes.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  std::string mime(asset->mime);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

// --- calls from the page ---

// Every answer goes back as one JSON text {"ok": value} or {"err": text}; the bridge
// resolves or rejects the page's promise with it.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  Host& h = host();
  JSCContext* context = jsc_value_get_context(value);
  g_object_ref(context);
  webkit_script_message_reply_ref(reply);
  auto respond = [context, reply](bool ok, std::string body_json) {
    std::string text = ok ? "{\"ok\":" : "{\"err\":";
    append_json_for_script(text, body_json);
    text += '}';
    // An answer is held several times over on its way to the page, which for a large one
    // (the list of every note) is megabytes each time: the body goes before the engine's copy.
    std::string().swap(body_json);
    JSCValue* answer = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  };

  const char* uri = h.view ? webkit_web_view_get_uri(h.view) : nullptr;
  if (!is_own_uri(uri)) {
    respond(false, json("Calls are accepted from the application's own page only").dump());
    return TRUE;
  }
  Result<CallMessage> message = fail("not a text");
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    message = read_call_message(text);
    g_free(text);
  }
  if (!message) {
    respond(false, json("The call could not be read: it needs a command name and JSON arguments").dump());
    return TRUE;
  }
  std::string name = std::move(message->name);
  json args = std::move(message->args);
  std::string traced;
  if (h.smoke) traced = name + " " + shorten(args.dump(-1, ' ', false, json::error_handler_t::replace));
  // Answers of tasks are written on their own thread; the main loop only hands the text on.
  Call call = Call::answered_as_text(name, std::move(args), [respond, traced](bool ok, std::string body) {
    if (host().smoke) smoke_line("call " + traced + (ok ? " -> ok " : " -> err ") + shorten(body));
    if (on_main_thread()) {
      respond(ok, std::move(body));
    } else {
      post_to_main([respond, ok, body = std::move(body)]() mutable { respond(ok, std::move(body)); });
    }
  });
  call.window_label = h.config.window.label;
  call.origin = kOrigin;
  h.app->invoke(call);
  return TRUE;
}

// The bridge asks how many keys the window handed to the page (see bridge.js).
gboolean on_keys_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  Host& h = host();
  JSCValue* answer =
      jsc_value_new_number(jsc_value_get_context(value), is_own_uri(h.view ? webkit_web_view_get_uri(h.view) : nullptr)
                                                             ? static_cast<double>(h.keys_handed)
                                                             : 0.0);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

// Runs before the web view's own handler, which hands the key to the page; keys taken by the
// window's accelerators or a dialog never come here.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
  Host& h = host();
  if (reinterpret_cast<GdkEvent*>(event) != h.key_from_display) return FALSE;
  h.key_from_display = nullptr;
  h.keys_handed++;
  return FALSE;
}

// Every event from the display passes here once on its way into the toolkit.
void on_display_event(GdkEvent* event, gpointer) {
  Host& h = host();
  h.key_from_display = event->type == GDK_KEY_PRESS ? event : nullptr;
  gtk_main_do_event(event);
  h.key_from_display = nullptr;
}

// Events reach the page through the bridge's dispatcher.
void send_event_to_page(const std::string& event, const json& payload) {
  Host& h = host();
  if (!h.view) return;
  std::string script = "window.__QUILLERY_DISPATCH__ && window.__QUILLERY_DISPATCH__(" + json(event).dump() + ", " +
                       payload.dump(-1, ' ', true, json::error_handler_t::replace) + ");";
  webkit_web_view_evaluate_javascript(h.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// --- navigation and the window's life ---

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (!is_own_uri(webkit_uri_request_get_uri(request))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  Host& h = host();
  if (event == WEBKIT_LOAD_STARTED) {
    // A new page starts with no listeners of its own.
    h.app->clear_page_listening();
  }
  // Keys from here on go to the new document, which counts from nothing.
  if (event == WEBKIT_LOAD_COMMITTED) h.keys_handed = 0;
  if (event == WEBKIT_LOAD_FINISHED && h.smoke) {
    smoke_line("loaded");
    // Counts the runs in local storage (so the test sees it survive a restart) and makes
    // one call through the page's bridge.
    const char* probe =
        "(() => { const k = 'quillery-smoke-runs'; const n = Number(localStorage.getItem(k) || '0');"
        " localStorage.setItem(k, String(n + 1));"
        " window.__QUILLERY__.invoke('plugin:event|emit', { event: 'smoke-storage', payload: n }).catch(() => {});"
        " window.__QUILLERY__.invoke('get_app_version').catch(() => {}); })();";
    webkit_web_view_evaluate_javascript(view, probe, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

// A crashed page would leave an empty window behind: load it again.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  std::fprintf(stderr, "The page's web process ended (%s)\n",
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory or terminated");
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(view);
}

// The close button: held back while the page listens for the request (it saves and then
// destroys the window); otherwise the window closes, which ends the application.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer) {
  Host& h = host();
  if (h.app->page_listens(kCloseRequestedEvent)) {
    (void)h.app->emit(kCloseRequestedEvent, nullptr);
    return TRUE;
  }
  if (!h.exit_status) h.exit_status = 0;
  return FALSE;
}

void on_window_destroy(GtkWidget*, gpointer) {
  Host& h = host();
  h.view = nullptr;
  h.window = nullptr;
  h.layout = nullptr;
  h.menubar = nullptr;
}

void end_application(int status) {
  Host& h = host();
  h.exit_status = status;
  smoke_line("exit " + std::to_string(status));
  if (h.window) gtk_widget_destroy(h.window);
  if (h.gapp) g_application_quit(G_APPLICATION(h.gapp));
}

// After SIGTERM, or the session's end, the app ends once the page had its time to save,
// saved or not; the process ends regardless a little later.
gboolean end_after_terminate(gpointer) {
  end_application(host().exit_status.value_or(0));
  g_timeout_add_seconds(
      kExitSeconds,
      [](gpointer) -> gboolean {
        std::fflush(nullptr);
        std::_Exit(host().exit_status.value_or(0));
      },
      nullptr);
  return G_SOURCE_REMOVE;
}

// Keys typed right before the signal can still wait in the display connection and the
// toolkit's queue: not yet handed to the page, they are not in the count the page waits for
// before it saves. The page is asked to quit once the window has handed on every one of them.
gboolean ask_page_to_quit(gpointer) {
  Host& h = host();
  if (!h.window) return G_SOURCE_REMOVE;
  // Events dispatch ahead of this idle; one still queued means the loop is held up elsewhere.
  if (gdk_events_pending()) return G_SOURCE_CONTINUE;
  smoke_line("keys handed before quit " + std::to_string(h.keys_handed));
  (void)h.app->emit("quit-requested", nullptr);
  return G_SOURCE_REMOVE;
}

// SIGTERM (a logout, a shutdown, `kill`) and the end of the desktop session: the page writes
// what is pending and closes the window, as for Quit, within a bounded time; a second request,
// or a page that does not listen, ends the app at once.
gboolean on_terminate(gpointer) {
  Host& h = host();
  smoke_line("terminate");
  if (h.terminating || !h.window || !h.app->page_listens("quit-requested")) {
    end_application(h.exit_status.value_or(0));
    return G_SOURCE_CONTINUE;
  }
  h.terminating = true;
  // A round trip to the display: every event it sent before the signal is in our queue now.
  gdk_display_sync(gtk_widget_get_display(h.window));
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, ask_page_to_quit, nullptr, nullptr);
  g_timeout_add_seconds(kTerminateSeconds, end_after_terminate, nullptr);
  return G_SOURCE_CONTINUE;
}

void on_session_end(GtkApplication*, gpointer) { on_terminate(nullptr); }

// --- the window ---

WebKitWebContext* make_context(const DesktopConfig& config) {
  // Our own storage folder, never the web engine's default place, so local storage
  // survives restarts where we expect it.
  std::string data = config.storage_folder + "/data";
  std::string cache = config.storage_folder + "/cache";
  (void)platform::create_dirs(data);
  (void)platform::create_dirs(cache);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // Tests on machines without user namespaces may switch the sandbox off; the product never does.
  const char* no_sandbox = std::getenv("QUILLERY_TEST_NO_WEB_SANDBOX");
  webkit_web_context_set_sandbox_enabled(context, !(no_sandbox && std::strcmp(no_sandbox, "1") == 0));
  webkit_web_context_register_uri_scheme(context, kScheme, serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  return context;
}

// The toolkit's interface font, for the page's "System" font: the web view's own system-ui is
// fontconfig's default face, not the desktop's choice.
void hand_interface_font_to_page(App& app) {
  GtkSettings* settings = gtk_settings_get_default();
  gchar* name = nullptr;
  if (settings) g_object_get(settings, "gtk-font-name", &name, nullptr);
  PangoFontDescription* font = name ? pango_font_description_from_string(name) : nullptr;
  const char* family = font ? pango_font_description_get_family(font) : nullptr;
  if (family && *family) app.page_info["interfaceFont"] = family;
  if (font) pango_font_description_free(font);
  g_free(name);
}

WebKitUserContentManager* make_content_manager() {
  hand_interface_font_to_page(*host().app);
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  std::string allow = std::string(kOrigin) + "/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  std::string bridge = host().app->bridge_script(kBridgeJs);
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandler, nullptr);
  std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_script_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kKeysHandler, nullptr);
  std::string keys = std::string("script-message-with-reply-received::") + kKeysHandler;
  g_signal_connect(manager, keys.c_str(), G_CALLBACK(on_keys_message), nullptr);
  return manager;
}

// --- the desktop's light or dark preference ---
// Three sources say the desktop is dark: the freedesktop appearance setting (the settings
// portal, else the GNOME key it mirrors), a dark GTK theme by name, and GTK_THEME naming a
// dark variant ("Adwaita:dark"). The appearance setting is handed to the toolkit as its
// prefer-dark flag, which the web view follows for the page's "prefers-color-scheme", so the
// page's "System" theme is dark from its first paint and follows later changes.

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr guint32 kPreferDark = 1;

// The value inside any number of variant wrappings (the portal's Read answers a variant in one).
std::optional<guint32> scheme_value(GVariant* value) {
  GVariant* v = g_variant_ref(value);
  while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  std::optional<guint32> out;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(v);
  g_variant_unref(v);
  return out;
}

// Asked only of a portal that runs already: starting one is the desktop's business.
std::optional<bool> portal_prefers_dark(GDBusConnection* bus) {
  if (!bus) return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(bus, kPortal, kPortalPath, kPortalSettings, "Read",
                                                g_variant_new("(ss)", kAppearance, "color-scheme"), nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
  if (!reply) return std::nullopt;
  GVariant* value = g_variant_get_child_value(reply, 0);
  auto scheme = scheme_value(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  if (!scheme) return std::nullopt;
  return *scheme == kPreferDark;
}

// The GNOME key, when its schema is installed (GSettings ends the process for an unknown one).
GSettings* interface_settings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
  if (!schema) return nullptr;
  bool has_key = g_settings_schema_has_key(schema, "color-scheme");
  g_settings_schema_unref(schema);
  return has_key ? g_settings_new("org.gnome.desktop.interface") : nullptr;
}

bool gsettings_prefers_dark(GSettings* settings) {
  gchar* scheme = g_settings_get_string(settings, "color-scheme");
  bool dark = scheme && std::strcmp(scheme, "prefer-dark") == 0;
  g_free(scheme);
  return dark;
}

struct Appearance {
  bool toolkit_prefers_dark = false;  // the user's own GTK setting, kept when the desktop turns light
  GSettings* gnome = nullptr;
};

Appearance& appearance() {
  static Appearance a;
  return a;
}

void apply_appearance(bool desktop_dark) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  g_object_set(settings, "gtk-application-prefer-dark-theme",
               (desktop_dark || appearance().toolkit_prefers_dark) ? TRUE : FALSE, nullptr);
}

void on_portal_setting(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       gpointer) {
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
  if (std::strcmp(space, kAppearance) == 0 && std::strcmp(key, "color-scheme") == 0) {
    if (auto scheme = scheme_value(value)) apply_appearance(*scheme == kPreferDark);
  }
  g_variant_unref(value);
}

void on_gnome_setting(GSettings* settings, const gchar*, gpointer) { apply_appearance(gsettings_prefers_dark(settings)); }

// Once, before the window is made: reads the desktop's preference and follows its changes.
void follow_desktop_appearance() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  gboolean own = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &own, nullptr);
  appearance().toolkit_prefers_dark = own;
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(host().gapp));
  if (auto dark = portal_prefers_dark(bus)) {
    apply_appearance(*dark);
    g_dbus_connection_signal_subscribe(bus, kPortal, kPortalSettings, "SettingChanged", kPortalPath, kAppearance,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_portal_setting, nullptr, nullptr);
    return;
  }
  if (GSettings* gnome = interface_settings()) {
    appearance().gnome = gnome;
    apply_appearance(gsettings_prefers_dark(gnome));
    g_signal_connect(gnome, "changed::color-scheme", G_CALLBACK(on_gnome_setting), nullptr);
  }
}

bool desktop_prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name, nullptr);
  std::string name = theme_name ? theme_name : "";
  g_free(theme_name);
  // GTK_THEME replaces the theme without changing the setting's name.
  const char* forced = std::getenv("GTK_THEME");
  std::string variant = forced ? forced : "";
  return prefer_dark || name.ends_with("-dark") || name.ends_with(":dark") || variant.ends_with(":dark");
}

// The window and the web view wear the page's background from the first frame, so the
// toolkit's grey never shows while the web process starts. The menu bar, which has no
// background of its own, keeps the toolkit's.
void paint_background(GtkWidget* window, WebKitWebView* view, const WindowBackground& background) {
  const std::string& colour = desktop_prefers_dark() ? background.dark : background.light;
  GdkRGBA rgba;
  if (colour.empty() || !gdk_rgba_parse(&rgba, colour.c_str())) return;
  webkit_web_view_set_background_color(view, &rgba);
  gtk_widget_set_name(window, "quillery-main");
  GtkCssProvider* css = gtk_css_provider_new();
  std::string rules = "#quillery-main { background-color: " + colour +
                      "; }\n#quillery-main menubar { background-color: @theme_bg_color; }\n";
  if (gtk_css_provider_load_from_data(css, rules.c_str(), -1, nullptr))
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

void create_window() {
  Host& h = host();
  const WindowConfig& w = h.config.window;
  // Before the web view exists, so that its first paint already knows light from dark.
  follow_desktop_appearance();
  WebKitWebContext* context = make_context(h.config);
  WebKitUserContentManager* content = make_content_manager();
  h.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                        nullptr));
  g_object_unref(context);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(h.view);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Frames are composited off the thread that handles the page's input: painted on the CPU,
  // each frame is painted there, so fast typing falls behind and a click overtakes the keys typed
  // before it. (Switched on only after the first frame, the compositor no longer follows a
  // scroll: the window kept showing the top of the note.)
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  if (h.smoke) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  g_signal_connect(h.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(h.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(h.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(h.view, "key-press-event", G_CALLBACK(on_key_press), nullptr);
  gdk_event_handler_set(on_display_event, nullptr, nullptr);

  h.window = gtk_application_window_new(h.gapp);
  gtk_window_set_title(GTK_WINDOW(h.window), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(h.window), w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(h.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(h.window), FALSE);
  paint_background(h.window, h.view, h.config.background);
  h.layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(h.layout), GTK_WIDGET(h.view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(h.window), h.layout);
  g_signal_connect(h.window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
  g_signal_connect(h.window, "destroy", G_CALLBACK(on_window_destroy), nullptr);
  std::string uri = std::string(kOrigin) + "/" + w.page;
  webkit_web_view_load_uri(h.view, uri.c_str());
  gtk_widget_show_all(h.window);
}

// The window comes first, then the setup hook, as the application expects.
bool ensure_window() {
  Host& h = host();
  if (h.window) return true;
  if (h.exit_status) return false;
  create_window();
  if (h.setup_hook) {
    auto ok = h.setup_hook(*h.app);
    if (!ok) {
      std::fprintf(stderr, "Failed to setup app: %s\n", ok.error().c_str());
      std::fflush(stderr);
      std::_Exit(1);
    }
  }
  return true;
}

// The first launch, and every later plain launch handed over to this one.
void on_activate(GApplication*, gpointer) {
  if (!ensure_window()) return;
  gtk_window_present(GTK_WINDOW(host().window));
  smoke_line("activate");
}

void on_open(GApplication*, GFile** files, gint count, const gchar*, gpointer) {
  Host& h = host();
  // The open that brings up the window carries this start's command line.
  bool at_start = h.window == nullptr;
  if (!ensure_window()) return;
  std::vector<std::string> urls;
  for (gint i = 0; i < count; ++i) {
    char* uri = g_file_get_uri(files[i]);
    if (uri) urls.emplace_back(uri);
    g_free(uri);
  }
  for (const auto& u : urls) smoke_line("open " + u);
  if (h.app->open_urls) h.app->open_urls(urls, at_start);
  if (h.window) gtk_window_present(GTK_WINDOW(h.window));
}

// --- menu ---

void on_menu_item(GSimpleAction*, GVariant* parameter, gpointer) {
  Host& h = host();
  std::string id = g_variant_get_string(parameter, nullptr);
  smoke_line("menu " + id);
  if (h.app->menu_event) h.app->menu_event(id);
}

void on_edit_command(GSimpleAction*, GVariant* parameter, gpointer) {
  Host& h = host();
  if (h.view) webkit_web_view_execute_editing_command(h.view, g_variant_get_string(parameter, nullptr));
}

struct EditItem {
  const char* text;
  const char* command;
  const char* accel;
};

EditItem edit_item(MenuItem::Kind kind) {
  switch (kind) {
    case MenuItem::Kind::Undo:
      return {"Undo", WEBKIT_EDITING_COMMAND_UNDO, "<Control>z"};
    case MenuItem::Kind::Redo:
      return {"Redo", WEBKIT_EDITING_COMMAND_REDO, "<Control><Shift>z"};
    case MenuItem::Kind::Cut:
      return {"Cut", WEBKIT_EDITING_COMMAND_CUT, "<Control>x"};
    case MenuItem::Kind::Copy:
      return {"Copy", WEBKIT_EDITING_COMMAND_COPY, "<Control>c"};
    case MenuItem::Kind::Paste:
      return {"Paste", WEBKIT_EDITING_COMMAND_PASTE, "<Control>v"};
    default:
      return {"Select All", WEBKIT_EDITING_COMMAND_SELECT_ALL, "<Control>a"};
  }
}

Result<void> install_menu(const std::vector<Submenu>& menu) {
  Host& h = host();
  if (!h.gapp) return fail("the application is not running");
  GMenu* bar = g_menu_new();
  std::vector<std::pair<std::string, std::string>> accels;
  for (const auto& sub : menu) {
    GMenu* submenu = g_menu_new();
    GMenu* section = g_menu_new();
    auto close_section = [&] {
      if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) g_menu_append_section(submenu, nullptr, G_MENU_MODEL(section));
      g_object_unref(section);
    };
    for (const auto& item : sub.items) {
      if (item.kind == MenuItem::Kind::Separator) {
        close_section();
        section = g_menu_new();
        continue;
      }
      GMenuItem* entry = nullptr;
      if (item.kind == MenuItem::Kind::Item) {
        entry = g_menu_item_new(item.text.c_str(), nullptr);
        g_menu_item_set_action_and_target_value(entry, "app.menu-item", g_variant_new_string(item.id.c_str()));
        std::string accel = gtk_accelerator(item.accelerator);
        if (!accel.empty()) accels.emplace_back("app.menu-item::" + item.id, accel);
      } else {
        EditItem e = edit_item(item.kind);
        entry = g_menu_item_new(e.text, nullptr);
        g_menu_item_set_action_and_target_value(entry, "app.edit", g_variant_new_string(e.command));
        // Shown, not bound: the web view handles these keys in the focused text itself.
        g_menu_item_set_attribute(entry, "accel", "s", e.accel);
      }
      g_menu_append_item(section, entry);
      g_object_unref(entry);
    }
    close_section();
    g_menu_append_submenu(bar, sub.title.c_str(), G_MENU_MODEL(submenu));
    g_object_unref(submenu);
  }
  // Our own menu bar widget above the page: the window's built-in one only follows a
  // menu that was set before the window existed.
  if (h.menubar) gtk_widget_destroy(h.menubar);
  h.menubar = nullptr;
  if (h.layout) {
    h.menubar = gtk_menu_bar_new_from_model(G_MENU_MODEL(bar));
    gtk_box_pack_start(GTK_BOX(h.layout), h.menubar, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(h.layout), h.menubar, 0);
    gtk_widget_show_all(h.menubar);
  }
  g_object_unref(bar);
  for (const auto& [action, accel] : accels) {
    const gchar* list[] = {accel.c_str(), nullptr};
    gtk_application_set_accels_for_action(h.gapp, action.c_str(), list);
  }
  return {};
}

void add_actions(GtkApplication* gapp) {
  static const GActionEntry entries[] = {
      {"menu-item", on_menu_item, "s", nullptr, nullptr, {0, 0, 0}},
      {"edit", on_edit_command, "s", nullptr, nullptr, {0, 0, 0}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(gapp), entries, G_N_ELEMENTS(entries), nullptr);
}

// --- dialogs and the clipboard, always on the main thread ---

std::optional<std::string> pick_folder_on_main(const std::string& title) {
  Host& h = host();
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.empty() ? "Select folder" : title.c_str(),
                                                              h.window ? GTK_WINDOW(h.window) : nullptr,
                                                              GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Select", "Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  std::optional<std::string> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    if (path) chosen = path;
    g_free(path);
  }
  g_object_unref(chooser);
  return chosen;
}

std::optional<bool> message_box_on_main(const MessageBox& box) {
  Host& h = host();
  GtkMessageType type = box.kind == "warning" ? GTK_MESSAGE_WARNING
                        : box.kind == "error" ? GTK_MESSAGE_ERROR
                        : box.buttons == "ok"  ? GTK_MESSAGE_INFO
                                               : GTK_MESSAGE_QUESTION;
  GtkWidget* dialog = gtk_message_dialog_new(h.window ? GTK_WINDOW(h.window) : nullptr, GTK_DIALOG_MODAL, type,
                                             GTK_BUTTONS_NONE, "%s", box.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
  if (box.buttons != "ok") {
    std::string cancel = box.cancel_label.value_or(box.buttons == "yes_no" ? "No" : "Cancel");
    gtk_dialog_add_button(GTK_DIALOG(dialog), cancel.c_str(), GTK_RESPONSE_CANCEL);
  }
  std::string ok = box.ok_label.value_or(box.buttons == "yes_no" ? "Yes" : "OK");
  gtk_dialog_add_button(GTK_DIALOG(dialog), ok.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  if (response == GTK_RESPONSE_OK) return true;
  if (response == GTK_RESPONSE_CANCEL) return false;
  return std::nullopt;  // Escape or the window's close button
}

Result<std::string> read_clipboard_on_main() {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) {
    std::string text = kClipboardUnknown;
    return fail(text.replace(text.find("{}"), 2, "the clipboard could not be opened"));
  }
  gchar* text = gtk_clipboard_wait_for_text(clipboard);
  if (!text) return fail(kClipboardEmpty);
  std::string out = text;
  g_free(text);
  return out;
}

void install_services(App& app) {
  host().main_thread = std::this_thread::get_id();
  app.set_main_poster(post_to_main);
  app.exit = [](int status) {
    if (on_main_thread()) {
      end_application(status);
    } else {
      post_to_main([status] { end_application(status); });
    }
  };
  app.pick_folder = [](const std::string& title) {
    return run_on_main<std::optional<std::string>>([title] { return pick_folder_on_main(title); });
  };
  app.message_box = [](const MessageBox& box) {
    return run_on_main<std::optional<bool>>([box] { return message_box_on_main(box); });
  };
  app.read_clipboard = [] { return run_on_main<Result<std::string>>(read_clipboard_on_main); };
  app.set_app_menu = [](const std::vector<Submenu>& menu) {
    return run_on_main<Result<void>>([menu] { return install_menu(menu); });
  };
  app.add_event_sink([](const std::string& event, const json& payload) {
    smoke_line("event " + event + " " + payload.dump(-1, ' ', false, json::error_handler_t::replace));
    if (on_main_thread()) {
      send_event_to_page(event, payload);
    } else {
      post_to_main([event, payload] { send_event_to_page(event, payload); });
    }
  });
  install_permission_check(app, {kOrigin});
}

GtkApplication* make_application(const DesktopConfig& config) {
  GtkApplication* gapp = gtk_application_new(config.identifier.c_str(), G_APPLICATION_HANDLES_OPEN);
  g_signal_connect(gapp, "activate", G_CALLBACK(on_activate), nullptr);
  g_signal_connect(gapp, "open", G_CALLBACK(on_open), nullptr);
  g_object_set(gapp, "register-session", TRUE, nullptr);
  g_signal_connect(gapp, "query-end", G_CALLBACK(on_session_end), nullptr);
  add_actions(gapp);
  return gapp;
}

}  // namespace

std::string gtk_accelerator(const std::string& accelerator) {
  if (accelerator.empty()) return {};
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t plus = accelerator.find('+', start);
    // A trailing "+" is the key itself ("CmdOrCtrl++").
    if (plus == accelerator.size() - 1 && plus == start) plus = std::string::npos;
    std::string part = accelerator.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (plus == std::string::npos) {
      static const std::pair<const char*, const char*> kNamed[] = {
          {",", "comma"}, {".", "period"}, {"+", "plus"}, {"-", "minus"}, {"/", "slash"}, {"=", "equal"}, {";", "semicolon"}};
      std::string key = part;
      for (const auto& [from, to] : kNamed)
        if (part == from) key = to;
      if (key.size() == 1) key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
      return out + key;
    }
    if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control" || part == "Cmd" ||
        part == "Command")
      out += "<Control>";
    else if (part == "Shift")
      out += "<Shift>";
    else if (part == "Alt" || part == "Option")
      out += "<Alt>";
    else if (part == "Super" || part == "Meta")
      out += "<Super>";
    start = plus + 1;
  }
}

std::optional<int> hand_over_to_running_instance(const DesktopConfig& config, int argc, char** argv) {
  Host& h = host();
  if (!h.gapp) h.gapp = make_application(config);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(h.gapp), nullptr, &error)) {
    // No session bus: nobody to hand over to; run_desktop reports the failure.
    g_clear_error(&error);
    return std::nullopt;
  }
  if (!g_application_get_is_remote(G_APPLICATION(h.gapp))) return std::nullopt;
  int status = g_application_run(G_APPLICATION(h.gapp), argc, argv);
  g_object_unref(h.gapp);
  h.gapp = nullptr;
  return status;
}

int run_desktop(App& app, const DesktopConfig& config, std::function<Result<void>(App&)> setup_hook, int argc,
                char** argv) {
  Host& h = host();
  h.app = &app;
  h.config = config;
  h.setup_hook = std::move(setup_hook);
  const char* smoke = std::getenv("QUILLERY_SMOKE");
  h.smoke = smoke && std::strcmp(smoke, "1") == 0;
  if (!h.gapp) h.gapp = make_application(config);
  install_services(app);
  g_unix_signal_add(SIGTERM, on_terminate, nullptr);
  int status = g_application_run(G_APPLICATION(h.gapp), argc, argv);
  return h.exit_status.value_or(status);
}

}  // namespace quillery::host::gtk
