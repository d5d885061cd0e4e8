// The bridge's contract: every command the shell serves describes its arguments and its
// result, so the generated TypeScript names no type it does not know; and a record's field
// table writes exactly the answer the hand-written writer gave before it (the detail form
// adds its texts at the end).
#include <map>

#include "commands/bridge_types.hpp"
#include "commands/forms.hpp"
#include "commands/table.hpp"
#include "shell/window_commands.hpp"
#include "store/questions/questions.hpp"

namespace hw::commands {
namespace {

Table full_table() {
  auto t = build_table();
  shell::add_window_commands(t);
  return t;
}

TEST(Contract, EveryCommandAndEventHasItsTypes) {
  const auto gaps = contract_gaps(full_table());
  std::string listed;
  for (const auto& g : gaps) listed += g + "\n";
  EXPECT_TRUE(gaps.empty()) << "described nowhere:\n" << listed;
}

TEST(Contract, TheTypeScriptTypesArgumentsAndResultsAsTheFrameReadsAndWrites) {
  const auto ts = bridge_typescript(full_table());
  // A required key, an optional one (may be left out or null), a result that may be null.
  EXPECT_NE(ts.find("  question_note_set: {\n    args: {\n      id: number\n      note: string\n    }\n"),
            std::string::npos);
  EXPECT_NE(ts.find("      seconds?: number | null\n"), std::string::npos);
  EXPECT_NE(ts.find("  app_version: {\n    args: Record<string, never>\n    result: string\n  }\n"), std::string::npos);
  // The detail form's keys are optional in the record; the event of a pause is its record.
  EXPECT_NE(ts.find("export interface QuestionRow {\n  id: number\n  topic_id: number | null\n"), std::string::npos);
  EXPECT_NE(ts.find("  body_md?: string\n"), std::string::npos);
  EXPECT_NE(ts.find("  'session://pause': PauseEvent\n"), std::string::npos);
  EXPECT_NE(ts.find("export type QuestionType =\n  | 'open'\n  | 'mc_single'\n"), std::string::npos);
  EXPECT_NE(ts.find("  formula: { member: 'text';"), std::string::npos);
  // The participants' frames: content, none, and a device message that may carry null.
  EXPECT_NE(ts.find("    | { v: number; t: 'state'; d: StateMsg }\n"), std::string::npos);
  EXPECT_NE(ts.find("    | { v: number; t: 'ping' }\n"), std::string::npos);
  EXPECT_NE(ts.find("    | { v: number; t: 'pong'; d?: null }\n"), std::string::npos);
  EXPECT_NE(ts.find("    reach?: 'teacher' | 'all' | 'group' | null\n"), std::string::npos);
  // Values other builders make, described by their shapes: the snapshot, a stored type's
  // name, an answer that may be null, a raw frame value with a fixed shape.
  EXPECT_NE(ts.find("  'session://state': CockpitState\n"), std::string::npos);
  EXPECT_NE(ts.find("export interface CockpitState {\n  active: QuestionOpen | null\n"), std::string::npos);
  // A message may leave the large parts out, and names their revisions.
  EXPECT_NE(ts.find("  participants?: SessionParticipant[]\n"), std::string::npos);
  EXPECT_NE(ts.find("  playlist: SessionQuestion[]\n"), std::string::npos);
  EXPECT_NE(ts.find("  revisions: Record<string, number>\n"), std::string::npos);
  EXPECT_NE(ts.find("  session_review_data: {\n    args: {\n      sqId: number\n    }\n    result: ReviewData | null\n"),
            std::string::npos);
  EXPECT_NE(ts.find("export interface ReviewData {\n"), std::string::npos);
  EXPECT_NE(ts.find("  qtype: QuestionType\n"), std::string::npos);
  EXPECT_NE(ts.find("    qtype: QuestionType\n"), std::string::npos);  // the protocol's question
  EXPECT_NE(ts.find("  weg: 'lokal' | 'relay'\n"), std::string::npos);
  EXPECT_NE(ts.find("    | { v: number; t: 'podium'; d: Podium | null }\n"), std::string::npos);
  EXPECT_NE(ts.find("    qa?: QaView\n"), std::string::npos);
  EXPECT_EQ(ts.find("result: unknown"), std::string::npos);
}

// The pages' clients: every command of the shell sits in exactly one family's module, and
// its function takes no argument, an optional one or a required one as the command's
// arguments are none, all optional, or some required; a command no page calls is left out.
TEST(Contract, EveryCommandHasOneClientFunctionOfItsFamily) {
  std::map<std::string, std::string> family_of;
  std::vector<std::pair<std::string, Table>> tables;
  for (const auto& f : families()) {
    Table t;
    f.add(t);
    tables.emplace_back(std::string(f.name), std::move(t));
  }
  Table window;
  shell::add_window_commands(window);
  tables.emplace_back("window", std::move(window));
  for (const auto& [name, t] : tables)
    for (const auto& e : t.entries()) EXPECT_TRUE(family_of.emplace(e.name, name).second) << e.name << " in two families";
  const auto full = full_table();
  for (const auto& e : full.entries()) EXPECT_TRUE(family_of.contains(e.name)) << e.name << " in no family";
  EXPECT_EQ(family_of.size(), full.entries().size());

  const auto of = [&](std::string_view family, const std::vector<std::string_view>& skip = {}) {
    for (const auto& [name, t] : tables)
      if (name == family) return client_typescript(family, t, skip);
    return std::string();
  };
  const auto app = of("app");
  EXPECT_NE(app.find("export function appVersion(): Promise<CommandResult<'app_version'>> {\n"
                     "  return invoke('app_version')\n}\n"),
            std::string::npos);
  EXPECT_NE(of("staffelstab").find("export function austauschOrdnerSet(args?: CommandArgs<'austausch_ordner_set'>): "
                                   "Promise<CommandResult<'austausch_ordner_set'>> {\n  return invoke('austausch_ordner_set', args)\n}\n"),
            std::string::npos);
  EXPECT_NE(of("questions").find("export function questionNoteSet(args: CommandArgs<'question_note_set'>): "
                                 "Promise<CommandResult<'question_note_set'>> {\n  return invoke('question_note_set', args)\n}\n"),
            std::string::npos);
  EXPECT_EQ(of("questions", {"question_note_set"}).find("questionNoteSet"), std::string::npos);
  EXPECT_EQ(family_of.at("stats_overview"), "stats");
  EXPECT_EQ(client_function_name("session_qa_hide_below"), "sessionQaHideBelow");
}

TEST(Contract, TablesWriteTheFormerAnswersByteForByte) {
  store::questions::QuestionRow q;
  q.id = 4;
  q.topic_id = 2;
  q.qtype = "mc_single";
  q.title = "Wärme \"Q\"";
  q.tags = "a,b";
  q.created_at = "2026-01-02 10:00:00";
  q.updated_at = "2026-01-03 11:00:00";
  q.time_budget_s = 90;
  q.has_en = true;
  q.titles_json = R"({"en":null})";
  q.scenario_titles_json = "{}";
  q.sort_order = 7;
  const std::string list_form =
      R"({"id":4,"topic_id":2,"qtype":"mc_single","title":"Wärme \"Q\"","difficulty":null,"tags":"a,b",)"
      R"("created_at":"2026-01-02 10:00:00","updated_at":"2026-01-03 11:00:00","archived":false,"source":null,)"
      R"("time_budget_s":90,"scenario_id":null,"scenario_title":null,"has_en":true,"titles_json":"{\"en\":null}",)"
      R"("scenario_titles_json":"{}","sort_order":7,"note":""})";
  EXPECT_EQ(to_json(q), list_form);
  q.texts = store::questions::QuestionTexts{"Text\n", "{}", "", "{}", "[]"};
  EXPECT_EQ(to_json(q), list_form.substr(0, list_form.size() - 1) +
                            R"(,"body_md":"Text\n","options_json":"{}","solution_md":"","i18n_json":"{}",)"
                            R"("hinweise_ok":"[]"})");
}

}  // namespace
}  // namespace hw::commands
