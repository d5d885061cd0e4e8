// Times of the question import: 5,000 questions from a quiz XML file and 5,000 rows of a
// question table, each committed into a topic of a fresh file database (reading, checks,
// inserts and the German variants in one transaction), beside the raw SQL inserts of the
// same rows in one transaction on a file of their own.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/import.hpp"
#include "import/import.hpp"
#include "raw_sqlite.hpp"

using Clock = std::chrono::steady_clock;

namespace {

// Used by both generators. Each picks its kind of question by i % 5, so the full size holds 1,000
// of each kind and the small one 40; a count that five divides keeps the mix even.
const int kQuestions = hw::bench::sized(5000, 200);

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The three load averages of Linux, printed beside the times so that a run on a busy machine can
// be recognised. If the file cannot be read the strings stay empty and the result is just two
// blanks; the benchmark goes on.
std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

std::string quiz_xml() {
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<quiz>\n";
  for (int i = 0; i < kQuestions; ++i) {
    const auto n = std::to_string(i);
    // Leaves the question element open: the cases add their answers and the line after the switch
    // closes it. The CDATA section carries the HTML tags through the XML unescaped.
    const auto head = [&](const char* type) {
      return std::string("<question type=\"") + type + "\"><name><text>Frage " + n +
             "</text></name><questiontext format=\"html\"><text><![CDATA[<p>Was gilt für <b>" + n +
             "</b>?</p>]]></text></questiontext>";
    };
    switch (i % 5) {
      case 0:
        x += head("multichoice") + "<answer fraction=\"100\"><text>richtig " + n +
             "</text><feedback><text>gut</text></feedback></answer><answer fraction=\"0\"><text>falsch</text></answer>"
             "<answer fraction=\"0\"><text>auch falsch</text></answer><answer fraction=\"0\"><text>nein</text></answer>";
        break;
      case 1: x += head("truefalse") + "<answer fraction=\"100\"><text>true</text></answer><answer fraction=\"0\"><text>false</text></answer>"; break;
      case 2: x += head("numerical") + "<answer fraction=\"100\"><text>" + n + ".5</text><tolerance>0.1</tolerance></answer>"; break;
      case 3: x += head("shortanswer") + "<answer fraction=\"100\"><text>Antwort " + n + "</text></answer>"; break;
      case 4:
        // Writes its own opening instead of using head, because the gaps stand inside the question
        // text. For i = 9 the numeric gap reads {1:NM:=9:0.5}, the value 9 with a tolerance of
        // 0.5.
        x += "<question type=\"cloze\"><name><text>Lücke " + n + "</text></name><questiontext><text>Die Zahl ist {1:NM:=" + n +
             ":0.5} und die Stadt {1:SA:=Paris~=paris~London}.</text></questiontext>";
        break;
    }
    x += "</question>\n";
  }
  return x + "</quiz>\n";
}

// Semicolons separate the columns, which leaves the comma free for decimals such as 9,81 and for
// lists such as A,B. Each row needs ten semicolons to fill the eleven columns of the header, so
// the empty cells must stay when a row is changed.
std::string table_csv() {
  std::string t = "Typ;Titel;Frage;Antwort 1;Antwort 2;Antwort 3;Lösung;Toleranz;Einheit;Zeit;Schlagwörter\n";
  for (int i = 0; i < kQuestions; ++i) {
    const auto n = std::to_string(i);
    switch (i % 5) {
      case 0: t += "Einfachauswahl;Ohm " + n + ";Wie groß ist R?;*5 Ω;20 Ω;0.2 Ω;;;;60;elektrotechnik\n"; break;
      case 1: t += ";Primzahlen " + n + ";Welche sind prim?;2;3;4;A,B;;;;\n"; break;
      case 2: t += "Zahl;g " + n + ";Erdbeschleunigung?;;;;9,81;0,05;m/s²;90s;physik\n"; break;
      case 3: t += "Skala;Sicherheit " + n + ";Wie sicher?;gar nicht;sehr;;1-5;;;;\n"; break;
      case 4: t += "Offen;Gesetz " + n + ";Welches Gesetz?;;;;Ohm | Ohmsches Gesetz;;;;\n"; break;
    }
  }
  return t;
}

// The INSERT of the question bank, bound and stepped on a bare connection in one
// transaction, for the rows the preview found valid; returns milliseconds.
double raw_inserts(const std::filesystem::path& file, const std::vector<hw::import::ImportPreviewRow>& rows) {
  {
    auto store = hw::bench::open_store(file);  // the same schema, migrated by the real code
    // The statement below writes topic_id 1 as a literal, so this topic must get id 1. The
    // enclosing block then closes the store before the bare connection opens the file.
    hw::bench::exec_or_die(*store, "INSERT INTO topics (name, sort_order) VALUES ('Roh', 0)");
  }
  sqlite3* db = hw::bench::open_db(file);
  // Has to run before BEGIN: SQLite ignores a change of foreign_keys inside a transaction and
  // cannot switch to WAL there. The setting of foreign_keys holds for this connection only.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
  const auto t = Clock::now();
  // Without the explicit transaction each insert would commit by itself, and the figure would
  // mostly show the cost of commits.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO questions (topic_id, qtype, title, body_md, options_json, solution_md, difficulty, "
                     "tags, sort_order, source, time_budget_s, scenario_id, i18n_json, created_at, updated_at) "
                     "VALUES (1, ?1, ?2, ?3, ?4, ?5, NULL, ?6, ?7, 'bench', ?8, NULL, '{}', datetime('now'), datetime('now'))",
                     -1, &st, nullptr);
  int pos = 0;
  for (const auto& r : rows) {
    if (!r.valid) continue;
    const std::string tags = r.tags.empty() ? "import" : "import, " + r.tags;
    const auto text = [&](int i, const std::string& s) {
      // SQLite copies the bytes, so the binding does not depend on how long the string lives. The
      // length is passed explicitly, and an empty string is bound as empty text, not as NULL.
      sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    };
    text(1, r.qtype);
    text(2, r.title);
    text(3, r.body_md);
    text(4, r.options_json);
    text(5, r.solution_md);
    text(6, tags);
    // Counts only the rows inserted, so skipped invalid rows leave no gap in the order.
    sqlite3_bind_int(st, 7, pos++);
    // sqlite3_reset keeps the bindings, so a row without a time must bind NULL itself; otherwise
    // the 60 of one row would pass to the next.
    if (r.time_budget_s) sqlite3_bind_int64(st, 8, *r.time_budget_s);
    else sqlite3_bind_null(st, 8);
    if (sqlite3_step(st) != SQLITE_DONE) hw::bench::die("raw insert", sqlite3_errmsg(db));
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  // Taken after the COMMIT, so that writing the transaction counts, and before the close, whose
  // work does not.
  const double ms = ms_since(t);
  sqlite3_close(db);
  return ms;
}

// The import gets the text again, not the preview's rows, so its time covers more than the
// inserts. The raw run takes the parsed rows and writes to a second file, which makes commit / raw
// the price of everything around the plain inserts.
void measure(const char* label, const char* format, const std::string& text) {
  const auto dir = hw::bench::fresh_dir("hw-bench-import");
  auto t = Clock::now();
  auto rows = hw::import::import_preview(format, text);
  const double preview = ms_since(t);
  if (!rows) hw::bench::die(label, rows.error().message());
  std::size_t valid = 0;
  for (const auto& r : *rows) valid += r.valid;

  auto store = hw::bench::open_store(dir / "bench.db");
  hw::bench::exec_or_die(*store, "INSERT INTO topics (name, sort_order) VALUES ('Import', 0)");
  t = Clock::now();
  auto stored = hw::commands::import_commit(*store, 1, format, text, "bench");
  const double commit = ms_since(t);
  if (!stored) hw::bench::die(label, stored.error().message());
  const double raw = raw_inserts(dir / "raw.db", *rows);
  std::printf("%-26s preview %7.1f ms  commit %7.1f ms  (%lld of %zu rows stored, %.1f MB text, file database)\n", label,
              preview, commit, static_cast<long long>(*stored), rows->size(), text.size() / 1e6);
  std::printf("%-26s raw SQL inserts, one transaction %7.1f ms  commit / raw %5.2f  (load %s)\n", "", raw, commit / raw,
              load().c_str());
  // Checked after the printing, so the figures are still seen when the counts differ and the run
  // ends here.
  if (static_cast<std::size_t>(*stored) != valid) hw::bench::die(label, "stored a different number of rows than previewed");
}

}  // namespace

int main() {
  measure("5,000 questions, quiz XML", "xml", quiz_xml());
  measure("5,000 rows, question table", "csv", table_csv());
  return 0;
}
