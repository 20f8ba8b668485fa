// Every command the front end calls, held against the program's command table: a registered
// command runs as the list says and takes its parameters in the listed order and kinds; a command
// whose body is not built yet answers "Command {name} not found".

#include "commands/dispatcher.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>

#include <set>

namespace corvale_desktop::testing {
namespace {

using commands::CommandTable;
using commands::Runs;

// One expected command. Its parameters are compared as text, so a changed kind, type, key or order
// makes the row fail.
struct Row {
  std::string_view name;
  Runs runs;
  std::vector<std::string> params;  // as to_text(ParamInfo) writes them, in the order gathered
};

// A task runs off the calling thread; an at_once command answers on it, before the dispatch
// returns.
constexpr Runs task = Runs::task;
constexpr Runs at_once = Runs::at_once;

// Each of these texts gives the kind, the type of the state and its key. The key has to be the one
// the command was registered with; the right type alone does not match.
const std::string lib = "state LibraryConnection lib";
const std::string paths = "state LibraryPaths paths";
const std::string variant = "state BuildIdentity variant";
const std::string pictures = "state VideoPicturesFolder pictures";
// CloudState appears under two keys, "state" here and "cloud" in the next constant, so the two
// cannot be swapped. cloud_reach_status and submit_line_correction are the rows that use the
// second.
const std::string cloud_state = "state CloudState state";
const std::string cloud = "state CloudState cloud";
const std::string store = "state SignInStore store";
const std::string roots = "state MediaRoots roots";
const std::string activity = "state LibraryActivity activity";
// The app handle has neither a type nor a key in its text.
const std::string app = "app_handle";

// The front end's 83 commands.
const std::vector<Row>& page_commands() {
  // Built on the first call, which comes from inside the test, when the string constants above are
  // already initialised. The rows then live until the program ends, so the returned reference and
  // views of the names stay valid.
  static const std::vector<Row> rows = {
      {"import_paths", task, {lib, paths, "texts files", "optional_text driverName"}},
      {"library_info", task, {lib, paths}},
      {"set_library_dir", task, {lib, paths, roots, activity, variant, "text path"}},
      {"list_sessions", task, {lib}},
      {"set_session_pilot", task, {lib, "text sessionId", "text driverName"}},
      {"app_version", task, {variant}},
      {"cloud_reach_status", task, {cloud}},
      {"core_version", at_once, {}},
      {"history_input_config", at_once, {"state HistoryInputState state"}},
      {"map_imagery", at_once, {"state MapImagery state"}},
      {"server_compat", task, {}},
      {"pick_files", task, {app}},
      {"pick_folder", task, {app}},
      {"pick_video_files", task, {app}},
      {"pick_video_folder", task, {app}},
      {"open_legal_page", at_once, {"text page", "optional_text anchor"}},
      {"open_web_page", at_once, {cloud_state, "text page"}},
      {"current_location", task, {app}},
      {"log_diagnostic", task, {"text level", "text text"}},
      {"report_frontend_error", task, {"text kind", "text message", "optional_text detail"}},
      {"assistant_chat_cancel", at_once, {"state AssistantChats chats", "text requestId"}},
      {"cloud_sign_out", task, {app, lib, cloud_state, store}},
      {"cloud_status", task, {lib, cloud_state}},
      {"set_initial_password", task, {app, lib, cloud_state, store, "text newPassword"}},
      {"choose_formats",
       task,
       {app, lib, cloud_state, "optional_text dateFormat", "optional_text timeFormat", "optional_text pressureUnit"}},
      {"choose_language", task, {lib, cloud_state, "text language"}},
      {"formats_state", task, {}},
      {"language_state", task, {}},
      {"report_language", task, {"text language"}},
      {"save_track_gps_shift", task, {lib, cloud_state, "text trackId", "optional_record shift"}},
      {"track_gps_capability", task, {lib, cloud_state, "text trackId"}},
      {"delete_gate", task, {lib, "text id"}},
      {"gate_options", task, {lib, "text trackId", "text sessionId"}},
      {"save_gate", task, {lib, "record gate"}},
      {"resolve_review", task, {lib, cloud_state, "text sessionId", "text decision"}},
      {"review_candidates", task, {lib}},
      {"review_cloud_session", task, {lib, cloud_state, "text existingSessionId"}},
      {"cancel_cloud_download", task, {"state CloudDownloadControl control"}},
      {"hide_cloud_session", task, {lib, "text cloudId"}},
      {"show_hidden_cloud_sessions", task, {lib, "optional_record cloudIds"}},
      {"dismiss_conflict", task, {lib, "text id"}},
      {"restore_conflict", task, {lib, "text id"}},
      {"sync_conflicts", task, {lib}},
      {"cancel_video_import", task, {"state VideoImportControl control"}},
      {"import_video",
       task,
       {app, lib, paths, activity, "state VideoImportControl control", "texts pathsIn", "optional_text driverName",
        "object links"}},
      {"plan_video_import", task, {lib, paths, activity, "texts pathsIn"}},
      {"replace_video",
       task,
       {app, lib, "state LibraryPaths appPaths", activity, "state VideoImportControl control", "text recordingId",
        "texts paths"}},
      {"candidate_sessions", task, {lib, "text recordingId"}},
      {"confirm_alignment", task, {lib, "text recordingId", "text sessionId"}},
      {"estimate_alignment", task, {lib, "text recordingId", "text sessionId"}},
      {"recording_detail", task, {lib, "text recordingId"}},
      {"set_alignment",
       task,
       {pictures, lib, "text recordingId", "text sessionId", "record anchors", "optional_text method",
        "any reliability"}},
      {"set_trim", task, {lib, "text recordingId", "number startS", "number endS"}},
      {"unlink_alignment", task, {pictures, lib, "text recordingId", "text sessionId"}},
      {"list_recordings_cmd", task, {lib}},
      {"recordings_for_session", task, {lib, "text sessionId"}},
      {"remove_video", task, {pictures, lib, paths, activity, "text recordingId", "flag forget"}},
      {"session_recordings", task, {lib, "text sessionId"}},
      {"session_video_statuses", task, {lib}},
      {"frame_urls", task, {paths, variant, "text recordingId", "counts timesMs"}},
      {"save_frame", task, {paths, activity, "text recordingId", "count tMs", "bytes jpeg"}},
      {"save_picture", task, {pictures, lib, "text recordingId", "optional_text sessionId", "bytes jpeg"}},
      {"video_pictures", task, {pictures, lib, paths, variant, "texts recordingIds"}},
      {"cancel_download", task, {"state DownloadControl control"}},
      {"device_assignment", task, {lib, "text serial", "optional_text onDate"}},
      {"discover_devices", task, {"count timeoutMs"}},
      {"set_device_assignment",
       task,
       {lib, "text kind", "text serial", "text driverName", "optional_text kartProfileId", "optional_text validFrom"}},
      {"cancel_video_move", task, {"state VideoMoveControl control"}},
      {"plan_video_move", task, {lib, paths, activity, variant, "text path"}},
      {"set_video_dir", task, {app, lib, paths, roots, activity, "state VideoMoveControl control", variant, "text path"}},
      {"video_move_running", task, {activity}},
      {"alignment_map_facts", task, {lib, "text sessionId"}},
      {"get_line_correction", task, {lib, "text recordingId", "text sessionId"}},
      {"preview_line_correction", task, {lib, "text recordingId", "text sessionId", "record draft"}},
      {"save_line_correction", task, {lib, "text recordingId", "text sessionId", "record draft"}},
      {"submit_line_correction",
       task,
       {lib, cloud, "text recordingId", "text sessionId", "record draft", "record expectedPreview",
        "optional_record trim"}},
      {"download_and_import",
       task,
       {app, lib, paths, "state DownloadControl control", "text ip", "text path", "text filename", "count sizeBytes",
        "count timeoutMs", "optional_text driverName"}},
      {"list_device_sessions", task, {lib, "text ip", "count timeoutMs"}},
      {"assistant_chat",
       task,
       {lib, cloud_state, "state AssistantChats chats", "text requestId", "record messages", "optional_record context",
        "channel onEvent"}},
      {"cloud_sign_in", task, {app, lib, cloud_state, store, "text baseUrl", "text email", "text password"}},
      {"sync_now", task, {app, lib, cloud_state}},
      // The Cloud screen's reads of the program's last pass and of the failed uploads.
      {"last_sync_pass", task, {lib}},
      {"failed_uploads", task, {lib, "count offset"}},
      {"cloud_sessions_not_here",
       task,
       {lib, cloud_state, "optional_text trackQuery", "optional_text dateFrom", "optional_text dateTo"}},
      {"download_cloud_sessions",
       task,
       {app, lib, paths, cloud_state, "state CloudDownloadControl control", "texts ids", "object sizes"}},
  };
  return rows;
}

// Keeps the order of the signature. A command without parameters gives an empty list, which equals
// the {} in its row.
std::vector<std::string> param_texts(const commands::Signature& signature) {
  std::vector<std::string> texts;
  for (const auto& param : signature.params) texts.push_back(commands::to_text(param));
  return texts;
}

// Checks both directions: each row against the program's table, then each name in the table
// against the rows. A row whose command is not registered still passes if the program answers with
// the "not found" text; a registered command that no row lists fails.
TEST(CommandTable, HoldsThePagesCommandsWithTheirParametersAndNothingElse) {
  Harness h;
  ASSERT_EQ(h.start(), 0);
  // This is the table of the started program, not one made for the test, so start() must have
  // succeeded before it is asked for.
  const auto table = h.app->state<CommandTable>();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(page_commands().size(), 85u);

  // Filled by the loop and read after it, for the check from the table back to the rows.
  std::set<std::string_view> names;
  std::vector<std::string_view> missing;
  for (const Row& row : page_commands()) {
    // The second member is false when the name is already in the set, so a repeated row fails here
    // instead of disappearing into the set.
    EXPECT_TRUE(names.insert(row.name).second) << row.name << " is listed twice";
    // The names at the two ends meet these bounds exactly: set_trim has 8 characters and
    // show_hidden_cloud_sessions has 26. A shorter or longer command name needs them changed.
    EXPECT_GE(row.name.size(), 8u);
    EXPECT_LE(row.name.size(), 26u);
    const auto signature = table->signature(row.name);
    if (!signature) {
      missing.push_back(row.name);
      // Sent through the running program and not to the table, so the text is checked as a caller
      // of the program gets it. With no signature there is nothing further to compare for this
      // row.
      EXPECT_EQ(h.app->invoke(std::string(row.name), "{}").get(),
                std::unexpected("Command " + std::string(row.name) + " not found"));
      continue;
    }
    EXPECT_EQ(signature->runs, row.runs) << row.name;
    // One comparison covers number, order, kind, type and key: library_info must give lib and then
    // paths, and the same two in reverse would fail.
    EXPECT_EQ(param_texts(*signature), row.params) << row.name;
    // The first required argument is asked for by its key, after every state was found.
    for (const auto& param : signature->params) {
      using commands::ParamKind;
      // Left out are the kinds that take nothing from the page (states and the app handle) and
      // those that accept a missing key. An any or object argument reads as null when it is
      // absent, so it cannot produce the refusal tested below.
      const bool required = param.kind != ParamKind::state && param.kind != ParamKind::app_handle &&
                            param.kind != ParamKind::optional_text && param.kind != ParamKind::optional_record &&
                            param.kind != ParamKind::any && param.kind != ParamKind::object;
      // For import_paths this passes over the states lib and paths and stops at files, so the
      // expected text names files.
      if (!required) continue;
      const std::string name(row.name), key(param.key);
      // The arguments are valid JSON that lacks the key. The refusal comes before the body runs,
      // so even cloud_sign_in or remove_video can be sent here without doing their work.
      EXPECT_EQ(h.app->invoke(name, R"({"unrelated":1})").get(),
                std::unexpected("invalid args `" + key + "` for command `" + name + "`: command " + name +
                                " missing required key " + key));
      // An answer names just the first bad parameter, so later ones cannot be checked this way. A
      // registered command without a required argument is not invoked in this loop at all, since
      // its body would run.
      break;
    }
  }
  // Every registered name is a command of the page.
  for (const auto& name : table->names()) EXPECT_TRUE(names.contains(name)) << name << " is not a command of the page";
  // The names go into the test report as a property, separated by spaces, and do not fail the
  // test. The text is empty once every listed command is registered.
  std::string still_missing;
  for (auto name : missing) still_missing += std::string(name) + " ";
  RecordProperty("commands_not_built", still_missing);
}

}  // namespace
}  // namespace corvale_desktop::testing
