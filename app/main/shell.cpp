// The window and its web view on GTK 3 + WebKitGTK: the page is served from the asset
// table through the "ruvo" URL scheme, calls reach the back end as script messages with
// replies, and events go back as script evaluations of window.__ruvo_emit.
//
// Page messages:  {kind:"invoke", name, args} -> {ok: value} | {err: text}
//                 {kind:"listen"|"unlisten", event} -> {ok: null} | {err: text}
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <utility>

#include "log/log.h"
#include "main/folder_dialog.h"
#include "main/main.h"
#include "main/page_message.h"

#ifdef RUVO_TEST_HOOKS
#include <cairo.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>
#endif

namespace ruvo::main {

// ---- Logging ----

// Details of serving the page go to the error stream only; the launcher log is for what a
// player's support request needs.
void shell_debug(std::string_view text) {
  std::fprintf(stderr, "debug: %.*s\n", static_cast<int>(text.size()), text.data());
}

void shell_note(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  log::log(text);
}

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
    g_idle_add(deliver_reply, new ReplyJob{state_->reply, answer_json(std::nullopt, json)});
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
  std::string start_uri;
  int reloads_without_load = 0;  // reloads after a dead web process since the page last loaded
  bool paint_asked = false;      // the page's first-paint mark was asked for
  bool page_requested = false;   // the web process has asked for its first document
#ifdef RUVO_TEST_HOOKS
  std::string test_dir;  // set from RUVO_TEST_DIR; empty: hooks off
  // "hold-page" in the test folder: the entry document waits until the window has been
  // drawn and captured without it; "never-answer": no request of the page is answered.
  bool hold_page = false;
  bool never_answer = false;
  WebKitURISchemeRequest* held = nullptr;
  std::vector<std::string> refused_navigations;
  std::vector<std::string> download_events;
  std::vector<Reply> menu_waiters;
#endif
};

// A web process that dies this many times in a row before the page finishes loading is
// not started again: the page itself is what kills it, and reloading would only repeat.
constexpr int MAX_RELOADS_WITHOUT_LOAD = 3;

void answer_request(Shell& shell, WebKitURISchemeRequest* request);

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
  std::string name;
};

// A picture's name from the page: letters, digits, '-' and '_' only, so it stays a plain
// file name inside the test folder.
bool plain_name(std::string_view name) {
  return !name.empty() && name.size() <= 40 && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  auto* job = static_cast<SnapshotJob*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (surface == nullptr) {
    job->reply.reject(error != nullptr ? error->message : "snapshot failed");
    g_clear_error(&error);
  } else {
    std::string path = job->shell->test_dir + "/" + job->name + ".png";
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

void synthesize_button(Shell& shell, GdkEventType type, int x, int y) {
  GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(shell.view));
  GdkEvent* event = gdk_event_new(type);
  event->button.window = GDK_WINDOW(g_object_ref(target));
  event->button.send_event = TRUE;
  event->button.time = GDK_CURRENT_TIME;
  event->button.x = x;
  event->button.y = y;
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(target, &origin_x, &origin_y);
  event->button.x_root = origin_x + x;
  event->button.y_root = origin_y + y;
  event->button.button = 3;
  gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(target))));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

void right_click(Shell& shell, int x, int y) {
  synthesize_button(shell, GDK_BUTTON_PRESS, x, y);
  synthesize_button(shell, GDK_BUTTON_RELEASE, x, y);
}

bool menu_showing() {
  bool showing = false;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    GtkWidget* widget = GTK_WIDGET(item->data);
    GtkWidget* child = GTK_IS_BIN(widget) ? gtk_bin_get_child(GTK_BIN(widget)) : nullptr;
    if (gtk_widget_get_visible(widget) && child != nullptr && GTK_IS_MENU(child)) showing = true;
  }
  g_list_free(toplevels);
  return showing;
}

gboolean answer_menu_waiters(gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  bool showing = menu_showing();
  for (const Reply& reply : shell.menu_waiters) reply.resolve({{"asked", true}, {"menu", showing}});
  shell.menu_waiters.clear();
  return G_SOURCE_REMOVE;
}

// Connected before the shell's own handler, so it sees every request for a menu; what
// came of it is looked at once the emission is over.
gboolean record_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer data) {
  g_idle_add(answer_menu_waiters, data);
  return FALSE;
}

void record_download_end(WebKitDownload*, GError* error, gpointer data) {
  static_cast<Shell*>(data)->download_events.push_back(std::string("failed: ") +
                                                       (error != nullptr ? error->message : ""));
}

// Follows "failed" too: only a destination tells that something was saved.
void record_download_finished(WebKitDownload* download, gpointer data) {
  const char* destination = webkit_download_get_destination(download);
  static_cast<Shell*>(data)->download_events.push_back(std::string("finished: ") +
                                                       (destination != nullptr ? destination : "nothing saved"));
}

