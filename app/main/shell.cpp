// The window and its web view on GTK 3 + WebKitGTK: the page is served from the asset
// table through the "ruvo" URL scheme, calls reach the back end as script messages with
// replies, and events go back as script evaluations of window.__ruvo_emit.
//
// Page messages:  {kind:"invoke", name, args} -> {ok: value} | {err: text}
//                 {kind:"listen"|"unlisten", event} -> {ok: null} | {err: text}
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <utility>

#include "main/main.h"

#ifdef RUVO_TEST_HOOKS
#include <cairo.h>

#include <filesystem>
#include <fstream>
#include <thread>
#endif

namespace ruvo::main {

// ---- Shared state of the running page (touched only on the GTK main thread) ----

struct AppHandle::State {
  WebKitWebView* view = nullptr;      // null once the window is gone
  std::map<std::string, int> listened;  // event name -> listen count of the current page
};

struct Reply::State {
  explicit State(WebKitScriptMessageReply* reply) : reply(reply) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();
  WebKitScriptMessageReply* reply;
  std::atomic<bool> answered{false};
};

namespace {

JSCContext* reply_context() {
  static JSCContext* context = jsc_context_new();
  return context;
}

struct ReplyJob {
  WebKitScriptMessageReply* reply;
  std::string json;
};

// On the main thread: hands the answer to the page and lets the reply go.
gboolean deliver_reply(gpointer data) {
  auto* job = static_cast<ReplyJob*>(data);
  JSCValue* value = jsc_value_new_from_json(reply_context(), job->json.c_str());
  if (value != nullptr) {
    webkit_script_message_reply_return_value(job->reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(job->reply, "unreadable answer");
  }
  webkit_script_message_reply_unref(job->reply);
  delete job;
  return G_SOURCE_REMOVE;
}

std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void post_reply(WebKitScriptMessageReply* reply, const nlohmann::json& answer) {
  g_idle_add(deliver_reply, new ReplyJob{reply, dump(answer)});
}

nlohmann::json ok(nlohmann::json value) { return nlohmann::json{{"ok", std::move(value)}}; }
nlohmann::json err(std::string text) { return nlohmann::json{{"err", std::move(text)}}; }

struct EmitJob {
  std::shared_ptr<AppHandle::State> app;
  std::string event;
  std::string payload;
};

gboolean deliver_event(gpointer data) {
  auto* job = static_cast<EmitJob*>(data);
  auto& app = *job->app;
  auto it = app.listened.find(job->event);
  if (app.view != nullptr && it != app.listened.end() && it->second > 0) {
    std::string script = "window.__ruvo_emit && window.__ruvo_emit(" + dump(job->event) + ", " + job->payload + ");";
    webkit_web_view_evaluate_javascript(app.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
  delete job;
  return G_SOURCE_REMOVE;
}

// Event names as the page may use them: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool fine = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
                c == ':' || c == '_';
    if (!fine) return false;
  }
  return true;
}

}  // namespace

Reply::State::~State() {
  // A call must get exactly one answer; a handler that drops it rejects the call.
  if (!answered.exchange(true)) post_reply(reply, err("the command ended without an answer"));
}

void Reply::resolve(nlohmann::json value) const {
  if (!state_->answered.exchange(true)) post_reply(state_->reply, ok(std::move(value)));
}

void Reply::resolve_json_text(std::string json) const {
  if (!state_->answered.exchange(true))
    g_idle_add(deliver_reply, new ReplyJob{state_->reply, "{\"ok\":" + json + "}"});
}

void Reply::reject(std::string error) const {
  if (!state_->answered.exchange(true)) post_reply(state_->reply, err(std::move(error)));
}

void AppHandle::emit(std::string event, nlohmann::json payload) const {
  g_idle_add(deliver_event, new EmitJob{state_, std::move(event), dump(payload)});
}

void AppHandle::emit_json_text(std::string event, std::string payload) const {
  g_idle_add(deliver_event, new EmitJob{state_, std::move(event), std::move(payload)});
}

bool is_app_uri(std::string_view uri) {
  std::string origin(APP_ORIGIN);
  return uri == origin || uri.starts_with(origin + "/");
}

namespace {

struct Shell {
  const Context* context = nullptr;
  InvokeHandler invoke_handler;
  std::shared_ptr<AppHandle::State> app = std::make_shared<AppHandle::State>();
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
#ifdef RUVO_TEST_HOOKS
  std::string test_dir;  // set from RUVO_TEST_DIR; empty: hooks off
#endif
};

// ---- Test hooks (test builds only, and only when RUVO_TEST_DIR is set) ----
#ifdef RUVO_TEST_HOOKS

void write_file(const std::string& path, std::string_view text, bool append) {
  if (append) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
    return;
  }
  std::string temp = path + ".tmp";
  std::ofstream(temp, std::ios::binary | std::ios::trunc) << text;
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
}

struct SnapshotJob {
  Shell* shell;
  Reply reply;
};

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  auto* job = static_cast<SnapshotJob*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (surface == nullptr) {
    job->reply.reject(error != nullptr ? error->message : "snapshot failed");
    g_clear_error(&error);
  } else {
    std::string path = job->shell->test_dir + "/snapshot.png";
    cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    int width = cairo_image_surface_get_width(surface);
    int height = cairo_image_surface_get_height(surface);
    cairo_surface_destroy(surface);
    if (status == CAIRO_STATUS_SUCCESS)
      job->reply.resolve({{"path", path}, {"width", width}, {"height", height}});
    else
      job->reply.reject(cairo_status_to_string(status));
  }
  delete job;
}

// Commands that only test builds know: they let a test drive the bridge from the page.
bool test_command(Shell& shell, const std::string& name, const nlohmann::json& args, Reply reply) {
  if (shell.test_dir.empty()) return false;
  AppHandle app(shell.app);
  if (name == "test_ping") {
    // Answered from another thread, as real commands are.
    std::thread([reply, args] { reply.resolve({{"pong", args}}); }).detach();
    return true;
  }
  if (name == "test_emit") {
    std::string event = args.value("event", "");
    nlohmann::ordered_json payload =
        args.contains("payload") ? nlohmann::ordered_json(args["payload"]) : nlohmann::ordered_json();
    // Through the command layer's emitter, as the commands send their events.
    std::thread([app, event, payload] { command_app(app)->emit(event, payload); }).detach();
    reply.resolve(nullptr);
    return true;
  }
  if (name == "test_drop") {
    return true;  // the reply goes out of scope unanswered
  }
  if (name == "test_report") {
    write_file(shell.test_dir + "/report.json", dump(args), false);
    reply.resolve(nullptr);
    return true;
  }
  if (name == "test_window") {
    GtkWindow* window = GTK_WINDOW(shell.window);
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(window, &width, &height);
    gtk_window_get_position(window, &x, &y);
    GdkRectangle screen{};
    gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gtk_widget_get_display(shell.window)), &screen);
    reply.resolve({{"title", gtk_window_get_title(window)},
                   {"width", width},
                   {"height", height},
                   {"x", x},
                   {"y", y},
                   {"screen", {screen.width, screen.height}},
                   {"resizable", static_cast<bool>(gtk_window_get_resizable(window))}});
    return true;
  }
  if (name == "test_close") {
    reply.resolve(nullptr);
    gtk_window_close(GTK_WINDOW(shell.window));
    return true;
  }
  if (name == "test_snapshot") {
    webkit_web_view_get_snapshot(shell.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 on_snapshot, new SnapshotJob{&shell, reply});
    return true;
  }
  return false;
}

