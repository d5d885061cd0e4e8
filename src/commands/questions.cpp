// The question pool's commands and the JSON forms of their records.
#include "commands/forms.hpp"
#include "commands/table.hpp"
#include "question/wertung.hpp"
#include "store/questions/questions.hpp"

namespace hw::commands {

using store::questions::QuestionRow;

void Json<QuestionRow>::write(Out& o, const QuestionRow& q) {
  Obj r(o);
  r.f("id", q.id)
      .f("topic_id", q.topic_id)
      .f("qtype", q.qtype)
      .f("title", q.title)
      .f("difficulty", q.difficulty)
      .f("tags", q.tags)
      .f("created_at", q.created_at)
      .f("updated_at", q.updated_at)
      .f("archived", q.archived)
      .f("source", q.source)
      .f("time_budget_s", q.time_budget_s)
      .f("scenario_id", q.scenario_id)
      .f("scenario_title", q.scenario_title)
      .f("has_en", q.has_en)
      .f("titles_json", q.titles_json)
      .f("scenario_titles_json", q.scenario_titles_json)
      .f("sort_order", q.sort_order)
      .f("note", q.note);
  if (q.texts)  // the detail form
    r.f("body_md", q.texts->body_md)
        .f("options_json", q.texts->options_json)
        .f("solution_md", q.texts->solution_md)
        .f("i18n_json", q.texts->i18n_json)
        .f("hinweise_ok", q.texts->hinweise_ok);
}

void Json<store::questions::QuestionPrintRow>::write(Out& o, const store::questions::QuestionPrintRow& q) {
  Obj(o)
      .f("id", q.id)
      .f("qtype", q.qtype)
      .f("title", q.title)
      .f("body_md", q.body_md)
      .f("options_json", q.options_json)
      .f("solution_md", q.solution_md)
      .f("scenario_title", q.scenario_title)
      .f("scenario_body_md", q.scenario_body_md);
}

void Json<store::questions::QuestionUsage>::write(Out& o, const store::questions::QuestionUsage& u) {
  Obj(o).f("sessions", u.sessions).f("playlists", u.playlists).f("session_list", u.session_list).f("playlist_names",
                                                                                                  u.playlist_names);
}

void Json<store::questions::NoteTarget>::write(Out& o, const store::questions::NoteTarget& n) { write_note_target(o, n); }

void Json<store::questions::QuestionMerk>::write(Out& o, const store::questions::QuestionMerk& m) {
  Obj(o)
      .f("time_budget_s", m.time_budget_s)
      .f("note", m.note)
      .f("topic_id", m.topic_id)
      .f("topic_name", m.topic_name)
      .f("topic_i18n_json", m.topic_i18n_json)
      .f("topic_note", m.topic_note)
      .f("topic_path", m.topic_path)
      .f("targets", m.targets);
}

void add_question_commands(Table& t) {
  using store::Store;
  using store::questions::QuestionFilter;
  using store::questions::QuestionInput;
  using I = std::int64_t;
  using OI = std::optional<std::int64_t>;
  using OS = std::optional<std::string>;
  t.add(sync("question_search", {"store", "filter"},
             [](Store& s, QuestionFilter f) { return store::question_search(s, f); }));
  t.add(sync("question_get", {"store", "id"}, [](Store& s, I id) { return store::question_get(s, id); }));
  t.add(sync("question_get_live", {"store", "mgr", "id"}, [](Store& s, SessionQuery& mgr, I id) {
    return store::question_get_live(s, id, mgr.running_session_id);
  }));
  t.add(sync("question_create", {"store", "input", "note"},
             [](Store& s, QuestionInput in, OS note) { return store::question_create(s, in, view(note)); }));
  t.add(sync("question_update", {"store", "id", "input"},
             [](Store& s, I id, QuestionInput in) { return store::question_update(s, id, in); }));
  t.add(sync("question_delete", {"store", "id"}, [](Store& s, I id) { return store::question_delete(s, id); }));
  t.add(sync("question_archive", {"store", "id", "archived"},
             [](Store& s, I id, bool archived) { return store::question_archive(s, id, archived); }));
  t.add(sync("question_note_set", {"store", "id", "note"},
             [](Store& s, I id, std::string note) { return store::question_note_set(s, id, note); }));
  t.add(sync("question_time_budget_set", {"store", "id", "seconds"},
             [](Store& s, I id, OI seconds) { return store::question_time_budget_set(s, id, seconds); }));
  t.add(sync("question_hinweise_ok_set", {"store", "id", "arten"}, [](Store& s, I id, std::vector<std::string> arten) {
    return store::question_hinweise_ok_set(s, id, arten);
  }));
  t.add(sync("question_merk", {"store", "id", "playlistItemId"},
             [](Store& s, I id, OI item) { return store::question_merk(s, id, item); }));
  t.add(sync("question_usage", {"store", "id"}, [](Store& s, I id) { return store::question_usage(s, id); }));
  t.add(sync("questions_set_scenario", {"store", "ids", "scenarioId"},
             [](Store& s, std::vector<I> ids, OI scenario) { return store::questions_set_scenario(s, ids, scenario); }));
  t.add(sync("questions_print_data", {"store", "questionIds", "lang"},
             [](Store& s, std::vector<I> ids, OS lang) { return store::questions_print_data(s, ids, view(lang)); }));
  t.add(sync("question_swap_order", {"store", "a", "b"},
             [](Store& s, I a, I b) { return store::question_swap_order(s, a, b); }));
  t.add(sync("question_wertung_fingerabdruck", {"qtype", "optionsJson", "bodyMd", "i18nJson"},
             [](std::string qtype, std::string options, std::string body, std::string i18n) {
               return wertung::fingerabdruck(qtype, options, body, i18n);
             }));
  t.add(sync("question_wertung_gleich", {"store", "id", "input"},
             [](Store& s, I id, QuestionInput in) { return store::question_wertung_gleich(s, id, in); }));
  t.add(sync("vorlage_abschluss_ticket", {"store", "lang"},
             [](Store& s, std::string lang) { return store::vorlage_abschluss_ticket(s, lang); }));
}

}  // namespace hw::commands