void record_download(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  WebKitURIRequest* request = webkit_download_get_request(download);
  shell.download_events.push_back(std::string("started: ") +
                                  (request != nullptr ? webkit_uri_request_get_uri(request) : ""));
  g_signal_connect(download, "failed", G_CALLBACK(record_download_end), data);
  g_signal_connect(download, "finished", G_CALLBACK(record_download_finished), data);
}

// Captures what the window shows while the entry document is still held back, then lets
// the page load.
gboolean capture_before_page(gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (shell.held == nullptr) return G_SOURCE_REMOVE;  // an earlier frame's capture was first
  GdkWindow* window = gtk_widget_get_window(shell.window);
  int width = gdk_window_get_width(window);
  int height = gdk_window_get_height(window);
  GdkPixbuf* image = gdk_pixbuf_get_from_window(window, 0, 0, width, height);
  if (image != nullptr) {
    gdk_pixbuf_save(image, (shell.test_dir + "/before.png").c_str(), "png", nullptr, nullptr);
    g_object_unref(image);
  }
  GdkRGBA colour{};
  webkit_web_view_get_background_color(shell.view, &colour);
  write_file(shell.test_dir + "/before.json",
             dump({{"view", {colour.red, colour.green, colour.blue, colour.alpha}}, {"width", width}, {"height", height}}),
             false);
  WebKitURISchemeRequest* request = std::exchange(shell.held, nullptr);
  answer_request(shell, request);
  g_object_unref(request);
  return G_SOURCE_REMOVE;
}

gboolean after_window_draw(GtkWidget*, cairo_t*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  // Low priority: after the frame that was just drawn has reached the X server.
  if (shell.held != nullptr && gtk_widget_get_mapped(shell.window))
    g_idle_add_full(G_PRIORITY_LOW, capture_before_page, &shell, nullptr);
  return FALSE;
}

bool hold_request(Shell& shell, WebKitURISchemeRequest* request) {
  if (shell.never_answer) {
    // The view gives the request up with its web process.
    write_file(shell.test_dir + "/requests.log", std::string(webkit_uri_scheme_request_get_uri(request)) + "\n", true);
    return true;
  }
  if (!shell.hold_page) return false;
  shell.hold_page = false;
  shell.held = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  g_signal_connect_after(shell.window, "draw", G_CALLBACK(after_window_draw), &shell);
  gtk_widget_queue_draw(shell.window);
  return true;
}

void note_refused(Shell& shell, const char* uri) {
  if (!shell.test_dir.empty()) shell.refused_navigations.push_back(uri != nullptr ? uri : "");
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
    // Answered once the event is queued, so events of successive calls arrive in order.
    std::string event = args.value("event", "");
    nlohmann::ordered_json payload =
        args.contains("payload") ? nlohmann::ordered_json(args["payload"]) : nlohmann::ordered_json();
    // Through the command layer's emitter, as the commands send their events.
    std::thread([app, event, payload, reply] {
      command_app(app)->emit(event, payload);
      reply.resolve(nullptr);
    }).detach();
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
  if (name == "test_refused") {
    reply.resolve(shell.refused_navigations);
    return true;
  }
  if (name == "test_downloads") {
    reply.resolve(shell.download_events);
    return true;
  }
  if (name == "test_right_click") {
    // Answered when the view asks for its context menu, with whether a menu came up.
    shell.menu_waiters.push_back(reply);
    right_click(shell, args.value("x", 10), args.value("y", 10));
    return true;
  }
  if (name == "test_snapshot") {
    std::string picture = args.is_object() ? args.value("name", "snapshot") : "snapshot";
    if (!plain_name(picture)) {
      reply.reject("snapshot name must be 1 to 40 of a-z, 0-9, '-' and '_'");
      return true;
    }
    webkit_web_view_get_snapshot(shell.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 on_snapshot, new SnapshotJob{&shell, reply, std::move(picture)});
    return true;
  }
  return false;
}