void install_test_hooks(Shell& shell, WebKitUserContentManager* manager, WebKitSettings* settings) {
  const char* dir = std::getenv("RUVO_TEST_DIR");
  if (dir == nullptr || dir[0] == '\0') return;
  shell.test_dir = dir;
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  std::ifstream in(shell.test_dir + "/inject.js", std::ios::binary);
  if (!in) return;
  std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

void note_raise(Shell& shell) {
  if (!shell.test_dir.empty()) write_file(shell.test_dir + "/raised.log", "raise\n", true);
}

#endif  // RUVO_TEST_HOOKS

// ---- Bridge ----

nlohmann::json handle_message(Shell& shell, const nlohmann::json& message, WebKitScriptMessageReply* raw_reply,
                              bool& deferred) {
  deferred = false;
  if (!message.is_object() || !message.contains("kind") || !message["kind"].is_string())
    return err("malformed message");
  const std::string kind = message["kind"].get<std::string>();

  if (kind == "listen" || kind == "unlisten") {
    if (!message.contains("event") || !message["event"].is_string()) return err("malformed message");
    std::string event = message["event"].get<std::string>();
    if (!valid_event_name(event)) return err("invalid event name " + event);
    int& count = shell.app->listened[event];
    if (kind == "listen")
      ++count;
    else if (count > 0)
      --count;
    return ok(nullptr);
  }

  if (kind == "invoke") {
    if (!message.contains("name") || !message["name"].is_string()) return err("malformed message");
    std::string name = message["name"].get<std::string>();
    nlohmann::json args = message.contains("args") && !message["args"].is_null() ? message["args"]
                                                                                   : nlohmann::json::object();
    webkit_script_message_reply_ref(raw_reply);
    Reply reply(std::make_shared<Reply::State>(raw_reply));
    deferred = true;
#ifdef RUVO_TEST_HOOKS
    if (test_command(shell, name, args, reply)) return nullptr;
#endif
    // The shell has no plugins here; "plugin:..." names are simply unknown.
    bool handled = shell.invoke_handler && shell.invoke_handler(name, std::move(args), reply, AppHandle(shell.app));
    if (!handled) reply.reject("command " + name + " not found");
    return nullptr;
  }
  return err("unknown message kind " + kind);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  nlohmann::json answer;
  bool deferred = false;
  const char* uri = shell.view != nullptr ? webkit_web_view_get_uri(shell.view) : nullptr;
  if (uri == nullptr || !is_app_uri(uri)) {
    answer = err("refused: the message does not come from the launcher's page");
  } else {
    char* text = jsc_value_to_json(value, 0);
    nlohmann::json message =
        text != nullptr ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json(nlohmann::json::value_t::discarded);
    g_free(text);
    try {
      answer = handle_message(shell, message, reply, deferred);
    } catch (const std::exception& e) {
      if (!deferred) answer = err(e.what());
    }
  }
  if (!deferred) {
    webkit_script_message_reply_ref(reply);
    post_reply(reply, answer);
  }
  return TRUE;
}

// ---- Page serving and navigation ----

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<assets::Served> served;
  if (uri != nullptr && is_app_uri(uri)) {
    char* path = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
    std::string request_path = path != nullptr && path[0] == '/' ? path : "/" + std::string(path ? path : "");
    g_free(path);
    served = assets::serve(*shell.context->assets, request_path, shell.context->config.csp);
  }
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not part of the launcher's page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(served->body.data(), served->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(served->body.size()));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (served->csp) soup_message_headers_append(headers, "Content-Security-Policy", served->csp->c_str());
  soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // Links, dropped files and scripts never take the window away from the page.
      if (uri != nullptr && is_app_uri(uri))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // Nothing is ever downloaded.
      if (webkit_response_policy_decision_is_mime_type_supported(response))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document starts without listeners.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Shell*>(data)->app->listened.clear();
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  shell.app->view = nullptr;
  shell.view = nullptr;
  gtk_main_quit();
}

}  // namespace

