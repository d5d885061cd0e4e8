// A small semester on a fresh store: a topic tree with a French name, a course with two
// people, a playlist with an English name, four questions (a shuffled single choice
// with English and French variants, a numeric one, an open one graded by hand, and a
// segment poll), two ended sessions, a running one and a rehearsal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rohdaten/rohdaten.hpp"
#include "../support/store_fixture.hpp"

namespace hw::rohdaten::test {

// Fills a new store with rows under fixed ids, so that tests can state exact ids, counts and
// texts. A test picks a scope with all() or session(), runs the export through tables() under the
// store's lock, and reads the result with cell() and show(). Expected numbers in several test
// files are counted from these rows, so a changed or added answer changes them too.
class Semester : public hw::test::StoreFixture {
 protected:
  void SetUp() override {
    // The base class has to run first, because exec needs the open store.
    StoreFixture::SetUp();
    // Rows are inserted parents first, so each reference finds its target. Sessions 1 and 2 have
    // ended, 3 has no end and 4 is marked as a probe. In session 1 only Anna is linked to a
    // participant; the guest, the plenum and the group are known by their client_id alone. The
    // plenum answers only session question 2. Some translations equal the base text, such as the
    // French "Mechanik" and the Italian "Länge". The open answers contain a spreadsheet formula, a
    // semicolon and quotes, and the second one also a deleted file.
    exec(R"sql(
INSERT INTO topics (id, parent_id, name, i18n_json) VALUES
  (1, NULL, 'Physik', '{"fr":{"name":"Physique"}}'),
  (2, 1, 'Mechanik', '{"fr":{"name":"Mechanik"}}'),
  (3, 2, 'Kinematik', '{}');
INSERT INTO courses (id, name, semester, created_at) VALUES (1, 'Kurs A', 'WS25', datetime('now'));
INSERT INTO participants (id, course_id, display_name) VALUES (1, 1, 'Anna'), (2, 1, 'Ben');
INSERT INTO playlists (id, kind, name, i18n_json) VALUES (1, 'root', 'Vorlesung', '{"en":{"name":"Lecture"}}');
INSERT INTO questions (id, topic_id, qtype, title, body_md, options_json, created_at, updated_at, i18n_json, tags) VALUES
  (1, 3, 'mc_single', 'Hauptstadt', 'Welche?',
   '{"choices":[{"id":"a","text_md":"Berlin"},{"id":"b","text_md":"Paris"},{"id":"c","text_md":"Rom"},{"id":"d","text_md":"Wien"}],"correct":["a"],"shuffle":true}',
   datetime('now'), datetime('now'),
   '{"en":{"title":"Capital"},"fr":{"title":"Capitale","options_json":{"choices":[{"id":"a","text_md":"Berlin (fr)"}]}}}',
   'geo'),
  (2, NULL, 'numeric', 'Länge', 'Wie lang?', '{"answer":3,"tolerance":0.5,"unit":"m"}', datetime('now'), datetime('now'),
   '{"it":{"title":"Länge"}}', ''),
  (3, NULL, 'open', 'Meinung', 'Was denken Sie?', '{"max_len":500}', datetime('now'), datetime('now'), '{}', ''),
  (4, NULL, 'poll', 'Studienfach', '', '{"choices":[{"id":"m","text_md":"Medizin"},{"id":"j","text_md":"Jura"}],"segment":true}',
   datetime('now'), datetime('now'), '{}', '');
INSERT INTO sessions (id, course_id, playlist_id, join_mode, join_code, started_at, ended_at) VALUES
  (1, 1, 1, 'named', '111111', '2025-03-04 09:41:07', '2025-03-04 10:30:00'),
  (2, 1, NULL, 'anonymous', '222222', '2025-03-11 09:00:00', '2025-03-11 10:00:00'),
  (3, NULL, NULL, 'anonymous', '333333', '2025-03-12 09:00:00', NULL);
INSERT INTO sessions (id, join_mode, join_code, started_at, ended_at, probe) VALUES
  (4, 'anonymous', '444444', '2025-03-04 12:00:00', '2025-03-04 13:00:00', 1);
INSERT INTO session_participants (id, session_id, participant_id, display_label, client_id, joined_at) VALUES
  (1, 1, 1, 'Anna', 'c1', '2025-03-04 09:41:10'),
  (2, 1, NULL, 'Gast', 'c2', '2025-03-04 09:41:11'),
  (3, 1, NULL, 'Plenum', 'plenum', '2025-03-04 09:41:12'),
  (4, 1, NULL, 'Gruppe 1', 'group-1', '2025-03-04 09:41:13'),
  (5, 2, 1, 'Anna', 'c1', '2025-03-11 09:00:10'),
  (6, 2, NULL, 'Gast 2', 'c6', '2025-03-11 09:00:11'),
  (7, 3, NULL, 'Gast 3', 'c7', '2025-03-12 09:00:11'),
  (8, 4, NULL, 'Probe', 'c8', '2025-03-04 12:00:11');
INSERT INTO session_questions (id, session_id, question_id, sort_order, opened_at, revealed_at, shuffle) VALUES
  (1, 1, 4, 0, '2025-03-04 09:42:00', '2025-03-04 09:43:00', NULL),
  (2, 1, 1, 1, '2025-03-04 09:44:00', '2025-03-04 09:45:00', NULL),
  (3, 1, 2, 2, '2025-03-04 09:46:00', '2025-03-04 09:47:00', NULL),
  (4, 1, 3, 3, '2025-03-04 09:48:00', '2025-03-04 09:49:00', NULL),
  (5, 2, 1, 0, '2025-03-11 09:05:00', '2025-03-11 09:06:00', 1),
  (6, 3, 3, 0, '2025-03-12 09:05:00', NULL, NULL),
  (7, 4, 3, 0, '2025-03-04 12:05:00', NULL, NULL);
INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at, time_taken_s, grade, grade_comment, cluster) VALUES
  (1, 1, '{"choice":"m"}', '2025-03-04 09:42:10', 4.5, NULL, '', ''),
  (1, 2, '{"choice":"j"}', '2025-03-04 09:42:11', NULL, NULL, '', ''),
  (1, 4, '{"choice":"m"}', '2025-03-04 09:42:12', NULL, NULL, '', ''),
  (2, 1, '{"choice":"a","confidence":"sure"}', '2025-03-04 09:44:10', 3, NULL, '', ''),
  (2, 2, '{"choice":"b","confidence":"guess"}', '2025-03-04 09:44:11', 5, NULL, '', ''),
  (2, 3, '{"choice":"a"}', '2025-03-04 09:44:12', 5, NULL, '', ''),
  (3, 1, '{"value":3.2}', '2025-03-04 09:46:10', 6, NULL, '', ''),
  (3, 2, '{"value":7}', '2025-03-04 09:46:11', 6, NULL, '', ''),
  (4, 1, '{"text":"=HYPERLINK(\"http://x\")"}', '2025-03-04 09:48:10', 20, 100, 'gut', ''),
  (4, 2, '{"text":"naja; \"eher\" nicht","file":{"deleted":true},"more_files":[{"name":"Hausarbeit Ben.pdf","ref":"x"}]}',
   '2025-03-04 09:48:11', 30, 99, '', ''),
  (5, 5, '{"choice":"a"}', '2025-03-11 09:05:10', 2, NULL, '', ''),
  (5, 6, '{"choice":"c"}', '2025-03-11 09:05:11', 2, NULL, '', ''),
  (6, 7, '{"text":"läuft"}', '2025-03-12 09:05:10', NULL, NULL, '', ''),
  (7, 8, '{"text":"probe"}', '2025-03-04 12:05:10', NULL, NULL, '', '');
)sql");
  }

