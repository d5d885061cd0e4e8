/*
 * Turns a list of stored question ids into a running session. The preparation first refuses what
 * cannot start, then reads the questions and expands them into numbered live entries, and only
 * then creates the session rows. Those rows supply the session id and shuffle seed that the later
 * steps need, so the order matters. The questions are shuffled in memory, moved into the engine's
 * state and handed to the start together with the row map.
 */
#include "live/prepare.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "i18n.hpp"
#include "json/lenient.hpp"
#include "live/join_code.hpp"
#include "live/session_store.hpp"
#include "question/mischen.hpp"
#include "question/sprachfassungen.hpp"
#include "question/types.hpp"
#include "store/courses/courses.hpp"
#include "store/playlists/playlists.hpp"
#include "store/questions/questions.hpp"

namespace hw::live {

AppError already_running_error() {
  return invalid_tr("Es läuft bereits eine Session — zuerst in der Live-Session beenden",
                    "A session is already running — end it in the live session first");
}

Result<question::QuestionType> stored_type(std::string_view name) {
  if (const auto t = question::parse_type(name)) return *t;
  return fail(invalid_tr("Unbekannter Fragetyp", "Unknown question type", name));
}

// A field the variant lacks is left out instead of written as an empty string. A variant with
// neither field still gets its language key, with an empty object.
nlohmann::json unit_variants(const std::map<std::string, store::playlists::UnitTextVariant>& i18n) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [lang, v] : i18n) {
    nlohmann::json e = nlohmann::json::object();
    if (v.title) e["title"] = *v.title;
    if (v.preamble_md) e["preamble_md"] = *v.preamble_md;
    out[lang] = std::move(e);
  }
  return out;
}

Result<PreparedQuestions> prepare_questions(store::Store& store, const PrepareArgs& args) {
  const auto& ids = args.question_ids;
  // The playlist item of each position: a positive id at the same place, else none.
  std::vector<std::optional<std::int64_t>> item_of(ids.size());
  std::vector<std::int64_t> items;
  if (args.playlist_item_ids) {
    // Stops at the shorter list, so positions past the end of the item list have no item. With ids
    // {5, 6, 7} and items {11, 0}, item_of becomes {11, none, none} and only 11 is looked up.
    for (std::size_t j = 0; j < ids.size() && j < args.playlist_item_ids->size(); ++j) {
      const std::int64_t it = (*args.playlist_item_ids)[j];
      if (it > 0) {
        item_of[j] = it;
        items.push_back(it);
      }
    }
  }

  PreparedQuestions out;
  // Items in a question block, and the block of each.
  std::unordered_map<std::int64_t, std::int64_t> block_of;
  if (!items.empty()) {
    HW_TRY(texts, store::playlist_unit_texts(store, items));
    for (auto& t : texts) {
      block_of[t.item_id] = t.complex_id;
      // Several items can share one block, whose texts are kept once, from the first item seen.
      // The linear search keeps the units in the order in which they were returned.
      const bool known = std::any_of(out.units.begin(), out.units.end(),
                                     [&](const auto& u) { return u.first == t.complex_id; });
      if (!known) {
        out.units.emplace_back(t.complex_id, session::UnitTexts{t.title, t.preamble_md, unit_variants(t.i18n)});
      }
    }
  }

  const std::set<std::int64_t> peer(args.peer_instruction_ids.begin(), args.peer_instruction_ids.end());
  std::int64_t no = 1;
  // Numbers run over live entries, not over ids. For ids {7, 9} with 9 as a peer-instruction
  // question, 7 gets number 1, 9 gets 2 and 3, and the next free number is 4.
  for (std::size_t j = 0; j < ids.size(); ++j) {
    HW_TRY(row, store::question_get(store, ids[j]));
    HW_TRY(type, stored_type(row.qtype));
    const store::questions::QuestionTexts texts = row.texts.value_or(store::questions::QuestionTexts{});
    nlohmann::json options = hw::json::parse_lenient_or(texts.options_json, nlohmann::json::object());
    nlohmann::json variants = hw::json::parse_lenient_or(texts.i18n_json, nlohmann::json::object());
    // Anything but a non-empty object becomes JSON null, so null is the one form for a question
    // without language variants.
    if (!variants.is_object() || variants.empty()) variants = nullptr;

    std::optional<std::int64_t> block;
    if (item_of[j]) {
      if (auto b = block_of.find(*item_of[j]); b != block_of.end()) block = b->second;
    }
    const question::TypeInfo& about = question::info(type);
    // A requested pair is honoured only outside a block and for a keyed type with a choice list;
    // otherwise the question is played once, with its options unchanged.
    const bool pair = peer.count(ids[j]) != 0 && !block && about.keyed && about.choice_list;

    // Appends to both lists together, so questions and items stay parallel even when one id yields
    // two rounds.
    auto make = [&](std::int64_t round, nlohmann::json opts) {
      session::LiveQuestion q;
      q.sq_id = no++;
      q.question_id = ids[j];
      q.round = round;
      q.qtype = type;
      q.title = row.title;
      q.body_md = texts.body_md;
      q.solution_md = texts.solution_md;
      q.options = std::move(opts);
      q.i18n = variants;
      q.playlist_item_id = item_of[j];
      q.complex_id = block;
      out.questions.push_back(std::move(q));
      out.items.push_back(item_of[j]);
    };
    if (pair) {
      // Works on a copy because the second round still needs the key.
      nlohmann::json first = options;
      if (first.is_object()) first.erase("correct");
      make(1, std::move(first));
      make(2, options);
    } else {
      make(1, options);
    }
  }
  out.next_question_no = no;
  return out;
}

