// The command table against the page's calls, the dispatcher's choice of command, and
// the argument errors of the frame.
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>

#include "command_world.h"
#include "recorder.h"
#include "util/util.h"

namespace ruvo::commands {
namespace {

using test::Answer;
using test::err;
using test::ok;
using test::Recorder;

// The names for keyed kinds are the same words literal_kind returns, so a parameter and a page
// literal can be compared as plain strings. A new ParamKind needs a case here, or it is shown as
// "?".
std::string kind_name(ParamKind kind) {
  switch (kind) {
    case ParamKind::app: return "app";
    case ParamKind::ctx: return "ctx";
    case ParamKind::boolean: return "bool";
    case ParamKind::text: return "text";
    case ParamKind::texts: return "texts";
    case ParamKind::u32: return "u32";
  }
  return "?";
}

// Writes a command's parameters in table order in the notation of EXPECTED: app and ctx by their
// key alone, the rest as key:kind. For use_gta_dir that gives "path:text, ctx".
std::string params_text(const CommandSpec& spec) {
  std::string out;
  for (const Param& p : spec.params) {
    if (!out.empty()) out += ", ";
    out += p.kind == ParamKind::app || p.kind == ParamKind::ctx ? std::string(p.key)
                                                                  : std::string(p.key) + ":" + kind_name(p.kind);
  }
  return out;
}

// Every command with its parameters in the order its task takes them.
const std::map<std::string, std::string> EXPECTED = {
    {"get_state", "ctx"},
    {"server_status", ""},
    {"check_game_files", "ctx"},
    {"choose_gta_dir", "ctx"},
    {"find_gta_candidates", ""},
    {"use_gta_dir", "path:text, ctx"},
    {"relocate_gta", "app, ctx"},
    {"check_update", "full:bool, ctx"},
    {"apply_update", "app, ctx"},
    {"set_name", "name:text"},
    {"launch", "app, ctx, ignoreAudio:bool"},
    {"stop_wait", "ctx"},
    {"clear_compat", ""},
    {"fix_virtualstore", ""},
    {"get_news", "ctx"},
    {"dismiss_perf_notice", ""},
    {"set_dxvk", "on:bool"},
    {"install_directx", ""},
    {"open_link", "kind:text, ctx"},
    {"set_hd_textures", "on:bool"},
    {"set_autostart", "on:bool"},
    {"run_diagnostics", ""},
    {"send_logs", ""},
    {"foreign_scan", "ctx"},
    {"foreign_move", "paths:texts, ctx"},
    {"reset_safe_mode", ""},
    {"set_screen", "fullscreen:bool, fpsLimit:u32"},
    {"clear_cef_cache", ""},
    {"bundle_crash_logs", ""},
    {"crash_check", "ctx"},
    {"crash_answer", "ts:text, send:bool, always:bool, ctx"},
    {"set_crash_always", "on:bool"},
    {"check_launcher_update", "app"},
};

// Binary mode leaves the bytes as they are. A file that cannot be opened gives an empty text, in
// which no call is found.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One call found in the page's source. The file name is kept for the failure messages.
struct PageCall {
  std::string file;
  std::string name;
  std::map<std::string, std::string> keys;  // key -> "bool", "text", "u32", "texts" or "" (not a literal)
  bool literal = true;                      // false: the arguments are not an object literal
};

// Judges by the first character after trimming, which is enough to tell the kinds apart: 60 gives
// "u32", [a gives "texts". A variable or an expression gives "", and its kind is then not checked.
std::string literal_kind(std::string value) {
  value = std::string(util::trim(value));
  if (value == "true" || value == "false") return "bool";
  if (!value.empty() && (value[0] == '\'' || value[0] == '"' || value[0] == '`')) return "text";
  // isdigit is undefined for negative values, which a char from non-ASCII page text can have;
  // hence the cast.
  if (!value.empty() && std::isdigit(static_cast<unsigned char>(value[0]))) return "u32";
  if (!value.empty() && value[0] == '[') return "texts";
  return "";
}

// Every invoke('name', {...}) of the page's source, with the keys of its argument object.
std::vector<PageCall> page_calls() {
  std::vector<PageCall> calls;
  // Group 1 is the command's name, group 2 the whole second argument, group 3 the inside of an
  // object literal. For invoke('set_dxvk', {on: true}) they are set_dxvk, {on: true} and on: true.
  // Group 3 ends at the first closing brace, so nested objects do not fit it.
  const std::regex call(R"(invoke\(\s*['"]([A-Za-z_]+)['"]\s*(?:,\s*(\{([^}]*)\}|[^)\s][^)]*))?\))");
  const char* root = std::getenv("RUVO_PAGE_SRC");  // to check another checkout of the page
  // Without the variable the page's folder in the source tree is searched with all its subfolders.
  // A folder that does not exist makes the iterator throw, which fails the test.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root ? root : RUVO_SOURCE_DIR "/ui/src")) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".js" && ext != ".svelte" && ext != ".ts") continue;
    const std::string text = read_text(entry.path());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it) {
      PageCall c{entry.path().filename().string(), (*it)[1].str(), {}};
      // A call without a second argument counts as a literal with no keys, so a command that needs
      // some is still reported. An argument of another form, such as a variable, clears the flag.
      c.literal = !(*it)[2].matched || (*it)[3].matched;
      std::string body = (*it)[3].str();
      std::size_t start = 0;
      // Splits the body at its commas. After the last member start is set to the body's size,
      // which ends the loop.
      while (start < body.size()) {
        std::size_t comma = body.find(',', start);
        std::string member = body.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? body.size() : comma + 1;
        std::size_t colon = member.find(':');
        // Without a colon the whole member is the key: the shorthand {path} gives the key path
        // with an unknown kind.
        std::string key(util::trim(member.substr(0, colon)));
        // A comma after the last member leaves a blank piece, which is no key.
        if (key.empty()) continue;
        c.keys[key] = colon == std::string::npos ? "" : literal_kind(member.substr(colon + 1));
      }
      calls.push_back(std::move(c));
    }
  }
  return calls;
}

TEST(CommandTable, HoldsTheThirtyThreeCommandsAndMatchesThePageCalls) {
  std::map<std::string, std::string> table;
  for (const CommandSpec& spec : command_table()) {
    // emplace reports false for a name that is already in the map, so a command listed twice is
    // noticed instead of being merged.
    EXPECT_TRUE(table.emplace(std::string(spec.name), params_text(spec)).second) << spec.name;
    // stop_wait is the one command without a task function, since the dispatcher answers it
    // itself.
    EXPECT_EQ(spec.run == nullptr, spec.name == "stop_wait") << spec.name;
  }
  // Comparing whole maps finds missing, extra and changed commands at once. A command added to the
  // table must be added to EXPECTED too.
  EXPECT_EQ(table, EXPECTED);

  const std::vector<PageCall> calls = page_calls();
  // With an empty list the loop below would pass without having checked anything, for example if
  // the pattern no longer fits the way the page writes its calls.
  ASSERT_FALSE(calls.empty()) << "the page calls no command";
  std::printf("checked %zu page calls\n", calls.size());
  for (const PageCall& call : calls) {
    const CommandSpec* spec = find_command(call.name);
    // An ASSERT, because spec is dereferenced right after.
    ASSERT_NE(spec, nullptr) << call.file << " calls " << call.name;
    if (!call.literal) continue;  // arguments built elsewhere: only the name is checked
    std::map<std::string, std::string> wanted;
    // app and ctx are not the page's to send, so they are left out of the wanted keys.
    for (const Param& p : spec->params)
      if (p.kind != ParamKind::app && p.kind != ParamKind::ctx) wanted[std::string(p.key)] = kind_name(p.kind);
    std::set<std::string> sent;
    for (const auto& [key, kind] : call.keys) {
      sent.insert(key);
      auto it = wanted.find(key);
      // Keys are checked in both directions: here those the command does not take, further down
      // those the page left out. The comparison is exact, so fpslimit would not pass for fpsLimit.
      EXPECT_NE(it, wanted.end()) << call.file << ": " << call.name << " does not take " << key;
      // The EXPECT above does not end the test, so the iterator has to be checked again before it
      // is used.
      if (it != wanted.end() && !kind.empty()) {
        EXPECT_EQ(kind, it->second) << call.file << ": " << call.name << "." << key;
      }
    }
    for (const auto& [key, kind] : wanted)
      EXPECT_TRUE(sent.contains(key)) << call.file << ": " << call.name << " without " << key;
  }
}

class DispatcherTest : public test::CommandWorldTest {
 protected:
  // Waits for the command's answer. A name that is not handled is reported before the wait.
  Answer call(std::string_view name, nlohmann::json args) {
    auto recorder = std::make_shared<Recorder>();
    EXPECT_TRUE(dispatcher.invoke(name, std::move(args), recorder, nullptr)) << name;
    return recorder->wait();
  }

