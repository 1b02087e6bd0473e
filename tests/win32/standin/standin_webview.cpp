// A stand-in for the web view runtime behind the SDK's loader library (built as
// WebView2Loader.dll and put beside a copy of the program): it implements the interfaces the
// host calls and answers E_NOTIMPL for the rest. On the host's own thread, as the runtime
// does, it loads the page (every file the entry document names, a missing one, another
// origin), posts the page's messages, writes a transcript of what the host did to the file
// named by RUVO_STANDIN_TRANSCRIPT and closes the window once the host has answered.
#include <windows.h>
#include <objidl.h>

#include <deque>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "stubs.h"

namespace {

// The length -1 makes the count include the terminator, so the string is sized one less: L"ab"
// gives n = 3 and a size of 2. Null, empty and failed input all give an empty string.
std::string utf8(const wchar_t* wide) {
  if (wide == nullptr) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
  if (n > 1) ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  return out;
}

// The receiver frees such strings with CoTaskMemFree, so they must come from this allocator. The
// terminator counts: "ab" takes (2 + 1) * 2 = 6 bytes. Null when the allocation fails.
LPWSTR co_text(const std::string& text) {
  const std::wstring w = wide(text);
  auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
  if (out != nullptr) std::copy(w.c_str(), w.c_str() + w.size() + 1, out);
  return out;
}

// Opens and closes the file for each line, so earlier lines are kept if the process ends abruptly.
// OPEN_ALWAYS also keeps what an earlier run wrote to the same path. Without the variable nothing
// is written.
void note(const std::string& line) {
  wchar_t path[1024] = {};
  if (::GetEnvironmentVariableW(L"RUVO_STANDIN_TRANSCRIPT", path, 1024) == 0) return;
  HANDLE file = ::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD written = 0;
  ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(file);
}

// Work for the host's thread, run from its message loop (a thread timer), as the runtime
// calls its handlers.
std::deque<std::function<void()>> steps;
// Takes one step per tick, so the host's message loop gets a turn in between. A timer repeats
// until killed, hence the KillTimer first.
void CALLBACK run_step(HWND, UINT, UINT_PTR id, DWORD) {
  ::KillTimer(nullptr, id);
  if (steps.empty()) return;
  auto step = std::move(steps.front());
  steps.pop_front();
  // Set before the step runs, so the queue goes on even if the step enters a message loop of its
  // own. If the step was the last one, a later() inside it finds the queue empty and sets the
  // timer itself.
  if (!steps.empty()) ::SetTimer(nullptr, 0, 1, run_step);
  step();
}
// Only an entry into an empty queue sets a timer. With A and B queued, A's later() sets one, B's
// none, and run_step() sets B's when it takes A. The timer belongs to the calling thread, which
// must pump messages.
void later(std::function<void()> step) {
  const bool idle = steps.empty();
  steps.push_back(std::move(step));
  if (idle) ::SetTimer(nullptr, 0, 1, run_step);
}

// Gives the objects here their identity and lifetime. The count starts at 1 for whoever calls new,
// who passes that reference on through an out parameter or releases it after use. The counter is a
// plain integer, so an object must stay on one thread.
template <typename Base>
class Object : public Base {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // Only IUnknown and the one interface named by the constructor are answered; a query for a
    // later version of that interface fails.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = this;
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  explicit Object(REFIID iid) : iid_(iid) {}
  virtual ~Object() = default;

 private:
  IID iid_;
  ULONG refs_ = 1;
};

// ---- Event arguments ----

class Request final : public Object<Stub_ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::string uri) : Object(IID_ICoreWebView2WebResourceRequest), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_text(uri_);
    return S_OK;
  }

 private:
  std::string uri_;
};