  // Returns the Result unchecked, so a test can also look at an export that fails. By default
  // names stay readable and all parts are built.
  Result<std::vector<ExportTable>> tables(const Scope& scope, bool anonymize = false,
                                          ExportParts parts = ExportParts::all) {
    // The connection is valid for use only inside the callback, so the whole export runs there and
    // just the finished tables leave it.
    return locked([&](store::Connection& c) { return export_tables(c, scope, anonymize, identity, parts); });
  }
  // A filter with nothing set. The session id is unused here; session() does the reverse and
  // leaves the filter empty.
  static Scope all() { return Scope{Scope::Kind::filter, {}, 0}; }
  static Scope session(std::int64_t id) { return Scope{Scope::Kind::session, {}, id}; }

  ExportIdentity identity{"inst-1", "Dr. Muster"};
};

// The cell of `column` in `row` of `table`; fails the test when the column is missing.
inline const ExportCell& cell(const ExportTable& table, std::size_t row, std::string_view column) {
  // Static, because the function returns a reference, which must stay valid after a failed lookup.
  static const ExportCell none = Empty{};
  auto c = table.column(column);
  // EXPECT instead of ASSERT, since ASSERT can't be used in a function that returns a value. The
  // code therefore goes on and needs the fallback below.
  EXPECT_TRUE(c.has_value()) << column;
  // A row past the end gives the empty cell without failing the test here.
  if (!c || row >= table.rows.size()) return none;
  // The reference points into the table, so the table has to outlive it.
  return table.rows[row][*c];
}

// A cell as the test reads it: "text", 12, 0.5 or "<empty>".
inline std::string show(const ExportCell& c) {
  // The quotes keep the text "12" apart from the number 12, and an empty text apart from
  // "<empty>".
  if (const auto* s = std::get_if<std::string>(&c)) return "\"" + *s + "\"";
  if (const auto* i = std::get_if<std::int64_t>(&c)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&c)) {
    // to_string writes six decimals, so 0.5 starts as "0.500000" and loses its zeros. The loop
    // stops at the point at the latest, which protects the zeros of 100. Digits after the sixth
    // decimal are lost.
    std::string s = std::to_string(*d);
    while (s.back() == '0') s.pop_back();
    // 2.0 is "2." at this stage and becomes "2", the same as an integer 2, so show can't tell
    // these two kinds apart.
    if (s.back() == '.') s.pop_back();
    return s;
  }
  return "<empty>";
}

}  // namespace hw::rohdaten::test
