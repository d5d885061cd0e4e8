/*
 * Finds or creates three fixed closing questions and returns their ids in table order. For each
 * entry one SQL lookup searches by question type and by title in either language, and a hit is
 * reused as it stands. On a miss the target topic is settled once for the call, both language
 * variants are built as JSON, and the question is inserted with the requested language in its base
 * columns. Recognition rests on the titles, so a question whose stored titles were all changed no
 * longer matches and is created again.
 */
#include "store/questions/vorlagen.hpp"

#include <array>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "question/sprachfassungen.hpp"
#include "store/core/pending.hpp"
#include "store/core/sqlite.hpp"
#include "store/questions/questions.hpp"

namespace hw::store::vorlagen {
namespace {

struct Vorlage {
  std::string_view qtype;
  std::string_view title_de, body_de, title_en, body_en;
};

// The order here is the order of the returned ids. exit_ticket treats index 0 as the scale
// question, so another entry placed first would receive the scale options. The two open entries
// share a type and are told apart by title alone.
constexpr std::array<Vorlage, 3> kVorlagen = {{
    {"scale", "Rückmeldung zur Einheit", "Bewerten Sie jede Aussage — es gibt kein richtig oder falsch.",
     "Feedback on this lesson", "Rate each statement — there is no right or wrong."},
    {"open", "Was nehmen Sie aus dieser Einheit mit?",
     "Nennen Sie in ein bis zwei Sätzen, was Sie aus dieser Einheit mitnehmen.",
     "What are you taking away from this lesson?",
     "In one or two sentences, name what you are taking away from this lesson."},
    {"open", "Was blieb unklar?", "Was ist nach dieser Einheit noch offen oder unklar? Stichworte genügen.",
     "What remained unclear?", "What is still open or unclear after this lesson? Keywords are enough."},
}};

nlohmann::json statement(std::string_view id, std::string_view text) {
  return {{"id", std::string(id)}, {"text_md", std::string(text)}};
}

nlohmann::json scale_options_de() {
  return {{"min", 1},
          {"max", 5},
          {"label_min", "trifft nicht zu"},
          {"label_max", "trifft voll zu"},
          {"statements", nlohmann::json::array({statement("tempo", "Das Tempo war angemessen."),
                                                statement("klar", "Die Erklärungen waren verständlich."),
                                                statement("nutzen", "Ich kann das Gelernte anwenden.")})}};
}

// Texts without min and max, because the range 1 to 5 does not depend on the language. The
// statement ids repeat those of scale_options_de, so "tempo" names the same statement in both.
nlohmann::json scale_texts_en() {
  return {{"label_min", "does not apply"},
          {"label_max", "fully applies"},
          {"statements", nlohmann::json::array({statement("tempo", "The pace was appropriate."),
                                                statement("klar", "The explanations were clear."),
                                                statement("nutzen", "I can apply what I learned.")})}};
}

// json_valid guards json_extract: one row with damaged variants must not fail the lookup.
// A pending import's question or topic is not found: a template put into a playlist
// would hold its row against the import's undo.
const std::string kFindQuestion =
    "WITH RECURSIVE wurzel(id, root) AS (\n"
    "SELECT id, id FROM topics WHERE parent_id IS NULL AND " + outside_pending("topics", "id") + "\n"
    "UNION ALL\n"
    "SELECT t.id, w.root FROM topics t JOIN wurzel w ON t.parent_id = w.id)\n"
    "SELECT q.id FROM questions q\n"
    "JOIN wurzel w ON w.id = q.topic_id\n"
    "JOIN topics r ON r.id = w.root\n"
    "JOIN topics t ON t.id = q.topic_id\n"
    "WHERE q.qtype = ?3 AND COALESCE(q.archived, 0) = 0 AND " + outside_pending("questions", "q.id") + "\n"
    "AND (q.title IN (?1, ?2)\n"
    "OR (json_valid(q.i18n_json) AND (json_extract(q.i18n_json, '$.de.title') = ?1\n"
    "OR json_extract(q.i18n_json, '$.en.title') = ?2)))\n"
    "ORDER BY r.is_sample, COALESCE(t.archived, 0), COALESCE(r.archived, 0), q.id\n"
    "LIMIT 1";

// Sample and archived topics are left out, so new questions do not land in either. The name column
// may hold either language, hence the IN; with several matches the lowest id wins.
const std::string kFindTopic =
    "SELECT id FROM topics\n"
    "WHERE parent_id IS NULL AND is_sample = 0 AND COALESCE(archived, 0) = 0 AND " + outside_pending("topics", "id") + "\n"
    "AND (name IN (?1, ?2)\n"
    "OR (json_valid(i18n_json) AND (json_extract(i18n_json, '$.de.name') = ?1\n"
    "OR json_extract(i18n_json, '$.en.name') = ?2)))\n"
    "ORDER BY id LIMIT 1";

// A new topic gets its base name in the requested language and then both names as variants. If a
// step after the insert fails, the name column alone is enough for the next call to find it.
Result<std::int64_t> settle_topic(Connection& conn, bool english) {
  HW_TRY(found, conn.query_value<std::int64_t>(kFindTopic, "Vorlagen", "Templates"));
  if (found) return *found;
  HW_TRY(id, questions::insert_topic(conn, std::nullopt, english ? "Templates" : "Vorlagen"));
  const nlohmann::json variants = {{"de", {{"name", "Vorlagen"}}}, {"en", {{"name", "Templates"}}}};
  const std::string text = json::dump(variants);
  constexpr std::array<std::string_view, 1> allowed = {"name"};
  HW_CHECK(sprachfassungen::check_i18n_json(text, allowed));
  HW_CHECK(conn.execute("UPDATE topics SET i18n_json = ?2 WHERE id = ?1", id, text));
  return id;
}

}  // namespace

Result<std::vector<std::int64_t>> exit_ticket(Connection& conn, std::string_view lang) {
  const bool english = lang == "en";
  std::optional<std::int64_t> topic;
  std::vector<std::int64_t> ids;
  for (std::size_t k = 0; k < kVorlagen.size(); ++k) {
    const Vorlage& v = kVorlagen[k];
    // Both titles are passed whatever the language, so a question created by a German call is
    // reused by an English one instead of being doubled.
    HW_TRY(found, conn.query_value<std::int64_t>(kFindQuestion, v.title_de, v.title_en, v.qtype));
    if (found) {
      ids.push_back(*found);
      continue;
    }
    // Settled at the first miss and shared by later ones; when the three questions exist, no topic
    // is created.
    if (!topic) {
      HW_TRY(t, settle_topic(conn, english));
      topic = t;
    }

    nlohmann::json options = k == 0 ? scale_options_de() : nlohmann::json{{"max_len", 500}};
    nlohmann::json de = {{"title", std::string(v.title_de)}, {"body_md", std::string(v.body_de)}};
    nlohmann::json en = {{"title", std::string(v.title_en)}, {"body_md", std::string(v.body_en)}};
    if (k == 0) {
      if (english) {
        // The merge changes options in place, so the German texts are copied first: they become
        // the "de" variant while the English texts become the base.
        const nlohmann::json german = options;
        sprachfassungen::merge_options_variant(options, scale_texts_en());
        de["options_json"] = sprachfassungen::translatable_options(german);
      } else {
        en["options_json"] = scale_texts_en();
      }
    }
    questions::QuestionInput input;
    input.topic_id = *topic;
    input.qtype = std::string(v.qtype);
    input.title = std::string(english ? v.title_en : v.title_de);
    input.body_md = std::string(english ? v.body_en : v.body_de);
    input.options_json = json::dump(options);
    input.i18n_json = json::dump(nlohmann::json{{"de", de}, {"en", en}});
    HW_TRY(id, questions::insert_question(conn, input));
    ids.push_back(id);
  }
  return ids;
}

}  // namespace hw::store::vorlagen