class Response final : public Object<Stub_ICoreWebView2WebResourceResponse> {
 public:
  // Copies the stream from its current position, so it is not needed afterwards. A body of 100000
  // bytes can come as 65536 and 34464; a read of 0 bytes ends the loop, as Read may report success
  // at the end. A null stream gives an empty body.
  Response(IStream* content, int status, std::string reason, std::string headers)
      : Object(IID_ICoreWebView2WebResourceResponse), status(status), reason(std::move(reason)),
        headers(std::move(headers)) {
    if (content != nullptr) {
      char buffer[65536];
      ULONG got = 0;
      while (SUCCEEDED(content->Read(buffer, sizeof buffer, &got)) && got > 0) body.append(buffer, got);
    }
  }
  int status;
  std::string reason;
  std::string headers;
  std::string body;
};

// Carries a request to the host's handler and the response back: View::get() makes one, invokes
// the handler, then reads response. It owns one reference to each.
class ResourceArgs final : public Object<Stub_ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceArgs(std::string uri) : Object(IID_ICoreWebView2WebResourceRequestedEventArgs) {
    request_ = new Request(std::move(uri));
  }
  ~ResourceArgs() override {
    request_->Release();
    if (response != nullptr) response->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    request_->AddRef();
    *out = request_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
    // The last response set wins. The cast relies on the value coming from
    // Environment::CreateWebResourceResponse(), which makes Response objects.
    if (response != nullptr) response->Release();
    response = static_cast<Response*>(value);
    response->AddRef();
    return S_OK;
  }
  Response* response = nullptr;

 private:
  Request* request_;
};

class MessageArgs final : public Object<Stub_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::string source, std::string json)
      : Object(IID_ICoreWebView2WebMessageReceivedEventArgs), source_(std::move(source)), json_(std::move(json)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    *out = co_text(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
    *out = co_text(json_);
    return S_OK;
  }

 private:
  std::string source_, json_;
};

class StartingArgs final : public Object<Stub_ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit StartingArgs(std::string uri) : Object(IID_ICoreWebView2NavigationStartingEventArgs), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = co_text(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel = value != FALSE;
    return S_OK;
  }
  // Stays false unless the host sets it, so a handler that leaves it alone lets the navigation go
  // on.
  bool cancel = false;

 private:
  std::string uri_;
};

class CompletedArgs final : public Object<Stub_ICoreWebView2NavigationCompletedEventArgs> {
 public:
  CompletedArgs() : Object(IID_ICoreWebView2NavigationCompletedEventArgs) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override {
    *out = TRUE;
    return S_OK;
  }
};

// ---- The view, its settings, its controller and the environment ----

