// The export's files: the CSV form, the workbook read back by the project's table
// reader and by openpyxl, the cell length rule, and the two commands as the pages call
// them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>
#include <tuple>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <nlohmann/json.hpp>

#include "commands/async.hpp"
#include "commands/export.hpp"
#include "commands/table.hpp"
#include "fixture.hpp"
#include "i18n.hpp"
#include "import/tabelle.hpp"
#include "rohdaten/schreiben.hpp"
#include "tabellen/tabellen.hpp"
#include "text/text.hpp"
#include "../support/small_drive.hpp"
#include "../support/temp_dir.hpp"

namespace hw::rohdaten::test {
namespace {

using nlohmann::json;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ExportTable small_table() {
  return ExportTable{"Antworten",
                     {"teilnehmer", "antwort", "kommentar", "antwort_zahl", "gruppe", "leer"},
                     {{std::string("=A1+1"), std::string("-3"), std::string("=bleibt"), 0.5, std::int64_t{-7}, Empty{}},
                      {std::string("@x"), std::string("a;b"), std::string("zwei\nZeilen"), 2.0, std::int64_t{0},
                       std::string("")},
                      {std::string("+2,5"), std::string("sagt \"hallo\""), std::string("-"), Empty{}, Empty{}, Empty{}}}};
}

TEST(Csv, BomSemicolonsCrLfQuotesAndNumbers) {
  struct Restore {
    ~Restore() { i18n::set_lang("de"); }
  } restore;
  i18n::set_lang("de");
  auto csv = write_csv(small_table());
  ASSERT_TRUE(csv);
  // Participants' formula-like texts get an apostrophe, plain numbers and other columns
  // stay; an empty cell gives adjacent delimiters.
  EXPECT_EQ(*csv,
            "\xEF\xBB\xBFteilnehmer;antwort;kommentar;antwort_zahl;gruppe;leer\r\n"
            "'=A1+1;-3;=bleibt;0,5;-7;\r\n"
            "'@x;\"a;b\";\"zwei\nZeilen\";2;0;\r\n"
            "+2,5;\"sagt \"\"hallo\"\"\";-;;;\r\n");
  i18n::set_lang("en");
  auto en = write_csv(small_table());
  ASSERT_TRUE(en);
  EXPECT_NE(en->find(";0.5;"), std::string::npos);
}

TEST(Csv, BrokenUtf8IsRefused) {
  ExportTable t{"Antworten", {"antwort"}, {{std::string("\xff")}}};
  auto csv = write_csv(t);
  ASSERT_FALSE(csv);
  EXPECT_EQ(csv.error().code(), ErrorCode::invalid);
  EXPECT_TRUE(csv.error().message().starts_with("CSV-Kodierung fehlgeschlagen: ")) << csv.error().message();
}

// The file form formats blocks of rows on several threads: over many blocks it must give
// the text form's bytes in order, and a refusal in a late block must leave an earlier
// file as it was and nothing beside it.
TEST(Csv, TheFileIsTheTextAndAFailureLateInItKeepsTheEarlierFile) {
  ExportTable t{"Antworten", {"teilnehmer", "antwort", "antwort_zahl"}};
  for (std::int64_t i = 0; i < 10'000; ++i)
    t.rows.push_back(ExportRow{std::string("P") + std::to_string(i), std::string(i % 7 ? "ja" : "=1+1"), 0.25 * i});
  const auto text = write_csv(t);
  ASSERT_TRUE(text);
  const hw::test::TempDir dir("hw-export-csv-");
  const auto path = dir.path() / "antworten.csv";
  ASSERT_TRUE(write_csv_file(t, path));
  EXPECT_EQ(read_file(path), *text);

  t.rows[9'000][1] = std::string("\xff");
  const auto refused = write_csv_file(t, path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), ErrorCode::invalid);
  EXPECT_EQ(read_file(path), *text);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u) << "a temporary file was left beside the target";
}

TEST(Xlsx, LongTextsFollowTheCellLimit) {
  const std::string just(32'767, 'x');
  std::string umlauts;
  for (int i = 0; i < 20'000; ++i) umlauts += "\u00e4";  // 40,000 bytes, 20,000 characters
  EXPECT_EQ(xlsx_text("antwort", just), just);
  EXPECT_EQ(xlsx_text("antwort", umlauts), umlauts);
  EXPECT_EQ(xlsx_text("skizze_svg", just + "y"), "(Skizze zu groß für XLSX — siehe CSV)");
  EXPECT_EQ(xlsx_text("antwort", just + "y"), just);
}

// The cells of every sheet as openpyxl reads them: {"sheet": [[row], ...]}, numbers
// as numbers, empty cells as null, the frozen pane and the widest column.
json read_with_openpyxl(const std::filesystem::path& file) {
  const std::string script =
      "import json,sys,openpyxl\n"
      "wb=openpyxl.load_workbook(sys.argv[1])\n"
      "out={}\n"
      "for ws in wb.worksheets:\n"
      "  rows=[[c for c in r] for r in ws.iter_rows(values_only=True)]\n"
      "  widths=[d.width for d in ws.column_dimensions.values()]\n"
      "  out[ws.title]={'rows':rows,'freeze':ws.freeze_panes,'bold':bool(ws.cell(1,1).font.b),'widths':widths}\n"
      "print(json.dumps(out))\n";
  const auto py = file.parent_path() / "read.py";
  std::ofstream(py) << script;
  // Debian's interpreter, where python3-openpyxl is installed.
  const std::string cmd = "/usr/bin/python3 '" + py.string() + "' '" + file.string() + "'";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return nullptr;
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << out;
  return json::parse(out, nullptr, false);
}

// Reads the workbook back with the project's table reader: a sheet per table under its
// name, the header row, every cell in its place with its kind, and nothing more (empty
// texts and Empty cells stay unwritten). A sheet's check stops at its first wrong cell, so
// a shifted large export says one line, not thousands.
void expect_workbook_holds(const std::filesystem::path& path, const std::vector<ExportTable>& tables,
                           tabellen::Workbook* read = nullptr) {
  const std::string bytes = read_file(path);
  auto wb = tabellen::read_workbook({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  ASSERT_TRUE(wb) << wb.error().message();
  ASSERT_EQ(wb->sheets.size(), tables.size());
  for (std::size_t s = 0; s < tables.size(); ++s) {
    const ExportTable& table = tables[s];
    EXPECT_EQ(wb->sheets[s].name, table.name);
    std::map<std::pair<std::uint32_t, std::uint32_t>, tabellen::Cell> got;
    for (const auto& c : wb->sheets[s].cells) got[{c.row, c.col}] = c.cell;
    std::size_t expected = 0;
    bool same = true;
    const auto check = [&](std::uint32_t row, std::uint32_t col, const tabellen::Cell& want) {
      ++expected;
      const auto it = got.find({row, col});
      if (same && (it == got.end() || it->second != want)) {
        same = false;
        ADD_FAILURE() << table.name << " row " << row << " " << table.columns[col] << ": want \""
                      << want.text << "\" " << want.number << ", got "
                      << (it == got.end() ? std::string("nothing") : "\"" + it->second.text + "\" " +
                                                                          std::to_string(it->second.number));
      }
    };
    for (std::uint32_t c = 0; c < table.columns.size(); ++c) check(0, c, tabellen::Cell::of_text(table.columns[c]));
    for (std::uint32_t r = 0; r < table.rows.size(); ++r)
      for (std::uint32_t c = 0; c < table.columns.size(); ++c) {
        const ExportCell& e = table.rows[r][c];
        if (const auto* x = std::get_if<std::string>(&e)) {
          if (!x->empty()) check(r + 1, c, tabellen::Cell::of_text(xlsx_text(table.columns[c], *x)));
        } else if (const auto* i = std::get_if<std::int64_t>(&e)) {
          check(r + 1, c, tabellen::Cell::of_number(static_cast<double>(*i)));
        } else if (const auto* d = std::get_if<double>(&e)) {
          check(r + 1, c, tabellen::Cell::of_number(*d));
        }
      }
    EXPECT_EQ(wb->sheets[s].cells.size(), expected) << table.name;
  }
  if (read) *read = std::move(*wb);
}

using Files = Semester;

TEST_F(Files, WorkbookHoldsTheTablesForBothReaders) {
  hw::test::TempDir dir("hw-export-xlsx-");
  const auto path = dir.path() / "ergebnis.XLSX";
  auto t = tables(all());
  ASSERT_TRUE(t);
  // A sketch too long for a cell.
  const auto svg = (*t)[0].column("skizze_svg");
  (*t)[0].rows[0][*svg] = std::string(40'000, 's');
  ASSERT_TRUE(write_xlsx(*t, path));
  EXPECT_EQ(std::filesystem::directory_iterator(dir.path())->path(), path);  // no temporary file left

  tabellen::Workbook wb;
  expect_workbook_holds(path, *t, &wb);
  bool note = false;
  for (const auto& c : wb.sheets.at(0).cells)
    if (c.row == 1 && c.col == *svg) note = c.cell.text == "(Skizze zu groß für XLSX — siehe CSV)";
  EXPECT_TRUE(note);

  const json py = read_with_openpyxl(path);
  ASSERT_TRUE(py.is_object()) << "openpyxl could not read the workbook";
  // The second reader sees the same cells: texts as texts, numbers as numbers, nothing
  // where a cell is empty.
  for (const auto& table : *t) {
    json want = json::array({table.columns});
    for (const auto& row : table.rows) {
      json r = json::array();
      for (std::size_t c = 0; c < row.size(); ++c) {
        if (const auto* x = std::get_if<std::string>(&row[c]))
          r.push_back(x->empty() ? json() : json(xlsx_text(table.columns[c], *x)));
        else if (const auto* i = std::get_if<std::int64_t>(&row[c]))
          r.push_back(*i);
        else if (const auto* d = std::get_if<double>(&row[c]))
          r.push_back(*d);
        else
          r.push_back(nullptr);
      }
      want.push_back(r);
    }
    EXPECT_EQ(py[table.name]["rows"], want) << table.name;
  }
  const json& sheet = py["Antworten"];
  EXPECT_EQ(sheet["freeze"], "A2");
  EXPECT_EQ(sheet["bold"], true);
  EXPECT_EQ(sheet["rows"].size(), (*t)[0].rows.size() + 1);
  EXPECT_EQ(sheet["rows"][0][0], "nutzer_id");
  EXPECT_EQ(sheet["rows"][4][*(*t)[0].column("antwort")], "Berlin");
  EXPECT_EQ(sheet["rows"][6][*(*t)[0].column("antwort_zahl")], 3.2);
  EXPECT_EQ(sheet["rows"][8][*(*t)[0].column("antwort")], "=HYPERLINK(\"http://x\")");  // text, not a formula
  EXPECT_TRUE(sheet["rows"][1][*(*t)[0].column("korrekt")].is_null());
  for (const auto& w : sheet["widths"]) EXPECT_LE(w.get<double>(), 1790.0 / 7.0 + 1) << w;
  EXPECT_EQ(py["Fragen"]["rows"].size(), 5u);
  EXPECT_EQ(py["Sessions"]["rows"][1][*(*t)[2].column("teilnehmende")], 2);
}

TEST_F(Files, ExportRawWritesWorkbookOrCsvAndCountsTheSameAnswers) {
  hw::test::TempDir dir("hw-export-raw-");
  struct App : commands::App {
    explicit App(std::filesystem::path d) : dir(std::move(d)) {}
    void set_window_titles() override {}
    Result<std::filesystem::path> data_dir() const override { return dir; }
    std::filesystem::path dir;
  };
  // The export runs on the runtime's blocking pool, the answer comes from there.
  struct Runtime {
    boost::asio::io_context ioc;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(ioc);
    std::thread worker{[this] { ioc.run(); }};
    ~Runtime() {
      work.reset();
      worker.join();
    }
  } rt;
  commands::States states;
  states.manage<commands::App>(std::make_shared<App>(dir.path()));
  states.manage(store_);
  states.manage(std::make_shared<commands::Runtime>(commands::Runtime{rt.ioc.get_executor()}));
  const auto table = commands::build_table();
  auto call = [&](std::string_view name, const json& args) {
    std::promise<commands::Answer> answer;
    auto payload = commands::Payload::json(args.dump());
    EXPECT_TRUE(payload);
    const commands::Entry* e = table.find(name);
    EXPECT_NE(e, nullptr) << name;
    e->run(commands::Call{commands::Invocation{std::string(name), std::move(*payload), "cockpit",
                                               [&](commands::Answer a) { answer.set_value(std::move(a)); }},
                          &states});
    return answer.get_future().get();
  };
  struct Case {
    std::string file;
    bool workbook;
  };
  for (const Case& c : {Case{"a.XLSX", true}, Case{"b.Xlsx", true}, Case{"c.csv", false}, Case{"ohne", false},
                        Case{".xlsx", false}, Case{"d.xls", false}}) {
    const auto path = dir.path() / c.file;
    auto a = call("export_raw", {{"scope", {{"session", 1}}}, {"anonymize", false}, {"anonymizeUser", true},
                                 {"path", path.string()}, {"rundung", "stunde"}});
    ASSERT_TRUE(a.ok) << c.file << ": " << a.json;
    EXPECT_EQ(json::parse(a.json), (json{{"path", path.string()}, {"answers", 9}})) << c.file;
    const std::string bytes = read_file(path);
    EXPECT_EQ(bytes.starts_with("PK"), c.workbook) << c.file;
    if (!c.workbook) {
      EXPECT_TRUE(bytes.starts_with("\xEF\xBB\xBFnutzer_id;nutzer;session_id;session_start_utc;")) << c.file;
      // One header and nine answers; the installation's id and no user name in every row.
      const std::string id = read_file(dir.path() / "installation-id");
      std::size_t lines = 0, pos = 0;
      while ((pos = bytes.find("\r\n", pos)) != std::string::npos) ++lines, pos += 2;
      EXPECT_EQ(lines, 10u);
      EXPECT_NE(bytes.find("\r\n" + std::string(text::trim(id)) + ";;1;2025-03-04 09:00:00;"), std::string::npos);
      EXPECT_NE(bytes.find(";\"'=HYPERLINK(\"\"http://x\"\")\";"), std::string::npos);
    }
  }
  auto missing = call("export_raw", {{"scope", {{"session", 99}}}, {"anonymize", false}, {"anonymizeUser", false},
                                     {"path", (dir.path() / "x.csv").string()}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(json::parse(missing.json)["code"], "not_found");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "x.csv"));

  const std::vector<json> refused{
      {{"scope", {{"session", 1}}}, {"anonymize", false}, {"anonymizeUser", false}, {"path", "x"}, {"rundung", "Stunde"}},
      {{"scope", {{"session", 1}, {"filter", json::object()}}}, {"anonymize", false}, {"anonymizeUser", false}, {"path", "x"}},
      {{"scope", {{"filter_session", {json::object()}}}}, {"anonymize", false}, {"anonymizeUser", false}, {"path", "x"}},
      {{"scope", json::object()}, {"anonymize", false}, {"anonymizeUser", false}, {"path", "x"}},
      {{"scope", {{"session", 1}}}, {"anonymizeUser", false}, {"path", "x"}},
  };
  for (const auto& args : refused) EXPECT_FALSE(call("export_raw", args).ok) << args.dump();
  auto none = call("export_raw", {{"scope", {{"filter", {{"from", "2030-01-01"}}}}}, {"anonymize", false},
                                  {"anonymizeUser", false}, {"path", (dir.path() / "leer.csv").string()}});
  ASSERT_TRUE(none.ok) << none.json;
  EXPECT_EQ(json::parse(none.json)["answers"], 0);
  const std::string header = read_file(dir.path() / "leer.csv");
  EXPECT_EQ(header.find("\r\n"), header.size() - 2) << header;  // the header record alone
  auto pair = call("export_raw", {{"scope", {{"filter_session", {{{"from", "2025-03-11"}, {"extra", 1}}, 2}}}},
                                  {"anonymize", true}, {"anonymizeUser", false},
                                  {"path", (dir.path() / "p.csv").string()}});
  ASSERT_TRUE(pair.ok) << pair.json;
  EXPECT_EQ(json::parse(pair.json)["answers"], 2);

  // The list export writes the page's text as it is but for formula-like fields.
  const std::string list = "\xEF\xBB\xBFName;Wert\r\n=1+1;\"@SUMME(A1)\"\r\n-5;\"a;b\"\r\nok: {\"x\":1};-\r\n";
  auto l = call("export_list_csv", {{"path", (dir.path() / "liste.csv").string()}, {"csv", list}});
  ASSERT_TRUE(l.ok) << l.json;
  EXPECT_EQ(json::parse(l.json), (dir.path() / "liste.csv").string());
  EXPECT_EQ(read_file(dir.path() / "liste.csv"),
            "\xEF\xBB\xBFName;Wert\r\n'=1+1;\"'@SUMME(A1)\"\r\n-5;\"a;b\"\r\nok: {\"x\":1};'-\r\n");
  auto plain = call("export_list_csv", {{"path", (dir.path() / "ohne.csv").string()}, {"csv", "a;b\r\n"}});
  ASSERT_TRUE(plain.ok);
  EXPECT_EQ(read_file(dir.path() / "ohne.csv"), "a;b\r\n");  // no byte order mark added
  auto nowhere = call("export_list_csv", {{"path", (dir.path() / "fehlt" / "x.csv").string()}, {"csv", "a"}});
  EXPECT_FALSE(nowhere.ok);
  EXPECT_NE(nowhere.json.find("CSV nicht schreibbar: "), std::string::npos) << nowhere.json;
}

// An export of more rows than one block of the CSV writer, read session by session: the
// sessions start in another order than their ids, the asked questions stand in another
// order than theirs, and each question's answers were stored from the last participant
// to the first. Both files must hold the whole table's rows, in the order sessions by
// start, questions by their place, participants by id.
TEST_F(Files, ALargeExportWritesItsRowsInTheAnswersOrder) {
  exec(R"sql(
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4)
INSERT INTO sessions (id, course_id, join_mode, join_code, started_at, ended_at)
  SELECT 10 + i, 1, 'anonymous', '55555' || i, datetime('2026-01-10 09:00:00', '-' || i || ' days'),
         datetime('2026-01-10 10:00:00', '-' || i || ' days') FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 5 * 30 - 1)
INSERT INTO session_participants (id, session_id, participant_id, display_label, client_id, joined_at)
  SELECT 100 + i, 10 + i / 30, NULL, 'Person ' || (30 - i % 30), 'x' || i, '2026-01-01 09:00:00' FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 5 * 15 - 1)
INSERT INTO session_questions (id, session_id, question_id, sort_order, opened_at, revealed_at)
  SELECT 100 + i, 10 + i / 15, 1 + i % 3, 14 - i % 15, '2026-01-01 09:05:00', '2026-01-01 09:06:00' FROM n;
INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at, time_taken_s)
  SELECT sq.id, sp.id, CASE sq.question_id WHEN 1 THEN '{"choice":"a"}' WHEN 2 THEN '{"value":' || sp.id || '}'
         ELSE '{"text":"Antwort ' || sp.id || '"}' END, '2026-01-01 09:05:30', 1.5
  FROM session_questions sq JOIN session_participants sp ON sp.session_id = sq.session_id
  WHERE sq.session_id >= 10 ORDER BY sq.id, sp.id DESC;
)sql");
  Scope scope = all();
  scope.filter.from = "2026-01-01";
  auto whole = tables(scope);
  ASSERT_TRUE(whole);
  const ExportTable& answers = (*whole)[0];
  ASSERT_EQ(answers.rows.size(), 5u * 30 * 15);
  using Key = std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t, std::int64_t>;
  std::optional<Key> last;
  for (std::size_t r = 0; r < answers.rows.size(); ++r) {
    const Key key{std::get<std::string>(cell(answers, r, "session_start_utc")),
                  std::get<std::int64_t>(cell(answers, r, "session_id")),
                  std::get<std::int64_t>(cell(answers, r, "frage_nr")),
                  std::get<std::int64_t>(cell(answers, r, "session_frage_id")),
                  std::stoll(std::get<std::string>(cell(answers, r, "teilnehmer_id")).substr(1))};
    if (last) {
      ASSERT_LT(*last, key) << "row " << r;
    }
    last = key;
  }

  hw::test::TempDir dir("hw-export-large-");
  auto written = commands::export_raw_file(store(), scope, false, identity, std::nullopt, std::nullopt,
                                           (dir.path() / "gross.csv").string());
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(*written, static_cast<std::int64_t>(answers.rows.size()));
  const auto csv = write_csv(answers);
  ASSERT_TRUE(csv);
  EXPECT_TRUE(read_file(dir.path() / "gross.csv") == *csv) << "the streamed CSV differs from the whole table's";

  ASSERT_TRUE(commands::export_raw_file(store(), scope, false, identity, std::nullopt, std::nullopt,
                                        (dir.path() / "gross.xlsx").string()));
  expect_workbook_holds(dir.path() / "gross.xlsx", *whole);
}

// A full disk: each export (the question table's too) names the cause in the system's words
// and leaves nothing behind.
// The folder is a small tmpfs in a mount namespace of a child process of its own.
TEST_F(Files, AFullDiskIsNamedAsTheCauseByEveryExport) {
  hw::test::TempDir dir("hw-export-full-");
  auto t = tables(all());
  ASSERT_TRUE(t);
  // Rows enough to pass the small disk's size.
  for (auto& table : *t) {
    if (table.rows.empty()) continue;
    const auto first = table.rows[0];
    for (int i = 0; i < 400; ++i) table.rows.push_back(first);
  }
  // The question table is compressed whole: its texts must not repeat.
  std::vector<import::TableRow> questions(400);
  unsigned seed = 1;
  for (auto& q : questions) {
    q.type_label = "Offen";
    for (int i = 0; i < 60; ++i) q.question += static_cast<char>('a' + (seed = seed * 1103515245u + 12345u) % 26);
  }
  auto got = hw::test::on_small_drive(dir.path(), "16k", [&] {
    std::string text;
    auto x = write_xlsx(*t, dir.path() / "ergebnis.xlsx");
    text += x ? std::string("written") : x.error().message();
    text += "\n";
    auto c = write_csv_file((*t)[0], dir.path() / "ergebnis.csv");
    text += c ? std::string("written") : c.error().message();
    text += "\n";
    auto q = import::write_workbook(dir.path() / "fragen.xlsx", "de", questions, true);
    text += q ? std::string("written") : q.error().message();
    text += "\n";
    text += std::filesystem::is_empty(dir.path()) ? "empty" : "left";
    return text;
  });
  if (!got) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(*got, "XLSX konnte nicht geschrieben werden: No space left on device\n"
                 "CSV nicht schreibbar: No space left on device\n"
                 "XLSX konnte nicht geschrieben werden: No space left on device\nempty");
}

}  // namespace
}  // namespace hw::rohdaten::test
