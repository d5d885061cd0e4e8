// The question pool's commands and the JSON forms of their records.
#include "commands/forms.hpp"
#include "commands/table.hpp"
#include "question/wertung.hpp"
#include "session/protocol_types.hpp"
#include "store/questions/questions.hpp"

namespace hw::json {

// The type is written through put_as here and in QuestionRow, so both answers give it in the same
// form. In QuestionRow, flat puts the keys of the texts beside the row's own keys instead of into
// a nested object, so none of them may repeat a key of the row.
HW_JSON_RECORD_DEFINE(store::questions::QuestionPrintRow, "QuestionPrintRow", put("id", &T::id),
                      put_as<session::QuestionTypeName>("qtype", &T::qtype), put("title", &T::title), put("body_md", &T::body_md),
                      put("options_json", &T::options_json), put("solution_md", &T::solution_md),
                      put("scenario_title", &T::scenario_title), put("scenario_body_md", &T::scenario_body_md))

HW_JSON_RECORD_DEFINE(store::questions::QuestionUsage, "QuestionUsage", put("sessions", &T::sessions),
                      put("playlists", &T::playlists), put("session_list", &T::session_list),
                      put("playlist_names", &T::playlist_names))

HW_JSON_RECORD_DEFINE(store::questions::QuestionMerk, "QuestionMerk", put("time_budget_s", &T::time_budget_s),
                      put("note", &T::note), put("topic_id", &T::topic_id), put("topic_name", &T::topic_name),
                      put("topic_i18n_json", &T::topic_i18n_json), put("topic_note", &T::topic_note),
                      put("topic_path", &T::topic_path), put("targets", &T::targets))

// The detail form adds the question's texts.
HW_JSON_RECORD_DEFINE(store::questions::QuestionRow, "QuestionRow", put("id", &T::id), put("topic_id", &T::topic_id),
                      put_as<session::QuestionTypeName>("qtype", &T::qtype), put("title", &T::title), put("difficulty", &T::difficulty),
                      put("tags", &T::tags), put("created_at", &T::created_at), put("updated_at", &T::updated_at),
                      put("archived", &T::archived), put("source", &T::source),
                      put("time_budget_s", &T::time_budget_s), put("scenario_id", &T::scenario_id),
                      put("scenario_title", &T::scenario_title), put("has_en", &T::has_en),
                      put("titles_json", &T::titles_json), put("scenario_titles_json", &T::scenario_titles_json),
                      put("sort_order", &T::sort_order), put("note", &T::note),
                      flat(&T::texts, put("body_md", &store::questions::QuestionTexts::body_md),
                           put("options_json", &store::questions::QuestionTexts::options_json),
                           put("solution_md", &store::questions::QuestionTexts::solution_md),
                           put("i18n_json", &store::questions::QuestionTexts::i18n_json),
                           put("hinweise_ok", &store::questions::QuestionTexts::hinweise_ok)))

HW_JSON_RECORD_DEFINE(store::questions::NoteTarget, "NoteTarget", HW_NOTE_TARGET_KEYS)

}  // namespace hw::json

namespace hw::commands {

// The handlers run synchronously and leave the rules to the store functions, whose results they
// return unchanged. Argument names match the parameters by position. Where a text is optional it
// goes through view, and the parameter that owns it outlives the call.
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
  // The store function takes the id before the session, the reverse of the handler's parameters.
  // The session id comes from the query object and not from the caller, so the page cannot name
  // another session.
  t.add(sync("question_get_live", {"store", "mgr", "id"}, [](Store& s, SessionQuery& mgr, I id) {
    return store::question_get_live(s, id, mgr.running_session_id);
  }));
  // The note is an argument of its own beside the input. question_update has no such argument, so
  // a later change of the note goes through question_note_set.
  t.add(sync("question_create", {"store", "input", "note"},
             [](Store& s, QuestionInput in, OS note) { return store::question_create(s, in, view(note)); }));
  t.add(sync("question_update", {"store", "id", "input"},
             [](Store& s, I id, QuestionInput in) { return store::question_update(s, id, in); }));
  t.add(sync("question_delete", {"store", "id"}, [](Store& s, I id) { return store::question_delete(s, id); }));
  // The flag gives the wanted state, so the same command serves for archiving and for bringing a
  // question back.
  t.add(sync("question_archive", {"store", "id", "archived"},
             [](Store& s, I id, bool archived) { return store::question_archive(s, id, archived); }));
  t.add(sync("question_note_set", {"store", "id", "note"},
             [](Store& s, I id, std::string note) { return store::question_note_set(s, id, note); }));
  // Empty seconds stay an empty optional and are not turned into 0, so the store can tell "no
  // budget given" from a budget of zero.
  t.add(sync("question_time_budget_set", {"store", "id", "seconds"},
             [](Store& s, I id, OI seconds) { return store::question_time_budget_set(s, id, seconds); }));
  // The whole list arrives in one call, and an empty list is passed on like any other.
  t.add(sync("question_hinweise_ok_set", {"store", "id", "arten"}, [](Store& s, I id, std::vector<std::string> arten) {
    return store::question_hinweise_ok_set(s, id, arten);
  }));
  // The playlist item is optional, so the command can be asked about a question alone or about its
  // place in a playlist.
  t.add(sync("question_merk", {"store", "id", "playlistItemId"},
             [](Store& s, I id, OI item) { return store::question_merk(s, id, item); }));
  t.add(sync("question_usage", {"store", "id"}, [](Store& s, I id) { return store::question_usage(s, id); }));
  // One scenario goes with the whole list of ids. An empty scenarioId is forwarded as an empty
  // optional, not as an id of 0.
  t.add(sync("questions_set_scenario", {"store", "ids", "scenarioId"},
             [](Store& s, std::vector<I> ids, OI scenario) { return store::questions_set_scenario(s, ids, scenario); }));
  // The ids are handed over in the caller's order, and an empty language is left for the store
  // function to interpret.
  t.add(sync("questions_print_data", {"store", "questionIds", "lang"},
             [](Store& s, std::vector<I> ids, OS lang) { return store::questions_print_data(s, ids, view(lang)); }));
  t.add(sync("question_swap_order", {"store", "a", "b"},
             [](Store& s, I a, I b) { return store::question_swap_order(s, a, b); }));
  // This one needs no store: the result comes from the four texts alone, so it also works for a
  // question that has not been saved. All four are required strings, so a question without
  // translations still has to send some text for i18nJson.
  t.add(sync("question_wertung_fingerabdruck", {"qtype", "optionsJson", "bodyMd", "i18nJson"},
             [](std::string qtype, std::string options, std::string body, std::string i18n) {
               return wertung::fingerabdruck(qtype, options, body, i18n);
             }));
  // Here the store is needed, because the call names a question by its id and sends an input along
  // with it. Nothing is saved by the handler itself.
  t.add(sync("question_wertung_gleich", {"store", "id", "input"},
             [](Store& s, I id, QuestionInput in) { return store::question_wertung_gleich(s, id, in); }));
  // The language is a required string here, unlike the optional one of questions_print_data, so it
  // is passed directly and not through view.
  t.add(sync("vorlage_abschluss_ticket", {"store", "lang"},
             [](Store& s, std::string lang) { return store::vorlage_abschluss_ticket(s, lang); }));
}

}  // namespace hw::commands
