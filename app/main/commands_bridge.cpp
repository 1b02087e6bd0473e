// Carries page calls to the command layer and the commands' answers and events back.
#include <utility>

#include "main/main.h"

namespace ruvo::main {

namespace {

class ReplyResponder final : public commands::Responder {
 public:
  explicit ReplyResponder(Reply reply) : reply_(std::move(reply)) {}
  void resolve_json(std::string json) override { reply_.resolve_json_text(std::move(json)); }
  void reject(std::string error) override { reply_.reject(std::move(error)); }

 private:
  Reply reply_;
};

class AppSink final : public events::EventSink {
 public:
  explicit AppSink(AppHandle app) : app_(std::move(app)) {}
  bool emit(std::string_view event, nlohmann::ordered_json payload) override {
    // The replace handler puts U+FFFD in place of invalid UTF-8, which would otherwise make dump
    // throw. The -1 keeps the JSON on one line.
    app_.emit_json_text(std::string(event),
                        payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    return true;
  }

 private:
  AppHandle app_;
};

}  // namespace

commands::App command_app(AppHandle app) { return std::make_shared<AppSink>(std::move(app)); }

InvokeHandler command_handler(commands::Dispatcher dispatcher) {
  // The dispatcher is captured by value, so the handler does not depend on the caller's object.
  return [dispatcher](const std::string& name, nlohmann::json args, Reply reply, AppHandle app) {
    // An unknown name returns false before the arguments and reply are moved, leaving the reply
    // unanswered here.
    if (commands::find_command(name) == nullptr) return false;
    // The reply moves into a shared responder, which can therefore outlive this call.
    return dispatcher.invoke(name, std::move(args), std::make_shared<ReplyResponder>(std::move(reply)),
                             command_app(std::move(app)));
  };
}

}  // namespace ruvo::main