  Dispatcher dispatcher{ctx, runtime};
};

TEST_F(DispatcherTest, OnlyExactNamesAreHandled) {
  // "launch\0": a page message may carry a NUL, which a comparison of C strings would drop.
  using namespace std::string_view_literals;
  for (std::string_view name :
       {"Stop_wait"sv, "launch "sv, " launch"sv, "LAUNCH"sv, "plugin:updater|check"sv, ""sv, "stop"sv, "launch\0"sv}) {
    auto recorder = std::make_shared<Recorder>();
    // A refusal means false and an untouched recorder: the caller learns that the name is not a
    // command, and the page gets no answer from the dispatcher.
    EXPECT_FALSE(dispatcher.invoke(name, nlohmann::json::object(), recorder, nullptr)) << name;
    EXPECT_EQ(recorder->count(), 0u);
  }
  // Neither Stop_wait nor stop came close enough to stop_wait to raise the flag.
  EXPECT_FALSE(ctx.stop->load());
}

TEST_F(DispatcherTest, StopWaitAnswersInPlaceWithoutATask) {
  auto recorder = std::make_shared<Recorder>();
  // Arguments are never read, whatever they are.
  ASSERT_TRUE(dispatcher.invoke("stop_wait", nlohmann::json::array({1}), recorder, nullptr));
  // The count has to be read before wait is called, as a wait would also succeed for an answer
  // that came later.
  ASSERT_EQ(recorder->count(), 1u);  // answered before invoke returned
  EXPECT_EQ(recorder->wait(), ok("null"));
  EXPECT_TRUE(ctx.stop->load());
  // No thread was started, so the flag was raised on the thread that called invoke.
  EXPECT_EQ(runtime.thread_count(), 0u);
}

// Valid arguments for every keyed parameter of a command.
nlohmann::json valid_args(const CommandSpec& spec) {
  // Gives each keyed parameter a value of its own kind, so a call gets past the argument check.
  // app and ctx fall to the default and are left out, since they do not come from the payload.
  nlohmann::json args = nlohmann::json::object();
  for (const Param& p : spec.params) {
    switch (p.kind) {
      case ParamKind::boolean: args[std::string(p.key)] = true; break;
      case ParamKind::text: args[std::string(p.key)] = "x"; break;
      case ParamKind::texts: args[std::string(p.key)] = nlohmann::json::array({"a"}); break;
      case ParamKind::u32: args[std::string(p.key)] = 60; break;
      default: break;
    }
  }
  return args;
}

TEST_F(DispatcherTest, CommandsWithoutABodyAnswerThatTheyAreNotAvailable) {
  // Bodies built by later work replace these placeholders one file at a time.
  const std::set<std::string> built = {
      "get_state",      "server_status",   "check_game_files", "choose_gta_dir",  "find_gta_candidates",
      "use_gta_dir",    "check_update",    "apply_update",     "set_name",        "get_news",
      "open_link",      "set_screen",      "relocate_gta",     "clear_compat",    "fix_virtualstore",
      "set_dxvk",       "install_directx", "set_hd_textures",  "foreign_scan",    "foreign_move",
      "reset_safe_mode", "clear_cef_cache", "crash_check",   "crash_answer",    "set_crash_always",
      "send_logs",      "bundle_crash_logs", "set_autostart", "dismiss_perf_notice",
      "run_diagnostics", "check_launcher_update"};
  for (const CommandSpec& spec : command_table()) {
    // stop_wait has no task function and is skipped, and so are the commands with a body, which
    // would really run. That leaves launch. A command that gains a body must be added to built, or
    // the placeholder's text is expected from it.
    if (spec.run == nullptr || built.contains(std::string(spec.name))) continue;
    EXPECT_EQ(call(spec.name, valid_args(spec)), err(not_available_text(spec.name))) << spec.name;
  }
  EXPECT_EQ(not_available_text("launch"), "아직 지원하지 않는 명령입니다: launch");
  // The placeholder's error goes to the page without a [ui-error] line in the log.
  EXPECT_EQ(log_text().find("[ui-error]"), std::string::npos);
}

// Shared by the whole process and never reset, so a check compares it with its value from before
// the call. It is atomic so that a task may count from any thread.
std::atomic<int> RUNS{0};
// Takes the place of a command's own work: it counts the run and answers null, which is the answer
// expected for rows with fine arguments.
void counting_task(Task& task) {
  ++RUNS;
  task.resolve_null();
}

TEST_F(DispatcherTest, ArgumentErrorsNameKeyCommandAndCauseBeforeAnyWork) {
  struct Case {
    // An empty {} as args is a JSON null rather than an empty object; it is reported as a missing
    // key all the same.
    std::string_view command;
    nlohmann::json args;
    std::string error;  // empty: the arguments are fine
  };
  const std::string_view S = "set_screen";
  // Parameters are checked in table order and the first error is the answer: with fullscreen "yes"
  // and fpsLimit -1 just fullscreen is named. For a u32, 4294967295 passes, 4294967296 and -1 are
  // an invalid value, and 60.0 is an invalid type although it is whole. A text of exactly
  // ECHO_CHARS characters is echoed in full; a longer one is cut there, with the ellipsis after
  // the closing quote.
  const Case cases[] = {
      {"set_autostart", {}, "invalid args `on` for command `set_autostart`: command set_autostart missing required key on"},
      {"set_autostart", {{"on", "true"}}, "invalid args `on` for command `set_autostart`: invalid type: string \"true\", expected a boolean"},
      {"set_autostart", {{"on", 1}}, "invalid args `on` for command `set_autostart`: invalid type: integer `1`, expected a boolean"},
      {"set_autostart", {{"on", nullptr}}, "invalid args `on` for command `set_autostart`: invalid type: null, expected a boolean"},
      {"set_autostart", {{"on", 0.5}}, "invalid args `on` for command `set_autostart`: invalid type: floating point `0.5`, expected a boolean"},
      {"set_autostart", {{"on", {{"a", 1}}}}, "invalid args `on` for command `set_autostart`: invalid type: map, expected a boolean"},
      {"set_autostart", {{"On", true}}, "invalid args `on` for command `set_autostart`: command set_autostart missing required key on"},
      {S, {{"fullscreen", true}}, "invalid args `fpsLimit` for command `set_screen`: command set_screen missing required key fpsLimit"},
      {S, {{"fullscreen", true}, {"fpsLimit", -1}}, "invalid args `fpsLimit` for command `set_screen`: invalid value: integer `-1`, expected u32"},
      {S, {{"fullscreen", true}, {"fpsLimit", 4294967296}}, "invalid args `fpsLimit` for command `set_screen`: invalid value: integer `4294967296`, expected u32"},
      {S, {{"fullscreen", true}, {"fpsLimit", 60.5}}, "invalid args `fpsLimit` for command `set_screen`: invalid type: floating point `60.5`, expected u32"},
      {S, {{"fullscreen", true}, {"fpsLimit", 60.0}}, "invalid args `fpsLimit` for command `set_screen`: invalid type: floating point `60.0`, expected u32"},
      {S, {{"fullscreen", true}, {"fpsLimit", "60"}}, "invalid args `fpsLimit` for command `set_screen`: invalid type: string \"60\", expected u32"},
      {S, {{"fullscreen", true}, {"fpsLimit", nullptr}}, "invalid args `fpsLimit` for command `set_screen`: invalid type: null, expected u32"},
      {S, {{"fullscreen", true}, {"fpsLimit", {60}}}, "invalid args `fpsLimit` for command `set_screen`: invalid type: sequence, expected u32"},
      {S, {{"fullscreen", "yes"}, {"fpsLimit", -1}}, "invalid args `fullscreen` for command `set_screen`: invalid type: string \"yes\", expected a boolean"},
      {S, {{"fullscreen", false}, {"fpsLimit", 4294967295}}, ""},
      {S, {{"fullscreen", false}, {"fpsLimit", 0}}, ""},
      {"use_gta_dir", {{"path", 5}}, "invalid args `path` for command `use_gta_dir`: invalid type: integer `5`, expected a string"},
      {"use_gta_dir", {{"path", {"C:\\Games"}}}, "invalid args `path` for command `use_gta_dir`: invalid type: sequence, expected a string"},
      {"use_gta_dir", {{"path", "say \"hi\"\n"}}, ""},
      {"foreign_move", {{"paths", {"a.asi", 1}}}, "invalid args `paths` for command `foreign_move`: invalid type: integer `1`, expected a string"},
      {"foreign_move", {{"paths", "a.asi"}}, "invalid args `paths` for command `foreign_move`: invalid type: string \"a.asi\", expected a sequence"},
      {"foreign_move", {{"paths", nlohmann::json::array()}}, ""},
      {"crash_answer", {{"ts", "2026-01-01"}}, "invalid args `send` for command `crash_answer`: command crash_answer missing required key send"},
      {"crash_answer", {{"ts", "x"}, {"send", true}, {"always", "no"}}, "invalid args `always` for command `crash_answer`: invalid type: string \"no\", expected a boolean"},
      {"launch", {{"ignoreAudio", "true"}}, "invalid args `ignoreAudio` for command `launch`: invalid type: string \"true\", expected a boolean"},
      {"launch", {{"ignoreaudio", true}}, "invalid args `ignoreAudio` for command `launch`: command launch missing required key ignoreAudio"},
      {"check_update", {}, "invalid args `full` for command `check_update`: command check_update missing required key full"},
      {"open_link", {{"kind", false}}, "invalid args `kind` for command `open_link`: invalid type: boolean `false`, expected a string"},
      // A text where another type belongs is named by its first characters only.
      {"set_autostart", {{"on", std::string(util::ECHO_CHARS, 'a')}}, "invalid args `on` for command `set_autostart`: invalid type: string \"" + std::string(util::ECHO_CHARS, 'a') + "\", expected a boolean"},
      {"set_autostart", {{"on", std::string(1'000'000, 'a')}}, "invalid args `on` for command `set_autostart`: invalid type: string \"" + std::string(util::ECHO_CHARS, 'a') + "\"\u2026, expected a boolean"},
      {"foreign_move", {{"paths", {"a.asi", {std::string(1'000'000, 'b')}}}}, "invalid args `paths` for command `foreign_move`: invalid type: sequence, expected a string"},
      {S, {{"fullscreen", true}, {"fpsLimit", std::string(100'000, '9')}}, "invalid args `fpsLimit` for command `set_screen`: invalid type: string \"" + std::string(util::ECHO_CHARS, '9') + "\"\u2026, expected u32"},
      // Commands without keyed arguments never look at the payload.
      {"get_state", {{"x", nullptr}, {"full", "no"}}, ""},
      {"send_logs", nlohmann::json::array({1, 2}), ""},
  };
  // A plan is stored beforehand so that the check at the end can notice if some row cleared or
  // replaced it.
  const install::InstallPlan plan = {install::PlanItem::remove("old.dll")};
  ASSERT_TRUE(ctx.plan.set(plan));
  for (const Case& c : cases) {
    const CommandSpec* spec = find_command(c.command);
    ASSERT_NE(spec, nullptr) << c.command;
    // Keeps the real name and parameters but swaps the task function, so the real argument rules
    // are tested while no row launches the game, moves files or sends logs.
    const CommandSpec probe{spec->name, spec->params, &counting_task};
    auto recorder = std::make_shared<Recorder>();
    const int runs_before = RUNS.load();
    // Called directly, because the dispatcher would look up the table's own entry and run the real
    // command instead of the probe.
    run_task(probe, Call{std::string(c.command), c.args, recorder, nullptr}, ctx, runtime);
    if (c.error.empty()) {
      EXPECT_EQ(recorder->wait(), ok("null")) << c.args;
      // Exactly one run: the task is neither skipped nor started twice.
      EXPECT_EQ(RUNS.load(), runs_before + 1) << c.args;
    } else {
      EXPECT_EQ(recorder->wait(), err(c.error)) << c.args;
      // The counter has not moved, so the error was found before the task function was entered.
      EXPECT_EQ(RUNS.load(), runs_before) << c.args;
    }
  }
  // No state changed, no job started, nothing logged.
  EXPECT_EQ(ctx.plan.get().value(), std::optional<install::InstallPlan>(plan));
  // value() takes off the layer that get() adds; the nullopt inside means that no manifest was
  // ever stored.
  EXPECT_EQ(ctx.manifest.get().value(), std::nullopt);
  EXPECT_FALSE(ctx.stop->load());
  // Holds after the rows with fine arguments as well, since counting_task starts no thread on the
  // runtime.
  EXPECT_EQ(runtime.thread_count(), 0u);
  EXPECT_EQ(log_text().find("[ui-error]"), std::string::npos) << log_text();
}

}  // namespace
}  // namespace ruvo::commands