class Settings final : public Object<Stub_ICoreWebView2Settings> {
 public:
  Settings() : Object(IID_ICoreWebView2Settings) {}
// Each setter only writes a line such as "setting IsScriptEnabled off". No value is stored, so
// get_Settings() can hand out a new object each time.
#define RUVO_SETTING(name)                                        \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {     \
    note(std::string("setting " #name " ") + (value ? "on" : "off")); \
    return S_OK;                                                  \
  }
  RUVO_SETTING(AreDevToolsEnabled)
  RUVO_SETTING(AreDefaultContextMenusEnabled)
  RUVO_SETTING(AreDefaultScriptDialogsEnabled)
  RUVO_SETTING(IsStatusBarEnabled)
  RUVO_SETTING(IsZoomControlEnabled)
  RUVO_SETTING(IsBuiltInErrorPageEnabled)
  RUVO_SETTING(IsWebMessageEnabled)
  RUVO_SETTING(IsScriptEnabled)
#undef RUVO_SETTING
};

class Environment;

// Plays the page. Navigate() queues load(), which calls the host's handlers in turn and then
// queues the page's messages; PostWebMessageAsJson() takes what the host sends back and decides
// when to close the window.
class View final : public Object<Stub_ICoreWebView2> {
 public:
  View(Environment* environment, HWND parent) : Object(IID_ICoreWebView2), environment_(environment), parent_(parent) {}
  ~View() override {
    release(resource_);
    release(message_);
    release(starting_);
    release(completed_);
  }
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    *out = new Settings;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    filter_ = utf8(uri);
    note("filter " + filter_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                     EventRegistrationToken*) override {
    return keep(resource_, h);
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken*) override {
    return keep(message_, h);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken*) override {
    return keep(starting_, h);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken*) override {
    return keep(completed_, h);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler*,
                                                   EventRegistrationToken*) override {
    // Here and in the next two only the registration is noted; the handler is not kept and so
    // never called.
    note("handler NewWindowRequested");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler*,
                                                    EventRegistrationToken*) override {
    note("handler PermissionRequested");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler*, EventRegistrationToken*) override {
    note("handler ProcessFailed");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR raw) override {
    const std::string uri = utf8(raw);
    note("navigate " + uri);
    // The load runs after this call returns, so the queued step holds its own reference to the
    // view until it is done.
    AddRef();
    later([this, uri] {
      load(uri);
      Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR raw) override {
    const std::string json = utf8(raw);
    note("posted " + json);
    // The match relies on the host writing this key first and without spaces. There are two flags
    // because the answer and the event may come in either order.
    if (json.starts_with("{\"id\":3,")) answered_ = true;
    if (json.starts_with("{\"event\":\"test://tick\"")) heard_ = true;
    // The page's last call has its answer and the event came: the player closes the window.
    if (answered_ && heard_ && !closing_) {
      // Keeps later posts from closing the window again. WM_CLOSE is posted, so this call returns
      // to the host before the window handles it.
      closing_ = true;
      ::PostMessageW(parent_, WM_CLOSE, 0, 0);
    }
    return S_OK;
  }

 private:
  template <typename H>
  static void release(H* h) {
    if (h != nullptr) h->Release();
  }
  // The slot takes a reference that ~View() gives back; a second registration for the same event
  // replaces the first.
  template <typename H>
  HRESULT keep(H*& slot, H* h) {
    if (slot != nullptr) slot->Release();
    slot = h;
    h->AddRef();
    return S_OK;
  }

  // Returns true when the navigation may go on, also when there is no handler. Invoke() returns
  // after the handler has run, so cancel is settled by then; it is copied before Release() frees
  // the arguments.
  bool starting(const std::string& uri) {
    if (starting_ == nullptr) return true;
    auto* args = new StartingArgs(uri);
    starting_->Invoke(this, args);
    const bool go = !args->cancel;
    args->Release();
    if (!go) note("navigation cancelled " + uri);
    return go;
  }

  // Returns the body, empty without a handler or a response. The host must set the response before
  // its handler returns, as it is read right after.
  std::string get(const std::string& uri) {
    if (resource_ == nullptr) return {};
    auto* args = new ResourceArgs(uri);
    resource_->Invoke(this, args);
    std::string body;
    if (args->response == nullptr) {
      note("GET " + uri + " no answer");
    } else {
      Response& r = *args->response;
      // One line: the header lines joined by '|'.
      std::string headers;
      for (char c : r.headers)
        if (c == '\n') headers += '|';
        else if (c != '\r') headers += c;
      note("GET " + uri + " " + std::to_string(r.status) + " " + r.reason + " " + std::to_string(r.body.size()) +
           " bytes [" + headers + "]");
      // Copied out first, because releasing args can free the response.
      body = r.body;
    }
    args->Release();
    return body;
  }

  void message(const std::string& source, const std::string& json) {
    if (message_ == nullptr) return;
    auto* args = new MessageArgs(source, json);
    message_->Invoke(this, args);
    args->Release();
  }

  void load(const std::string& uri) {
    // A cancelled navigation ends here: nothing is fetched and the page sends no messages.
    if (!starting(uri)) return;
    const std::string page = get(uri);
    // Every file the entry document names, then one the page does not have.
    const std::string origin = uri.substr(0, uri.find('/', 8));
    static const std::regex reference(R"re((?:src|href)="(/[^"]*)")re");
    for (std::sregex_iterator it(page.begin(), page.end(), reference), end; it != end; ++it)
      get(origin + (*it)[1].str());
    get(origin + "/no/such/file.js?x=1");
    if (completed_ != nullptr) {
      auto* args = new CompletedArgs;
      completed_->Invoke(this, args);
      args->Release();
    }
    // A link that would lead away from the page, and one from another origin.
    starting("https://example.invalid/");
    // Were the host to answer this one, a posted line with id 90 would show it in the transcript.
    message("https://example.invalid/", R"({"id":90,"kind":"invoke","name":"get_state","args":{}})");
    // The page's own calls.
    later([this, uri] {
      // The window closes only after a tick is posted back, so the page has to listen before it
      // asks for one.
      message(uri, R"({"id":1,"kind":"listen","event":"test://tick"})");
      message(uri, R"({"id":2,"kind":"invoke","name":"no_such_command","args":{}})");
      message(uri, R"({"kind":"invoke","name":"get_state"})");
      message(uri, R"({"id":5,"kind":"invoke","name":"test_emit","args":{"event":"test://unheard","payload":0}})");
      message(uri, R"({"id":4,"kind":"invoke","name":"test_emit","args":{"event":"test://tick","payload":{"n":1}}})");
      message(uri, R"({"id":6,"kind":"invoke","name":"test_ping","args":{"k":"한"}})");
      // Sent last, with the id that PostWebMessageAsJson() waits for, so the host has had the
      // other calls before the window can close.
      message(uri, R"({"id":3,"kind":"invoke","name":"get_state","args":{}})");
    });
  }

  Environment* environment_;
  HWND parent_;
  bool answered_ = false, heard_ = false, closing_ = false;
  std::string filter_;
  ICoreWebView2WebResourceRequestedEventHandler* resource_ = nullptr;
  ICoreWebView2WebMessageReceivedEventHandler* message_ = nullptr;
  ICoreWebView2NavigationStartingEventHandler* starting_ = nullptr;
  ICoreWebView2NavigationCompletedEventHandler* completed_ = nullptr;
};

// Owns the view's first reference; the host gets its own from get_CoreWebView2(), so the view can
// outlive the controller.
class Controller final : public Object<Stub_ICoreWebView2Controller> {
 public:
  Controller(Environment* environment, HWND parent) : Object(IID_ICoreWebView2Controller) {
    view_ = new View(environment, parent);
  }
  ~Controller() override { view_->Release(); }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    view_->AddRef();
    *out = view_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    // Size only, not position: a rectangle from (10, 20) to (810, 620) gives 800x600.
    note("bounds " + std::to_string(bounds.right - bounds.left) + "x" + std::to_string(bounds.bottom - bounds.top));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
    note(value ? "visible" : "hidden");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    note("close");
    return S_OK;
  }

 private:
  View* view_;
};

class Environment final : public Object<Stub_ICoreWebView2Environment> {
 public:
  Environment() : Object(IID_ICoreWebView2Environment) {}
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    wchar_t title[64] = {};
    ::GetWindowTextW(parent, title, 64);
    note("controller for window \"" + utf8(title) + "\"");
    // Both references are for the queued step, since the host may drop its own once this call
    // returns.
    done->AddRef();
    AddRef();
    later([this, parent, done] {
      auto* controller = new Controller(this, parent);
      done->Invoke(S_OK, controller);
      // Gives up the reference from new: unless the host's handler took one, the controller is
      // deleted here.
      controller->Release();
      done->Release();
      Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    *out = new Response(content, status, utf8(reason), utf8(headers));
    return S_OK;
  }
};

}  // namespace

// Returns S_OK at once and delivers the environment through done from the message loop, so a
// caller that does not pump messages never gets it. A null browser_folder is noted as "(runtime)",
// a null data folder as empty text. The reference taken on done lasts until the step has called
// it.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  note(std::string("environment browser=") + (browser_folder ? utf8(browser_folder) : "(runtime)") +
       " data=" + utf8(user_data_folder));
  done->AddRef();
  later([done] {
    auto* environment = new Environment;
    done->Invoke(S_OK, environment);
    environment->Release();
    done->Release();
  });
  return S_OK;
}