std::expected<int, std::string> run_shell(const Context& context, ShellOptions options) {
  const std::string fatal = "error while running the launcher";
  if (context.assets == nullptr || context.config.windows.size() != 1) return std::unexpected(fatal);
  const WindowConfig& config = context.config.windows.front();
  g_set_prgname("ruvo-launcher");
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(fatal + ": no display");

  // Lives until the process ends: emits and replies may still be queued at exit.
  auto* shell = new Shell;
  shell->context = &context;
  shell->invoke_handler = std::move(options.invoke_handler);

  WebKitWebContext* web_context = webkit_web_context_new();
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_context, std::string(APP_SCHEME).c_str(), on_scheme_request, shell,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(APP_SCHEME).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(APP_SCHEME).c_str());

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-with-reply-received::ruvo", G_CALLBACK(on_script_message), shell);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, "ruvo", nullptr)) {
    g_object_unref(manager);
    g_object_unref(web_context);
    return std::unexpected(fatal + ": the command bridge is unavailable");
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#ifdef RUVO_TEST_HOOKS
  install_test_hooks(*shell, manager, settings);
#endif

  shell->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                             manager, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(manager);
  g_object_unref(web_context);
  shell->app->view = shell->view;
  g_signal_connect(shell->view, "decide-policy", G_CALLBACK(on_decide_policy), shell);
  g_signal_connect(shell->view, "load-changed", G_CALLBACK(on_load_changed), shell);

  const int width = static_cast<int>(config.width);
  const int height = static_cast<int>(config.height);
  shell->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(shell->window);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, width, height);
  // A fixed window sizes itself to its content's request.
  gtk_widget_set_size_request(GTK_WIDGET(shell->view), width, height);
  gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
  gtk_window_set_position(window, config.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell->view));
  g_signal_connect(shell->window, "destroy", G_CALLBACK(on_window_destroy), shell);

  std::string start = std::string(APP_ORIGIN) + "/" + config.url;
  webkit_web_view_load_uri(shell->view, start.c_str());
  gtk_widget_show_all(shell->window);
  gtk_widget_grab_focus(GTK_WIDGET(shell->view));

  serve_raise_requests(options.instance, [shell] {
    if (shell->window == nullptr || shell->view == nullptr) return;
    gtk_window_deiconify(GTK_WINDOW(shell->window));
    gtk_window_present(GTK_WINDOW(shell->window));
#ifdef RUVO_TEST_HOOKS
    note_raise(*shell);
#endif
  });

  gtk_main();
  return 0;
}

}  // namespace ruvo::main