Result<JoinInfo> prepare_session(SessionManager& mgr, EventSink& sink, const PrepareArgs& args) {
  store::Store& store = mgr.store();
  // 1. One session at a time.
  if (mgr.is_running()) return fail(already_running_error());
  // 3. An empty session only when asked for.
  if (args.question_ids.empty() && !args.allow_empty) {
    return fail(invalid_tr("Die Playlist ist leer", "The playlist is empty"));
  }
  // 4. The student-ID roster must be complete before anything is written.
  if (args.join_mode == "verified") HW_CHECK(store::verified_join_roster(store, args.course_id));
  // 6. The question language.
  const std::string lang = args.question_lang ? sprachfassungen::normalize_lang(*args.question_lang) : "de";
  // 7./8. The questions.
  HW_TRY(prepared, prepare_questions(store, args));
  // 9. The join code.
  const std::string code = draw_join_code();
  // 10. The rows.
  SessionRowsInput rows{args.course_id, args.join_mode, code, lang, args.playlist_id, args.probe};
  HW_TRY(created, session_create(store, rows, prepared.questions, prepared.items));
  // 11. The session's order of choices.
  HW_TRY(seed, session_shuffle_seed(store, created.session_id));
  // Runs after the rows are created, since the seed is read by session id, and before the
  // questions are moved into the state. Both rounds of a pair are shuffled with the same seed and
  // question id.
  for (auto& q : prepared.questions) mischen::shuffle_choices(q.options, question::name(q.qtype), seed, q.question_id);
  // 12. The playlist's time log; a rehearsal leaves the next marker where it was.
  if (args.playlist_id) {
    // Needs the id of the session just created.
    HW_CHECK(store::start_playlist_time_log(store, *args.playlist_id, created.session_id));
    if (!args.probe) HW_CHECK(store::playlist_clear_next_marker(store, *args.playlist_id));
  }
  // 13./14. The state.
  session::SessionState state = session::SessionState::create(code, std::move(prepared.questions));
  state.question_lang = lang;
  for (auto& [id, texts] : prepared.units) state.complexes[id] = std::move(texts);
  state.session_id = created.session_id;
  state.beamer_only = args.beamer_only;
  state.review = args.allow_review;
  // Caps the value at 30: 45 becomes 30, while 0 stays 0.
  state.followup_days = std::min<std::uint32_t>(args.followup_days, 30);
  const std::string& mode = args.join_mode;
  state.named_with_course = mode == "named" && args.course_id.has_value();
  // Every mode other than "anonymous" requires names, whereas named_with_course also needs a
  // course.
  state.names_required = mode != "anonymous";
  state.anonymous = mode == "anonymous";
  state.verified = mode == "verified";
  // 15./16. The start.
  SessionStart st;
  st.session_id = created.session_id;
  st.course_id = args.course_id;
  st.playlist_id = args.playlist_id;
  st.state = std::move(state);
  st.code = code;
  st.join_mode = args.join_mode;
  st.question_lang = lang;
  st.relay_url = args.relay_url;
  st.sq_rows = std::move(created.sq_rows);
  st.next_question_no = prepared.next_question_no;
  // Takes effect only with a relay address; without one the request is dropped silently.
  st.saal = args.saal && args.relay_url.has_value();
  st.beamer_only = args.beamer_only;
  st.allow_guests = args.allow_guests;
  return start_live_session(mgr, sink, std::move(st));
}

}  // namespace hw::live
