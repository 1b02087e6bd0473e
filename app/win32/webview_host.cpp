// The window and its web view on Windows (the system's WebView2 runtime): the page is served
// from the asset table on an https origin of a reserved name, calls arrive as web messages
// {id, kind, ...} and are answered, like events, with PostWebMessageAsJson. The web view is
// only ever touched on the window's thread; answers and events from the command layer's
// threads are queued for it.
#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <webview2_uuids.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "log/log.h"
#include "main/main.h"
#include "main/page_message.h"
#include "os/win32/wide.h"
#include "win32/com_handler.h"
#include "win32/webview_host.h"

namespace ruvo::main {

using win32::ComPtr;
using win32::make_handler;

// A string_view need not end in a zero, so the length is passed as the precision.
void shell_debug(std::string_view text) {
  std::fprintf(stderr, "debug: %.*s\n", static_cast<int>(text.size()), text.data());
}

void shell_note(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  log::log(text);
}

// The slash is part of the prefix, so a longer host name that merely begins with the origin's text
// does not match.
bool is_app_uri(std::string_view uri) {
  const std::string origin(win32::PAGE_ORIGIN);
  return uri == origin || uri.starts_with(origin + "/");
}

// ---- State shared with the command layer's threads ----

struct AppHandle::State {
  // Jobs for the window's thread. Once the window is gone `window` is null and new jobs are
  // dropped; those still queued are freed with the state.
  std::mutex mutex;
  // Guarded by `mutex`: run_shell sets it once the window exists and WM_DESTROY sets it back to
  // null.
  HWND window = nullptr;
  std::deque<std::function<void()>> jobs;

  // Window thread only.
  ICoreWebView2* view = nullptr;
  // Cleared when a navigation to the page starts and when the render process exits, because the
  // counts belong to a document that is then gone.
  std::map<std::string, int> listened;  // event -> listen count of the current document
};

namespace {

constexpr UINT WM_RUVO_JOBS = WM_APP + 1;

// Runs `job` on the window's thread, or never when the window is gone.
void post_job(const std::shared_ptr<AppHandle::State>& app, std::function<void()> job) {
  // The lock is held until the message is posted, so WM_DESTROY cannot clear the window between
  // the check and its use.
  std::lock_guard lock(app->mutex);
  if (app->window == nullptr) return;
  // Only the job that finds the queue empty posts a wake-up, since run_jobs takes the whole queue
  // at once. Three jobs queued before the window gets to them cost one message.
  const bool wake = app->jobs.empty();
  app->jobs.push_back(std::move(job));
  if (wake) ::PostMessageW(app->window, WM_RUVO_JOBS, 0, 0);
}

void run_jobs(AppHandle::State& app) {
  // The jobs are moved out and run without the lock: a job that posts another one would otherwise
  // lock the same mutex twice. The new job lands in the emptied queue and posts its own wake-up.
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard lock(app.mutex);
    jobs.swap(app.jobs);
  }
  for (auto& job : jobs) job();
}

void post_json(AppHandle::State& app, const std::string& json) {
  // The view is null until on_controller has wired it and again after WM_DESTROY; messages from
  // those times are dropped, not kept for later.
  if (app.view == nullptr) return;
  app.view->PostWebMessageAsJson(os::win32::to_wide(json).c_str());
}

}  // namespace

// One call's answer, shared by the copies of its Reply. `answered` is exchanged atomically, so
// when several threads answer, the first one wins and the others do nothing. The destructor runs
// with the last copy and gives the answer if nobody has.
struct Reply::State {
  State(std::shared_ptr<AppHandle::State> app, std::uint64_t id) : app(std::move(app)), id(id) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    // A call must get exactly one answer; a handler that drops it rejects the call.
    if (!answered.exchange(true)) send(rejection_json(id, "the command ended without an answer"));
  }
  void send(std::string json) const {
    // The job captures the shared app state and not `this`, because send is also called from the
    // destructor and the job runs after this object is gone.
    post_job(app, [app = app, json = std::move(json)] { post_json(*app, json); });
  }
  std::shared_ptr<AppHandle::State> app;
  std::uint64_t id;
  std::atomic<bool> answered{false};
};

