// The question pool's search and the print rows.
#include <nlohmann/json.hpp>

#include "question/sprachfassungen.hpp"
#include "json/lenient.hpp"
#include "store/core/indexes.hpp"
#include "store/core/pending.hpp"
#include "store/core/rows.hpp"
#include "store/questions/detail.hpp"
#include "store/questions/questions.hpp"

namespace hw::store::questions {

using namespace detail;

// Finds questions for the pool and gathers the texts of chosen questions for printing.
// match_expression turns typed text into an FTS5 query in which every piece must occur as the
// start of a word: Grund-lagen 2 becomes "grund"* "lagen"* "2"*. search_questions combines that
// query with the topic, type and archive filters. set_search_index_aside drops the index triggers
// and notes the highest question id, index_questions_after takes an id as its lower bound, and
// put_triggers_back restores the triggers from the texts that were kept.
std::string match_expression(std::string_view query) {
  std::u32string chars = text::decode(text::trim(query));
  std::string out;
  std::u32string piece;
  auto flush = [&] {
    if (piece.empty()) return;
    if (!out.empty()) out += ' ';
    out += '"';
    out += text::to_lower(text::encode(piece));  // alphanumeric only: no quote to escape
    // The star stands outside the quotes, where FTS5 reads it as prefix search. Inside the quotes,
    // words such as OR and NOT are plain text, not operators.
    out += "\"*";
    piece.clear();
  };
  for (char32_t c : chars) {
    if (text::is_alphabetic(c) || text::is_numeric(c)) piece += c;
    else flush();
  }
  flush();
  return out;
}

Result<std::int64_t> reindex_search(Connection& conn) { return rebuild_question_search_index(conn); }

Result<std::int64_t> index_questions_after(Connection& conn, std::int64_t after) {
  HW_TRY(st, conn.prepare(question_search_index_after_sql()));
  st.bind(1, after);
  HW_CHECK(st.run());
  return conn.changes();
}

// Takes the matching triggers off the table and returns their CREATE texts with the table's
// highest id, 0 if it is empty. The caller must keep the returned value until put_triggers_back
// has run, because the texts are needed to create the triggers again; until then, writes to the
// table do not fire them.
Result<TriggersAside> set_triggers_aside(const Connection& conn, const std::string& table, std::string_view pattern) {
  TriggersAside out;
  std::vector<std::string> names;
  HW_TRY(st, conn.prepare("SELECT name, sql FROM main.sqlite_master WHERE type = 'trigger' AND tbl_name = ?1"
                          " AND name LIKE ?2 ESCAPE '\\' ORDER BY rowid"));
  st.bind(1, std::string_view(table)).bind(2, pattern);
  HW_CHECK(each_row(st, [&](Row& r) {
    names.push_back(r.t(0));
    out.sql.push_back(r.t(1));
  }));
  HW_TRY(top, conn.query_value<std::int64_t>("SELECT coalesce(max(id), 0) FROM main." + quote_identifier(table)));
  out.before = top.value_or(0);
  // Dropped only after the listing is done, because each drop changes sqlite_master, the table
  // being read.
  for (const auto& name : names) HW_CHECK(conn.exec("DROP TRIGGER main." + quote_identifier(name)));
  return out;
}

Result<void> put_triggers_back(const Connection& conn, const TriggersAside& aside) {
  for (const auto& sql : aside.sql) HW_CHECK(conn.exec(sql));
  return {};
}

Result<TriggersAside> set_search_index_aside(const Connection& conn) {
  // The underscores are escaped because LIKE would otherwise let them match any character.
  return set_triggers_aside(conn, "questions", "questions\\_fts\\_%");
}

Result<std::vector<QuestionRow>> search_questions(Connection& conn, const QuestionFilter& f) {
  const bool text_search = !text::is_blank(f.query);
  const std::string match = text_search ? match_expression(f.query) : std::string();
  std::string sql =
      "WITH RECURSIVE sel(id) AS (SELECT ?1 WHERE ?1 IS NOT NULL UNION ALL "
      "SELECT t.id FROM topics t JOIN sel ON t.parent_id = sel.id WHERE ?2) SELECT " +
      question_columns_sql("q", "scn") + " FROM questions q LEFT JOIN scenarios scn ON scn.id = q.scenario_id";
  // A text of separators only has no piece to look for: it finds nothing rather than
  // handing FTS5 an empty expression.
  if (text_search) sql += " JOIN questions_fts fts ON fts.rowid = q.id AND questions_fts MATCH ?3";
  // The topic condition only when a topic is given: behind "?1 IS NULL OR" SQLite cannot
  // use the topic index and reads every question.
  sql += f.topic_id ? " WHERE q.topic_id IN (SELECT id FROM sel)" : " WHERE ?1 IS NULL";
  sql += " AND (q.archived = 0 OR ?4) AND (?5 IS NULL OR q.qtype = ?5) AND " + outside_pending("questions", "q.id");
  // Relevance decides when there is a text. The manual sort_order only compares within one topic,
  // so a subtree or the whole pool is listed by latest change instead.
  if (text_search) sql += " ORDER BY rank";
  else if (f.topic_id && !f.topic_recursive) sql += " ORDER BY q.sort_order, q.id";
  else sql += " ORDER BY q.updated_at DESC";
  // A blank query lists whatever the other filters allow, whereas "+++" is not blank but has no
  // piece, and returns nothing.
  if (text_search && match.empty()) return std::vector<QuestionRow>{};

  HW_TRY(st, conn.prepare_cached(sql));
  // ?5 is present in every form of the statement, so SQLite accepts index 3 even when the text has
  // no ?3.
  st.bind(1, f.topic_id).bind(2, f.topic_recursive ? 1 : 0).bind(3, match).bind(4, f.include_archived ? 1 : 0);
  st.bind(5, f.qtype);
  std::vector<QuestionRow> out;
  HW_CHECK(each_row(st, [&](Row& r) { out.push_back(map_question_row(r)); }));
  return out;
}

Result<std::vector<QuestionPrintRow>> print_rows(Connection& conn, const std::vector<std::int64_t>& ids,
                                                 std::optional<std::string_view> lang) {
  HW_TRY(st, conn.prepare("SELECT q.id, q.qtype, q.title, q.body_md, q.options_json, q.solution_md, "
                             "s.title, s.body_md, q.i18n_json, s.i18n_json FROM questions q "
                             "LEFT JOIN scenarios s ON s.id = q.scenario_id WHERE q.id = ?1"));
  std::vector<QuestionPrintRow> out;
  // Rows follow the order of ids, and a repeated id gives a repeated row. An id without a question
  // is left out, so the result can be shorter than the list.
  for (auto id : ids) {
    // SQLite refuses to bind to a statement that has been stepped and not reset.
    st.reset();
    st.bind(1, id);
    HW_TRY(row, first_row(st, [&](Row& c) {
      QuestionPrintRow r;
      r.id = c.i(0);
      r.qtype = c.t(1);
      const std::string title = c.t(2), body = c.t(3), options = c.t(4), solution = c.t(5), variants = c.t(8);
      auto texts = sprachfassungen::localize_content_json(lang, title, body, solution, options, variants);
      r.title = std::move(texts.title);
      r.body_md = std::move(texts.body_md);
      r.options_json = std::move(texts.options_json);
      r.solution_md = std::move(texts.solution_md);
      r.scenario_title = c.ot(6);
      r.scenario_body_md = c.ot(7);
      if (lang && r.scenario_title) {
        auto scenario_variants = ::hw::json::parse_lenient_or(c.ot(9).value_or(""), nullptr);
        r.scenario_title = sprachfassungen::pick_text(*lang, *r.scenario_title, scenario_variants, "title");
        r.scenario_body_md =
            sprachfassungen::pick_text(*lang, r.scenario_body_md.value_or(""), scenario_variants, "body_md");
      }
      return r;
    }));
    if (row) out.push_back(std::move(*row));
  }
  return out;
}

}  // namespace hw::store::questions