void install_test_hooks(Shell& shell, WebKitUserContentManager* manager, WebKitSettings* settings) {
  const char* dir = std::getenv("RUVO_TEST_DIR");
  if (dir == nullptr || dir[0] == '\0') return;
  shell.test_dir = dir;
  shell.hold_page = std::filesystem::exists(shell.test_dir + "/hold-page");
  shell.never_answer = std::filesystem::exists(shell.test_dir + "/never-answer");
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  std::ifstream in(shell.test_dir + "/inject.js", std::ios::binary);
  if (!in) return;
  std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

// Before the shell's own handlers, which stop the emissions.
void install_view_test_hooks(Shell& shell, WebKitWebContext* web_context) {
  if (shell.test_dir.empty()) return;
  g_signal_connect(shell.view, "context-menu", G_CALLBACK(record_context_menu), &shell);
  g_signal_connect(web_context, "download-started", G_CALLBACK(record_download), &shell);
}

void note_raise(Shell& shell) {
  if (!shell.test_dir.empty()) write_file(shell.test_dir + "/raised.log", "raise\n", true);
}

#endif  // RUVO_TEST_HOOKS

// ---- Bridge ----

nlohmann::json handle_message(Shell& shell, PageMessage message, WebKitScriptMessageReply* raw_reply, bool& deferred) {
  deferred = false;
  if (auto* refused = std::get_if<RefusedMessage>(&message)) return err(std::move(refused->error));

  if (auto* listen = std::get_if<ListenMessage>(&message)) {
    int& count = shell.app->listened[listen->event];
    if (listen->listen)
      ++count;
    else if (count > 0)
      --count;
    return ok(nullptr);
  }

  auto& invoke = std::get<InvokeMessage>(message);
  std::string& name = invoke.name;
  nlohmann::json& args = invoke.args;
  webkit_script_message_reply_ref(raw_reply);
  Reply reply(std::make_shared<Reply::State>(raw_reply));
  deferred = true;
#ifdef RUVO_TEST_HOOKS
  if (test_command(shell, name, args, reply)) return nullptr;
#endif
  // The shell has no plugins here; "plugin:..." names are simply unknown.
  bool handled = shell.invoke_handler && shell.invoke_handler(name, std::move(args), reply, AppHandle(shell.app));
  if (!handled) reply.reject(command_not_found_text(name));
  return nullptr;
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
    PageMessage message = text != nullptr ? read_page_message(text) : RefusedMessage{"malformed message"};
    g_free(text);
    try {
      answer = handle_message(shell, std::move(message), reply, deferred);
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

// The start-up steps before the page's first paint, in the clock of that line: what the
// window did until then (its web view made) and when the web process was up (asking for
// the page) tell where a slow start spent its time.
void note_start_step(std::string_view step) {
  shell_note(fmt::format("[shell] {} at unix ms {:.1f}", step,
                         static_cast<double>(g_get_real_time()) / 1000.0));
}

void log_asset_miss(std::string_view missed, std::string_view next) {
  std::string line = "[assets] no " + std::string(missed) + " in the page";
  line += next.empty() ? std::string(", nothing left to try") : ", trying " + std::string(next);
  shell_debug(line);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (!shell.page_requested) {
    shell.page_requested = true;
    note_start_step("page requested");
  }
#ifdef RUVO_TEST_HOOKS
  if (hold_request(shell, request)) return;
#endif
  answer_request(shell, request);
}

void answer_request(Shell& shell, WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  assets::Response served = assets::answer_request(*shell.context->assets, APP_ORIGIN, uri != nullptr ? uri : "",
                                                   shell.context->config.csp, log_asset_miss);
  if (served.status != 200) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not part of the launcher's page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(served.body.data(), served.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(served.body.size()));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : served.headers) {
    if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  [[maybe_unused]] auto& shell = *static_cast<Shell*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // Links, dropped files and scripts never take the window away from the page.
      if (uri != nullptr && is_app_uri(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
#ifdef RUVO_TEST_HOOKS
        note_refused(shell, uri);
#endif
      }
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

// The page marks its own first paint (performance mark "ruvo:first-paint"); the time it
// shows something is the figure start-up work is judged by. Waits for the mark if need be.
constexpr std::string_view FIRST_PAINT_QUERY = R"js(
const name = 'ruvo:first-paint';
const found = () => performance.getEntriesByName(name, 'mark')[0];
const mark = found() ?? await new Promise((resolve) => {
  const observer = new PerformanceObserver(() => {
    const entry = found();
    if (entry) { observer.disconnect(); resolve(entry); }
  });
  observer.observe({ type: 'mark' });
});
return performance.timeOrigin + mark.startTime;
)js";

void on_first_paint(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    g_error_free(error);  // the page went away first
    return;
  }
  if (jsc_value_is_number(value)) {
    shell_note(fmt::format("[shell] first paint at unix ms {:.1f}", jsc_value_to_double(value)));
  }
  g_object_unref(value);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  // A new document starts without listeners.
  if (event == WEBKIT_LOAD_COMMITTED) shell.app->listened.clear();
  if (event == WEBKIT_LOAD_FINISHED) {
    shell.reloads_without_load = 0;
    if (!shell.paint_asked) {
      shell.paint_asked = true;
      webkit_web_view_call_async_javascript_function(view, FIRST_PAINT_QUERY.data(),
                                                     static_cast<gssize>(FIRST_PAINT_QUERY.size()), nullptr, nullptr,
                                                     nullptr, nullptr, on_first_paint, nullptr);
    }
  }
}

// The page has no menu of its own, and the view's (back, reload, save image...) would
// only lead away from it.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

// Nothing is ever saved from the page.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  shell_note(std::string("[shell] download refused: ") + (uri != nullptr ? uri : "?"));
  webkit_download_cancel(download);
}

// Without its web process the window would stay blank: load the page again.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                   ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                           : "was ended";
  shell.app->listened.clear();
  if (shell.reloads_without_load >= MAX_RELOADS_WITHOUT_LOAD) {
    shell_note(std::string("[shell] web process ") + why + " again before the page loaded; not reloading");
    return;
  }
  ++shell.reloads_without_load;
  shell_note(std::string("[shell] web process ") + why + "; reloading the page");
  webkit_web_view_load_uri(view, shell.start_uri.c_str());
}

// The window and the view show the page's own background until the page paints.
void paint_background(Shell& shell, const std::string& colour) {
  GdkRGBA rgba{};
  if (colour.empty() || !gdk_rgba_parse(&rgba, colour.c_str())) return;
  rgba.alpha = 1.0;
  webkit_web_view_set_background_color(shell.view, &rgba);
  GtkCssProvider* css = gtk_css_provider_new();
  std::string rule = "window { background-color: " + colour + "; }";
  if (gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr))
    gtk_style_context_add_provider(gtk_widget_get_style_context(shell.window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// The page is drawn in shared memory without GL (see the acceleration policy below), yet GDK
// and WebKit would each open a GL display through Mesa only to ask what it offers, and Mesa
// brings LLVM along: about 26 MB of this process's memory for nothing. Set before GTK starts;
// a value the environment already gives wins.
//   GDK_GL                         GDK's check of GLX visuals when it opens the display;
//   WEBKIT_DISABLE_DMABUF_RENDERER WebKit's check of EGL for buffers shared with the web process;
//   WEBKIT_WEB_RENDER_DEVICE_FILE  WebKit's search for a render node through EGL at each start
//                                  of a web process, which opens it only for GPU buffers.
void skip_gl_probes() {
  g_setenv("GDK_GL", "disable", FALSE);
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  g_setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null", FALSE);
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
  skip_gl_probes();
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(fatal + ": no display");

  // Lives until the process ends: emits and replies may still be queued at exit.
  auto* shell = new Shell;
  shell->context = &context;
  shell->invoke_handler = std::move(options.invoke_handler);

  // At each memory check (every 30 s) the web process drops what it can rebuild (caches,
  // decoded data) once its own memory passes 10 MB, which the idle page always does: 7-10 MB
  // less after the first check, for about 25 ms of work each time. Never killed for it.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, 100);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.1);
  WebKitWebContext* web_context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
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
  // One local page that plays no media, draws no 3D, keeps nothing in storage and never goes
  // back: what it does not use is not set up in the web process.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_html5_database(settings, FALSE);
  webkit_settings_set_enable_html5_local_storage(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_media_capabilities(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_site_specific_quirks(settings, FALSE);
  // A still page of 960 by 600 with a few CSS fades draws fine without the compositor, whose
  // GL context and layer buffers cost the web process about half its memory.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifdef RUVO_TEST_HOOKS
  install_test_hooks(*shell, manager, settings);
#endif

  shell->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                             manager, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(manager);
  shell->app->view = shell->view;
  note_start_step("web view created");
#ifdef RUVO_TEST_HOOKS
  install_view_test_hooks(*shell, web_context);
#endif
  g_signal_connect(web_context, "download-started", G_CALLBACK(on_download_started), shell);
  g_object_unref(web_context);
  g_signal_connect(shell->view, "decide-policy", G_CALLBACK(on_decide_policy), shell);
  g_signal_connect(shell->view, "load-changed", G_CALLBACK(on_load_changed), shell);
  g_signal_connect(shell->view, "context-menu", G_CALLBACK(on_context_menu), shell);
  g_signal_connect(shell->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), shell);

  const int width = static_cast<int>(config.width);
  const int height = static_cast<int>(config.height);
  shell->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(shell->window);
  install_folder_dialog(window);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, width, height);
  // A fixed window sizes itself to its content's request.
  gtk_widget_set_size_request(GTK_WIDGET(shell->view), width, height);
  gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
  gtk_window_set_position(window, config.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell->view));
  paint_background(*shell, config.background);
  g_signal_connect(shell->window, "destroy", G_CALLBACK(on_window_destroy), shell);

  shell->start_uri = std::string(APP_ORIGIN) + "/" + config.url;
  webkit_web_view_load_uri(shell->view, shell->start_uri.c_str());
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

  if (options.setup) options.setup(AppHandle(shell->app));

  gtk_main();
  return 0;
}

}  // namespace ruvo::main