// Text that is not valid UTF-8 gets replacement characters; the default error handler would throw
// here and leave the call without its result.
void Reply::resolve(nlohmann::json value) const {
  if (!state_->answered.exchange(true))
    state_->send(answer_json(state_->id, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

// Takes JSON that is already serialised and passes it on unparsed, so the caller must hand over
// one complete JSON value.
void Reply::resolve_json_text(std::string json) const {
  if (!state_->answered.exchange(true)) state_->send(answer_json(state_->id, json));
}

void Reply::reject(std::string error) const {
  if (!state_->answered.exchange(true)) state_->send(rejection_json(state_->id, error));
}

void AppHandle::emit(std::string event, nlohmann::json payload) const {
  emit_json_text(std::move(event), payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Whether the page listens is checked inside the job, because `listened` belongs to the window's
// thread. The count that matters is therefore the one at delivery, not the one when the event was
// emitted.
void AppHandle::emit_json_text(std::string event, std::string payload) const {
  post_job(state_, [app = state_, event = std::move(event), payload = std::move(payload)] {
    const auto it = app->listened.find(event);
    if (it != app->listened.end() && it->second > 0) post_json(*app, event_json(event, payload));
  });
}

namespace {

// Set at the end of run_shell and handed out by runtime_failure; it stays empty after a run
// without a failure.
std::string last_runtime_failure;  // the window's thread only

// ---- The window ----

// A render process that dies this many times in a row before the page loads is not started
// again: the page itself is what kills it.
constexpr int MAX_RELOADS_WITHOUT_LOAD = 3;

// What one window needs, living on run_shell's stack for as long as the message loop runs. The
// window procedure and the event handlers reach it by pointer or reference, so none of them may
// run after run_shell returns. Only `app` is shared, because replies and handles on other threads
// can outlive the window.
struct Host {
  const Context* context = nullptr;
  const WindowConfig* config = nullptr;
  InvokeHandler invoke_handler;
  std::function<void(AppHandle)> setup;
  std::shared_ptr<AppHandle::State> app = std::make_shared<AppHandle::State>();
  HWND window = nullptr;
  COLORREF background = RGB(0, 0, 0);
  HBRUSH background_brush = nullptr;
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  std::string start_uri;
  // Counts reloads since the last successful navigation, which sets it back to 0.
  int reloads_without_load = 0;
  bool setup_done = false;
  std::string failure;  // why the web view could not be made
};

// Takes ownership of a string that the web view allocated with the COM task allocator: it is freed
// here, so the caller must not use the pointer again. Null gives an empty string.
std::string utf8_of(LPWSTR text) {
  if (text == nullptr) return {};
  std::string out = os::win32::to_utf8(text);
  ::CoTaskMemFree(text);
  return out;
}

// Functions newer than Windows 10's first release, looked up so the program still starts.
UINT dpi_of(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto get = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  // Without a window, or without the newer function, the screen's own value is used; 96 stands for
  // a scale of 100%.
  if (get != nullptr && window != nullptr) return get(window);
  HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
  ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// Grows a client area by the frame and title bar. The result's left and top usually turn negative,
// so callers take the differences and not the right and bottom edges.
RECT outer_rect(int client_width, int client_height, DWORD style, UINT dpi) {
  RECT rect{0, 0, client_width, client_height};
  using AdjustFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjust = reinterpret_cast<AdjustFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  if (adjust != nullptr)
    adjust(&rect, style, FALSE, 0, dpi);
  else
    ::AdjustWindowRectEx(&rect, style, FALSE, 0);
  return rect;
}

// The window's fixed size on a monitor of `dpi`: the configured client size in logical pixels.
SIZE window_size(const WindowConfig& config, DWORD style, UINT dpi) {
  // A width of 960 becomes 1440 at 144 dpi and stays 960 at 96 dpi. MulDiv multiplies in 64 bits
  // and rounds to the nearest pixel.
  const int width = ::MulDiv(static_cast<int>(config.width), static_cast<int>(dpi), 96);
  const int height = ::MulDiv(static_cast<int>(config.height), static_cast<int>(dpi), 96);
  const RECT rect = outer_rect(width, height, style, dpi);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

void fit_view(Host& host) {
  // WM_SIZE already arrives while the window is being created and shown, before there is a
  // controller. on_controller calls this itself to make up for those messages.
  if (!host.controller) return;
  RECT client{};
  ::GetClientRect(host.window, &client);
  host.controller->put_Bounds(client);
}

// "#1a2b3c" is read as 0x1a2b3c and split into red 0x1a, green 0x2b and blue 0x3c; RGB then puts
// red in the lowest byte, as a COLORREF wants it. Text of another length or without the # gives
// black.
COLORREF parse_colour(const std::string& text) {
  unsigned value = 0;
  if (text.size() == 7 && text[0] == '#' && std::sscanf(text.c_str() + 1, "%6x", &value) == 1)
    return RGB((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
  return RGB(0, 0, 0);
}

// ---- Bridge ----

#ifdef RUVO_TEST_HOOKS
// Commands that only test builds know, with RUVO_TEST_DIR set (as on Linux): an answer and an
// event from another thread, as real commands give them.
bool test_command(Host& host, const std::string& name, const nlohmann::json& args, Reply reply) {
  // Without the variable the name falls through to the ordinary invoke handler, as in a build
  // without these hooks.
  if (const char* dir = std::getenv("RUVO_TEST_DIR"); dir == nullptr || *dir == '\0') return false;
  if (name == "test_ping") {
    std::thread([reply, args] { reply.resolve({{"pong", args}}); }).detach();
    return true;
  }
  if (name == "test_emit") {
    AppHandle app(host.app);
    std::string event = args.value("event", "");
    nlohmann::ordered_json payload =
        args.contains("payload") ? nlohmann::ordered_json(args["payload"]) : nlohmann::ordered_json();
    // The thread is detached and outlives this call, so everything it needs is captured by copy.
    // The event goes out before the answer.
    std::thread([app, event, payload, reply] {
      command_app(app)->emit(event, payload);
      reply.resolve(nullptr);
    }).detach();
    return true;
  }
  return false;
}
#endif

// Posts directly instead of through the job queue, since its callers already run on the window's
// thread.
void answer_now(Host& host, const std::string& json) {
  if (host.view) host.view->PostWebMessageAsJson(os::win32::to_wide(json).c_str());
}

// Takes one message from the page through its stages: the sender's origin, the parsing, then
// either a change to the listen counts or a command. Listen requests and refused messages are
// answered on the spot; commands get a Reply that may be answered later and from another thread.
void on_page_message(Host& host, const std::string& source, const std::string& text) {
  if (!is_app_uri(source)) {
    shell_note("[shell] message refused: it does not come from the launcher's page");
    return;
  }
  PostedMessage posted = read_posted_message(text);
  if (!posted.id) {
    // Nothing to answer: the page's bridge always sends an id.
    const auto* refused = std::get_if<RefusedMessage>(&posted.message);
    shell_debug("[bridge] message without an id dropped" + (refused ? ": " + refused->error : std::string()));
    return;
  }
  const std::uint64_t id = *posted.id;
  if (auto* refused = std::get_if<RefusedMessage>(&posted.message)) {
    answer_now(host, rejection_json(id, refused->error));
    return;
  }
  if (auto* listen = std::get_if<ListenMessage>(&posted.message)) {
    // A first mention creates the entry with 0. Two listens and one unlisten leave 1, so the event
    // is still delivered. An unlisten at 0 changes nothing, which keeps the next listen from being
    // cancelled out.
    int& count = host.app->listened[listen->event];
    if (listen->listen)
      ++count;
    else if (count > 0)
      --count;
    answer_now(host, answer_json(id, "null"));
    return;
  }
  auto& invoke = std::get<InvokeMessage>(posted.message);
  // From here on the call is certain to be answered: if the handler loses every copy of this
  // reply, its state rejects the call.
  Reply reply(std::make_shared<Reply::State>(host.app, id));
#ifdef RUVO_TEST_HOOKS
  if (test_command(host, invoke.name, invoke.args, reply)) return;
#endif
  bool handled = false;
  try {
    handled = host.invoke_handler && host.invoke_handler(invoke.name, std::move(invoke.args), reply, AppHandle(host.app));
  } catch (const std::exception& e) {
    // Does nothing when the handler had answered before it threw.
    reply.reject(e.what());
    return;
  }
  // Reached as well when no invoke handler was given. A handler must return true for a command it
  // took, even if it answers later, or this rejection comes first and its answer is ignored.
  if (!handled) reply.reject(command_not_found_text(invoke.name));
}

// ---- The web view's events ----

void serve(Host& host, ICoreWebView2WebResourceRequestedEventArgs* args) {
  // Answers a request for the page's origin from the asset table. When a COM call fails, no
  // response is set and the web view deals with the request itself.
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put()))) return;
  LPWSTR raw_uri = nullptr;
  request->get_Uri(&raw_uri);
  const std::string uri = utf8_of(raw_uri);
  const assets::Response answer = assets::answer_request(
      *host.context->assets, win32::PAGE_ORIGIN, uri, host.context->config.csp,
      [](std::string_view missed, std::string_view next) {
        shell_debug("[assets] no " + std::string(missed) + " in the page" +
                    (next.empty() ? std::string(", nothing left to try") : ", trying " + std::string(next)));
      });
  ComPtr<IStream> body;
  // The stream gets its own copy of the bytes, so `answer` may go away when this returns. It comes
  // with one reference, which reset takes over without adding another.
  body.reset(::SHCreateMemStream(answer.body.data(), static_cast<UINT>(answer.body.size())));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (SUCCEEDED(host.environment->CreateWebResourceResponse(
          body.get(), answer.status, os::win32::to_wide(answer.reason).c_str(),
          os::win32::to_wide(assets::header_lines(answer)).c_str(), response.put())))
    args->put_Response(response.get());
}

void apply_settings(ICoreWebView2* view) {
  ComPtr<ICoreWebView2Settings> settings;
  if (FAILED(view->get_Settings(settings.put()))) return;
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_AreDefaultContextMenusEnabled(FALSE);
  settings->put_AreDefaultScriptDialogsEnabled(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
  settings->put_IsBuiltInErrorPageEnabled(FALSE);
  // The bridge depends on this and on scripts: without them on_page_message would not be called.
  settings->put_IsWebMessageEnabled(TRUE);
  settings->put_IsScriptEnabled(TRUE);
  // Newer settings, each where the runtime has them.
  ComPtr<ICoreWebView2Settings3> s3;
  // as() returns a reference of its own, or null on a runtime without the interface. reset adopts
  // it; share would add a second one and leak the object.
  s3.reset(settings.as<ICoreWebView2Settings3>());
  if (s3) s3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  ComPtr<ICoreWebView2Settings4> s4;
  s4.reset(settings.as<ICoreWebView2Settings4>());
  if (s4) {
    s4->put_IsGeneralAutofillEnabled(FALSE);
    s4->put_IsPasswordAutosaveEnabled(FALSE);
  }
  ComPtr<ICoreWebView2Settings5> s5;
  s5.reset(settings.as<ICoreWebView2Settings5>());
  if (s5) s5->put_IsPinchZoomEnabled(FALSE);
  ComPtr<ICoreWebView2Settings6> s6;
  s6.reset(settings.as<ICoreWebView2Settings6>());
  if (s6) s6->put_IsSwipeNavigationEnabled(FALSE);
}

// Connects the view's events to the host; it must run before the first Navigate, or the page's own
// requests would find no handler. Each handler starts with one reference, the view takes its own
// when it is added, and the Release afterwards gives up ours. The one token is overwritten each
// time because no handler is removed again.
void wire_view(Host& host) {
  ICoreWebView2* view = host.view.get();
  EventRegistrationToken token{};

  auto* serve_handler = make_handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                     ICoreWebView2WebResourceRequestedEventArgs*>(
      [&host](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        serve(host, args);
        return S_OK;
      });
  // The event is raised only for addresses that match a filter, so without this line serve would
  // not be called.
  view->AddWebResourceRequestedFilter((os::win32::to_wide(win32::PAGE_ORIGIN) + L"/*").c_str(),
                                      COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  view->add_WebResourceRequested(serve_handler, &token);
  serve_handler->Release();

  auto* message_handler = make_handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                       ICoreWebView2WebMessageReceivedEventArgs*>(
      [&host](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        LPWSTR source = nullptr;
        LPWSTR json = nullptr;
        args->get_Source(&source);
        args->get_WebMessageAsJson(&json);
        on_page_message(host, utf8_of(source), utf8_of(json));
        return S_OK;
      });
  view->add_WebMessageReceived(message_handler, &token);
  message_handler->Release();

  // Only the page's own origin; outside links go through the open_link command.
  auto* navigation = make_handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                  ICoreWebView2NavigationStartingEventArgs*>(
      [&host](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        LPWSTR raw = nullptr;
        args->get_Uri(&raw);
        const std::string uri = utf8_of(raw);
        // Refused before `listened` is cleared: the current document stays, and so must its
        // listeners.
        if (!is_app_uri(uri)) {
          args->put_Cancel(TRUE);
          shell_note("[shell] navigation refused: " + uri);
          return S_OK;
        }
        // A new document starts without listeners.
        host.app->listened.clear();
        return S_OK;
      });
  view->add_NavigationStarting(navigation, &token);
  navigation->Release();

  auto* completed = make_handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                                 ICoreWebView2NavigationCompletedEventArgs*>(
      [&host](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
        BOOL success = FALSE;
        args->get_IsSuccess(&success);
        // A page that loads and dies much later thus gets the full number of reloads again.
        if (success) host.reloads_without_load = 0;
        return S_OK;
      });
  view->add_NavigationCompleted(completed, &token);
  completed->Release();

  auto* new_window = make_handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                  ICoreWebView2NewWindowRequestedEventArgs*>(
      [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        // Handled without a window: nothing opens.
        args->put_Handled(TRUE);
        return S_OK;
      });
  view->add_NewWindowRequested(new_window, &token);
  new_window->Release();

  auto* permission = make_handler<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
                                  ICoreWebView2PermissionRequestedEventArgs*>(
      [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
        // Denied here, so the user is not asked.
        args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
        return S_OK;
      });
  view->add_PermissionRequested(permission, &token);
  permission->Release();

  ComPtr<ICoreWebView2_4> view4;
  view4.reset(host.view.as<ICoreWebView2_4>());
  // Download events came with this newer interface; on an older runtime the handler is left out
  // and the rest still works.
  if (view4) {
    auto* download = make_handler<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*,
                                  ICoreWebView2DownloadStartingEventArgs*>(
        [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
          // Cancel stops the transfer, and Handled keeps the web view from showing its own
          // download display.
          args->put_Cancel(TRUE);
          args->put_Handled(TRUE);
          shell_note("[shell] download refused");
          return S_OK;
        });
    view4->add_DownloadStarting(download, &token);
    download->Release();
  }

  auto* failed = make_handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                              ICoreWebView2ProcessFailedEventArgs*>(
      [&host](ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        args->get_ProcessFailedKind(&kind);
        // Only a dead render process is cured by loading the page again; the other kinds are
        // logged and left alone.
        if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
          shell_note(fmt::format("[shell] web view process failed (kind {})", static_cast<int>(kind)));
          return S_OK;
        }
        host.app->listened.clear();
        // With a limit of 3, the first three exits raise the count to 1, 2 and 3 and reload; the
        // fourth finds 3 and stops.
        if (host.reloads_without_load >= MAX_RELOADS_WITHOUT_LOAD) {
          shell_note("[shell] render process exited again before the page loaded; not reloading");
          return S_OK;
        }
        ++host.reloads_without_load;
        shell_note("[shell] render process exited; reloading the page");
        // Goes back to the start page, whichever page was showing.
        sender->Navigate(os::win32::to_wide(host.start_uri).c_str());
        return S_OK;
      });
  view->add_ProcessFailed(failed, &token);
  failed->Release();
}

// Finishes the set-up once the controller exists. On failure it notes the reason and destroys the
// window; WM_DESTROY then ends the message loop and run_shell reports the failure. S_OK is
// returned either way, since the failure travels through `host.failure`.
HRESULT on_controller(Host& host, HRESULT result, ICoreWebView2Controller* controller) {
  if (FAILED(result) || controller == nullptr) {
    host.failure = fmt::format("the web view could not be made (0x{:08x})", static_cast<unsigned>(result));
    ::DestroyWindow(host.window);
    return S_OK;
  }
  // The pointer is only lent for the callback, so the host takes a reference of its own to keep
  // the controller alive.
  host.controller.share(controller);
  if (FAILED(controller->get_CoreWebView2(host.view.put())) || !host.view) {
    host.failure = "the web view has no page";
    ::DestroyWindow(host.window);
    return S_OK;
  }
  ComPtr<ICoreWebView2Controller2> controller2;
  controller2.reset(host.controller.as<ICoreWebView2Controller2>());
  if (controller2) {
    // The fields are alpha, red, green and blue; 255 is opaque. This colour shows until the page
    // paints its own.
    COREWEBVIEW2_COLOR colour{255, GetRValue(host.background), GetGValue(host.background), GetBValue(host.background)};
    controller2->put_DefaultBackgroundColor(colour);
  }
  apply_settings(host.view.get());
  // Settings and handlers come before Navigate, because settings apply from the next navigation
  // on. Setting `app->view` afterwards opens the way for queued answers and events.
  wire_view(host);
  host.app->view = host.view.get();
  fit_view(host);
  controller->put_IsVisible(TRUE);
  host.view->Navigate(os::win32::to_wide(host.start_uri).c_str());
  if (!host.setup_done) {
    // Marked before the call, so setup runs at most once per host.
    host.setup_done = true;
    if (host.setup) host.setup(AppHandle(host.app));
  }
  return S_OK;
}

// Second link of the asynchronous chain that run_shell starts: environment, then controller, then
// page. Each link keeps what it was given and asks for the next.
HRESULT on_environment(Host& host, HRESULT result, ICoreWebView2Environment* environment) {
  if (FAILED(result) || environment == nullptr) {
    host.failure = fmt::format("the web view runtime did not start (0x{:08x})", static_cast<unsigned>(result));
    ::DestroyWindow(host.window);
    return S_OK;
  }
  host.environment.share(environment);
  auto* made = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                            ICoreWebView2Controller*>(
      [&host](HRESULT r, ICoreWebView2Controller* c) { return on_controller(host, r, c); });
  const HRESULT hr = environment->CreateCoreWebView2Controller(host.window, made);
  made->Release();
  // A request that fails at once is handled here; a failure that comes later reaches on_controller
  // as its result.
  if (FAILED(hr)) {
    host.failure = fmt::format("the web view could not be made (0x{:08x})", static_cast<unsigned>(hr));
    ::DestroyWindow(host.window);
  }
  return S_OK;
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Null for messages sent before WM_NCCREATE has stored the pointer, which is why the cases below
  // test it.
  auto* host = reinterpret_cast<Host*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE: {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      // Must still go to DefWindowProcW: its result lets the creation continue, and it sets the
      // title.
      break;
    }
    case WM_RUVO_JOBS:
      if (host != nullptr) run_jobs(*host->app);
      return 0;
    case WM_SIZE:
      if (host != nullptr) fit_view(*host);
      return 0;
    case WM_SETFOCUS:
      // Keys go to the page, not to the empty frame around it.
      if (host != nullptr && host->controller) host->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_DPICHANGED: {
      // The system's suggestion keeps the window where it was, at the new scale.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_ERASEBKGND:
      if (host != nullptr && host->background_brush != nullptr) {
        RECT client{};
        ::GetClientRect(window, &client);
        ::FillRect(reinterpret_cast<HDC>(wparam), &client, host->background_brush);
        // Nonzero says that the background is done, so Windows does not erase it again.
        return 1;
      }
      break;
    case WM_DESTROY:
      if (host != nullptr) {
        {
          std::lock_guard lock(host->app->mutex);
          host->app->window = nullptr;
          // Queued jobs are destroyed while the lock is held. They therefore must not own a Reply:
          // its destructor would post an answer and lock this mutex again. The jobs made in this
          // file hold only the app state and text.
          host->app->jobs.clear();
        }
        // Cleared before the controller closes, so nothing is posted to a view that is shutting
        // down.
        host->app->view = nullptr;
        if (host->controller) host->controller->Close();
      }
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

// The web view keeps its profile here, under the user's local application data. The result is
// empty when Windows does not give that folder.
std::wstring user_data_folder(const std::string& identifier) {
  PWSTR local = nullptr;
  std::wstring folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)) && local != nullptr)
    folder = std::wstring(local) + L"\\" + os::win32::to_wide(identifier) + L"\\EBWebView";
  ::CoTaskMemFree(local);
  return folder;
}

}  // namespace

// Creates the window, starts the asynchronous making of the web view and runs the message loop
// until the window is destroyed. Start-up errors and web view failures both return the same
// general text; the detail goes to the log and to runtime_failure.
std::expected<int, std::string> run_shell(const Context& context, ShellOptions options) {
  const std::string fatal = "error while running the launcher";
  if (context.assets == nullptr || context.config.windows.size() != 1) return std::unexpected(fatal);
  Host host;
  host.context = &context;
  host.config = &context.config.windows.front();
  host.invoke_handler = std::move(options.invoke_handler);
  host.setup = std::move(options.setup);
  // One leading slash is removed, so "/index.html" and "index.html" lead to the same address.
  host.start_uri = std::string(win32::PAGE_ORIGIN) + "/" +
                   (host.config->url.starts_with("/") ? host.config->url.substr(1) : host.config->url);
  host.background = parse_colour(host.config->background);
  host.background_brush = ::CreateSolidBrush(host.background);

  // WebView2 needs a single-threaded apartment with a message loop, and its callbacks arrive on
  // this thread.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) return std::unexpected(fatal);

  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = host.background_brush;
  wc.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.lpszClassName = L"RUVOLauncherWindow";
  if (::RegisterClassExW(&wc) == 0) return std::unexpected(fatal);

  // A fixed size: no sizing border and no maximise button (a maximised window would only
  // frame the same 960 by 600 page).
  const DWORD style = (WS_OVERLAPPEDWINDOW & ~WS_THICKFRAME & ~WS_MAXIMIZEBOX) | WS_CLIPCHILDREN;
  HMONITOR monitor = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ::GetMonitorInfoW(monitor, &info);
  // There is no window to ask yet, so the first size uses the screen's scale and is corrected
  // below.
  const SIZE size = window_size(*host.config, style, dpi_of(nullptr));
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
  if (host.config->center) {
    // In a work area from 0 to 1920, a window 976 wide starts at 472. Adding the left edge keeps
    // it clear of a taskbar docked there.
    x = info.rcWork.left + ((info.rcWork.right - info.rcWork.left) - size.cx) / 2;
    y = info.rcWork.top + ((info.rcWork.bottom - info.rcWork.top) - size.cy) / 2;
  }
  // The last argument comes back in WM_NCCREATE, where window_proc stores it.
  host.window = ::CreateWindowExW(0, wc.lpszClassName, os::win32::to_wide(host.config->title).c_str(), style, x, y,
                                  size.cx, size.cy, nullptr, nullptr, instance, &host);
  if (host.window == nullptr) return std::unexpected(fatal);
  {
    std::lock_guard lock(host.app->mutex);
    // Jobs posted before this point are dropped.
    host.app->window = host.window;
  }
  // The monitor's own scale, now that the window is on it.
  const SIZE scaled = window_size(*host.config, style, dpi_of(host.window));
  if (scaled.cx != size.cx || scaled.cy != size.cy) {
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    if (host.config->center) {
      x = info.rcWork.left + ((info.rcWork.right - info.rcWork.left) - scaled.cx) / 2;
      y = info.rcWork.top + ((info.rcWork.bottom - info.rcWork.top) - scaled.cy) / 2;
    } else {
      // Without centring, the place Windows chose is kept and only the size changes.
      flags |= SWP_NOMOVE;
    }
    ::SetWindowPos(host.window, nullptr, x, y, scaled.cx, scaled.cy, flags);
  }
  ::ShowWindow(host.window, SW_SHOW);
  ::UpdateWindow(host.window);

  const std::wstring data_folder = user_data_folder(context.config.identifier);
  auto* created = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                               ICoreWebView2Environment*>(
      [&host](HRESULT r, ICoreWebView2Environment* e) { return on_environment(host, r, e); });
  const HRESULT started = win32::create_environment(data_folder, created);
  created->Release();
  // The callback is not expected after such a failure, so the window is destroyed here; the quit
  // message then ends the loop below at once.
  if (FAILED(started)) {
    host.failure = fmt::format("the web view runtime could not be loaded (0x{:08x})", static_cast<unsigned>(started));
    ::DestroyWindow(host.window);
  }

  MSG msg;
  // Ends on WM_QUIT, which gives 0, and also on an error, which gives -1.
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  // Released from the inside out, the view before its controller and the environment last, while
  // COM is still initialised on this thread.
  host.view.reset();
  host.controller.reset();
  host.environment.reset();
  last_runtime_failure = host.failure;
  if (!host.failure.empty()) {
    shell_note("[shell] " + host.failure);
    return std::unexpected(fatal);
  }
  return 0;
}

}  // namespace ruvo::main

namespace ruvo::win32 {

std::string runtime_failure() { return main::last_runtime_failure; }

}  // namespace ruvo::win32
