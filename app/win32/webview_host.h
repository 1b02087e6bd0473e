// The Windows window: the system web view's environment and the start that opens it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;

namespace ruvo::win32 {

// The page's origin: https (a secure context, which the clipboard API needs) on a name
// reserved never to resolve, so no request of the page can leave the machine unanswered.
inline constexpr std::string_view PAGE_ORIGIN = "https://app.ruvo.invalid";

// Starts creating the web view's environment with its user data in `user_data_folder`;
// `done` is called on this thread's message loop. Uses the SDK's loader library beside the
// program (its documented CreateCoreWebView2EnvironmentWithOptions).
long create_environment(const std::wstring& user_data_folder,
                        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

// Whether the loader library sits beside the program.
bool loader_present();

// Why the last window closed without a web view (the runtime did not start or made no
// view); empty when it had one.
std::string runtime_failure();

// A normal start from the runtime check on: the application context, the command layer
// and the window until it closes. Returns the exit code.
int run_window(const std::vector<std::string>& args);

}  // namespace ruvo::win32
