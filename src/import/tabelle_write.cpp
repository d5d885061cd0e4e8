// The written side of the question table: the workbook, the template and the table form
// of stored questions.
#include <xlsxwriter.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <memory>

#include "i18n.hpp"
#include "import/tabelle.hpp"
#include "json/access.hpp"
#include "json/lenient.hpp"
#include "util/files.hpp"
#include "util/xlsx_error.hpp"

namespace hw::import {

namespace {

// Exact match, so "EN" or "en-US" gives the German sheet names, notes and samples.
bool english(std::string_view lang) { return lang == "en"; }

using util::xlsx_error;

// Runs when a Writer goes away before save(), for instance after a failed cell; save() releases
// the pointer first, so the workbook is not freed twice.
struct WorkbookCloser {
  void operator()(lxw_workbook* wb) const {
    // Closing is saving; an unsaved workbook is only freed.
    if (wb) lxw_workbook_free(wb);
  }
};

// Writes one workbook; every call checks the writer's answer.
class Writer {
 public:
  // With constant_memory off, the cells stay in memory until save(), so column formats may still
  // be set after the rows are written. A constructor has no Result to return; the caller must test
  // ok() before using the other methods.
  explicit Writer(const std::string& file) {
    lxw_workbook_options opts{};
    opts.constant_memory = LXW_FALSE;
    opts.tmpdir = nullptr;
    wb_.reset(workbook_new_opt(file.c_str(), &opts));
  }
  bool ok() const { return wb_ != nullptr; }

  // The workbook owns the returned sheet, so the pointer must not be used after save(). The
  // library answers null for a name it rejects, such as one already in use.
  Result<lxw_worksheet*> sheet(const char* name) {
    auto* ws = workbook_add_worksheet(wb_.get(), name);
    if (!ws) return fail(xlsx_error(std::string("worksheet ") + name));
    return ws;
  }
  // Created at the first request and then shared, because each workbook_add_format call would add
  // another format to the file.
  lxw_format* header() {
    if (!header_) {
      header_ = workbook_add_format(wb_.get());
      format_set_bold(header_);
      format_set_pattern(header_, LXW_PATTERN_SOLID);
      format_set_bg_color(header_, 0xE0F2F1);
    }
    return header_;
  }
  lxw_format* wrap() {
    if (!wrap_) {
      wrap_ = workbook_add_format(wb_.get());
      format_set_text_wrap(wrap_);
    }
    return wrap_;
  }
  // Turns the library's error code into a Result and hands errno along, so a failure on disk can
  // name its cause.
  static Result<void> check(lxw_error e) {
    if (e != LXW_NO_ERROR) return fail(xlsx_error(e, errno));
    return {};
  }
  // An empty text writes no cell at all, even when a format is given. Everything else is stored as
  // a string cell: "9,81" keeps its comma and a text starting with "=" does not become a formula.
  // A text beyond the length limit of a cell comes back as an error and ends the whole write.
  static Result<void> text(lxw_worksheet* ws, lxw_row_t r, lxw_col_t c, const std::string& s, lxw_format* f = nullptr) {
    if (s.empty()) return {};
    return check(worksheet_write_string(ws, r, c, s.c_str(), f));
  }
  // The whole file is written here: errno then tells why a write failed.
  Result<void> save() {
    errno = 0;
    // workbook_close frees the workbook even when it fails, so ownership is given up before the
    // call. The Writer and the sheets and formats it handed out are unusable afterwards.
    auto e = workbook_close(wb_.release());
    return check(e);
  }

 private:
  std::unique_ptr<lxw_workbook, WorkbookCloser> wb_;
  // Both formats belong to the workbook in wb_ and are freed with it; null means not requested
  // yet.
  lxw_format* header_ = nullptr;
  lxw_format* wrap_ = nullptr;
};

// Reads the array under `key` into (id, text) pairs in array order; a missing key or another kind
// of value gives an empty list. `has_image` is only ever set to true here, so the caller must
// initialise it to false.
std::vector<std::pair<std::string, std::string>> ids_and_texts(const nlohmann::json& o, std::string_view key,
                                                              bool& has_image) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!o.is_object()) return out;
  auto it = o.find(key);
  if (it == o.end() || !it->is_array()) return out;
  for (const auto& e : *it) {
    std::string id, t;
    if (e.is_object()) {
      if (auto i = e.find("id"); i != e.end() && i->is_string()) id = i->get<std::string>();
      if (auto i = e.find("text_md"); i != e.end() && i->is_string()) t = i->get<std::string>();
      if (auto i = e.find("image"); i != e.end() && i->is_string() && !i->get<std::string>().empty()) has_image = true;
    }
    // An entry that is not an object, or lacks its strings, still adds a pair with empty texts, so
    // later entries keep their positions and thus their answer columns.
    out.emplace_back(std::move(id), std::move(t));
  }
  return out;
}

// Entries that are not strings are skipped: ["a", 1, "b"] gives a and b.
std::vector<std::string> strings_of(const nlohmann::json& o, std::string_view key) {
  std::vector<std::string> out;
  if (!o.is_object()) return out;
  auto it = o.find(key);
  if (it == o.end() || !it->is_array()) return out;
  for (const auto& e : *it)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// Builds the form the Solution column uses for several accepted answers: two entries give "Ohm's
// law | Ohms law", an empty list an empty text and so a blank cell.
std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += " | ";
    out += v[i];
  }
  return out;
}

using hw::json::member;

// Accepts JSON integers only; 5.0 and "5" give none. The unsigned test must come first because
// is_number_integer is also true for unsigned values, and 9223372036854775808 would not fit the
// signed result.
std::optional<std::int64_t> whole(const nlohmann::json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
    return std::nullopt;
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

std::string string_option(const nlohmann::json& o, std::string_view key) {
  const auto* v = member(o, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

}  // namespace

Result<void> write_workbook(const std::filesystem::path& path, std::string_view lang, const std::vector<TableRow>& rows,
                            bool with_notes) {
  const bool en = english(lang);
  const auto temp = util::temp_path_for(path);
  // The lambda gathers every early failure in one result, so the temporary file is removed in one
  // place. It also ends the Writer's life before the file is removed or renamed.
  auto written = [&]() -> Result<void> {
    Writer w(temp.string());
    if (!w.ok()) return fail(xlsx_error("the workbook could not be created"));
    HW_TRY(ws, w.sheet(en ? "Questions" : "Fragen"));
    const auto headers = header_texts(lang);
    for (std::size_t c = 0; c < headers.size(); ++c)
      HW_CHECK(Writer::text(ws, 0, static_cast<lxw_col_t>(c), headers[c], w.header()));
    // Library rows count from 0 and the header took row 0, so the first question lands in index 1,
    // which a spreadsheet shows as row 2.
    lxw_row_t r = 1;
    for (const auto& row : rows) {
      // The column numbers from here to 20 are fixed and must match the order of header_texts;
      // moving one without the other puts values under the wrong header.
      HW_CHECK(Writer::text(ws, r, 0, row.type_label));
      HW_CHECK(Writer::text(ws, r, 1, row.title));
      HW_CHECK(Writer::text(ws, r, 2, row.question));
      // Answers fill columns 3 to 14: the twelfth has i = 11 and goes to 14. Without the limit a
      // thirteenth would land in column 15, the solution.
      for (std::size_t i = 0; i < row.answers.size() && i < 12; ++i)
        HW_CHECK(Writer::text(ws, r, static_cast<lxw_col_t>(3 + i), row.answers[i]));
      HW_CHECK(Writer::text(ws, r, 15, row.solution));
      HW_CHECK(Writer::text(ws, r, 16, row.tolerance));
      HW_CHECK(Writer::text(ws, r, 17, row.unit));
      HW_CHECK(Writer::text(ws, r, 18, row.model_answer));
      // A missing time leaves the cell blank instead of writing 0.
      if (row.time) HW_CHECK(Writer::check(worksheet_write_number(ws, r, 19, static_cast<double>(*row.time), nullptr)));
      HW_CHECK(Writer::text(ws, r, 20, row.tags));
      ++r;
    }
    worksheet_freeze_panes(ws, 1, 0);
    HW_CHECK(Writer::check(worksheet_set_column(ws, 0, 0, 16, nullptr)));
    HW_CHECK(Writer::check(worksheet_set_column(ws, 1, 1, 28, nullptr)));
    // Cells written without a format take that of their column, so the question texts wrap, while
    // the header cell keeps its own format.
    HW_CHECK(Writer::check(worksheet_set_column(ws, 2, 2, 48, w.wrap())));
    HW_CHECK(Writer::check(worksheet_set_column(ws, 3, 14, 22, nullptr)));
    if (with_notes) {
      HW_TRY(notes, w.sheet(en ? "Notes" : "Hinweise"));
      HW_CHECK(Writer::check(worksheet_set_column(notes, 0, 0, 22, nullptr)));
      HW_CHECK(Writer::check(worksheet_set_column(notes, 1, 1, 110, w.wrap())));
      lxw_row_t n = 0;
      for (const auto& [column, meaning] : notes_rows(lang)) {
        // The first pair is the header row; the others pass no format so that the wrapping of
        // column 1 applies to them.
        lxw_format* f = n == 0 ? w.header() : nullptr;
        HW_CHECK(Writer::text(notes, n, 0, column, f));
        HW_CHECK(Writer::text(notes, n, 1, meaning, f));
        ++n;
      }
    }
    return w.save();
  }();
  // The error_code overload keeps a failed removal from throwing, and its outcome is ignored so
  // that the caller gets the original error.
  if (!written) {
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    return written;
  }
  // `path` is first touched here, once the temporary file is complete.
  if (auto ec = util::commit_temp_file(temp, path)) return fail(xlsx_error(ec.message()));
  return {};
}

// Both language lists hold the same rows in the same order, and write_workbook styles the first
// pair as the header, so it must stay in front.
std::vector<std::pair<std::string, std::string>> notes_rows(std::string_view lang) {
  if (english(lang))
    return {
        {"Column", "Meaning"},
        {"Type",
         "Single choice, Multiple select, Poll, Poll+, Open, Numeric, Estimate, Order, Ranking, Point budget, Scale, Word "
         "cloud. Empty: answers with * become single or multiple choice, answers without * a poll, no answers an open "
         "question."},
        {"Title", "Short title; empty: the first line of the question."},
        {"Question", "Question text; Markdown and formulas ($\u2026$) are allowed."},
        {"Answer 1 \u2026 12",
         "Answer options. A * in front marks a correct answer (choice). Order: the correct order. Ranking/point budget: "
         "the elements. Scale: Answer 1 and 2 label the ends."},
        {"Solution",
         "Numeric: the correct number. Estimate: reference value. Open: accepted answers separated by |. Scale: range "
         "such as 1-5. Point budget: points per person (default 100). Word cloud: terms per person (1\u20135)."},
        {"Tolerance", "Numeric: allowed deviation (comma or period)."},
        {"Unit", "Numeric and estimate: unit, e.g. V or m/s."},
        {"Model answer", "Shown after the reveal on request."},
        {"Time", "Planned duration in seconds."},
        {"Tags", "Tags, separated by commas."},
        {"Not in the table",
         "Matching, gap text, image questions, notices, images and language versions \u2014 use the HallWerk export "
         "(.hwx) for those."},
    };
  return {
      {"Spalte", "Bedeutung"},
      {"Typ",
       "Einfachauswahl, Mehrfachauswahl, Abstimmung, Abstimmung+, Offen, Zahl, Schätzung, Reihenfolge, Rangfolge, "
       "Punktebudget, Skala, Wortwolke. Leer: Antworten mit * ergeben Einfach- oder Mehrfachauswahl, Antworten ohne * "
       "eine Abstimmung, keine Antworten eine offene Frage."},
      {"Titel", "Kurzer Titel; leer: die erste Zeile der Frage."},
      {"Frage", "Fragetext; Markdown und Formeln ($\u2026$) sind erlaubt."},
      {"Antwort 1 \u2026 12",
       "Antwortoptionen. Ein * davor markiert eine richtige Antwort (Auswahl). Reihenfolge: die richtige Reihenfolge. "
       "Rangfolge/Punktebudget: die Elemente. Skala: Antwort 1 und 2 beschriften die Enden."},
      {"Lösung",
       "Zahl: die richtige Zahl. Schätzung: Referenzwert. Offen: Lösungsvarianten, getrennt durch |. Skala: Spannweite "
       "wie 1-5. Punktebudget: Punkte je Person (Vorgabe 100). Wortwolke: Begriffe je Person (1\u20135)."},
      {"Toleranz", "Zahl: erlaubte Abweichung (Komma oder Punkt)."},
      {"Einheit", "Zahl und Schätzung: Einheit, etwa V oder m/s."},
      {"Musterlösung", "Erscheint nach dem Auflösen auf Zuruf."},
      {"Zeit", "Vorgesehene Dauer in Sekunden."},
      {"Schlagwörter", "Schlagwörter, durch Komma getrennt."},
      {"Nicht in der Tabelle",
       "Zuordnung, Lückentext, Bildfragen, Mitteilungen, Bilder und Sprachfassungen \u2014 dafür den HallWerk-Export "
       "(.hwx) nehmen."},
  };
}

std::vector<TableRow> template_rows(std::string_view lang) {
  const bool en = english(lang);
  // Sets the four fields the samples share; the rest is added through rows.back(), which must
  // directly follow the push of its row.
  auto row = [](std::string type, std::string title, std::string question, std::vector<std::string> answers) {
    TableRow r;
    r.type_label = std::move(type);
    r.title = std::move(title);
    r.question = std::move(question);
    r.answers = std::move(answers);
    return r;
  };
  std::vector<TableRow> rows;
  if (en) {
    rows.push_back(row("Single choice", "Ohm's law", "What is R for U = 10 V and I = 2 A?", {"*5 Ω", "20 Ω", "0.2 Ω"}));
    rows.back().tags = "electrical engineering";
    rows.push_back(row("Multiple select", "Prime numbers", "Which numbers are prime?", {"*2", "*3", "4", "*5", "9"}));
    rows.push_back(row("Poll", "Pace", "How is the pace?", {"Too fast", "Just right", "Too slow"}));
    rows.push_back(row("Open", "Name the law", "Which law links voltage, current and resistance?", {}));
    rows.back().solution = "Ohm's law | Ohms law";
    rows.push_back(row("Numeric", "Gravity", "Acceleration due to gravity?", {}));
    rows.back().solution = "9.81";
    rows.back().tolerance = "0.05";
    rows.push_back(row("Order", "Phases", "Put the phases in order.", {"Planning", "Implementation", "Test"}));
    rows.push_back(row("Scale", "Confidence", "How confident do you feel?", {"not at all", "very"}));
    rows.back().solution = "1-5";
    rows.push_back(row("Word cloud", "Associations", "What comes to mind?", {}));
    rows.back().solution = "3";
    rows.push_back(row("Ranking", "Topics", "Which topic should we go deeper into?", {"Routing", "Switching", "WLAN"}));
  } else {
    rows.push_back(row("Einfachauswahl", "Ohmsches Gesetz", "Wie groß ist R bei U = 10 V und I = 2 A?",
                       {"*5 Ω", "20 Ω", "0.2 Ω"}));
    rows.back().tags = "elektrotechnik";
    rows.push_back(row("Mehrfachauswahl", "Primzahlen", "Welche Zahlen sind Primzahlen?", {"*2", "*3", "4", "*5", "9"}));
    rows.push_back(row("Abstimmung", "Tempo", "Wie ist das Tempo?", {"Zu schnell", "Passt", "Zu langsam"}));
    rows.push_back(row("Offen", "Gesetz benennen", "Welches Gesetz verbindet Spannung, Strom und Widerstand?", {}));
    rows.back().solution = "Ohmsches Gesetz | Ohm'sches Gesetz";
    rows.push_back(row("Zahl", "Erdbeschleunigung", "Wie groß ist die Erdbeschleunigung?", {}));
    rows.back().solution = "9,81";
    rows.back().tolerance = "0,05";
    rows.push_back(row("Reihenfolge", "Phasen", "Bringen Sie die Phasen in die richtige Reihenfolge.",
                       {"Planung", "Umsetzung", "Test"}));
    rows.push_back(row("Skala", "Sicherheit", "Wie sicher fühlen Sie sich?", {"gar nicht", "sehr"}));
    rows.back().solution = "1-5";
    rows.push_back(row("Wortwolke", "Assoziationen", "Woran denken Sie?", {}));
    rows.back().solution = "3";
    rows.push_back(row("Rangfolge", "Themen", "Welches Thema sollen wir vertiefen?", {"Routing", "Switching", "WLAN"}));
  }
  // These indexes serve both languages: row 0 is the single choice and row 4 the numeric question
  // in either list. Reordering or inserting samples above them would move the model answer, time
  // or unit to another question.
  rows[0].model_answer = "$R = U / I = 5\\,\\Omega$";
  rows[0].time = 60;
  rows[4].unit = "m/s²";
  return rows;
}

Result<void> import_table_template(const std::filesystem::path& path, std::string_view lang) {
  return write_workbook(path, lang, template_rows(lang), true);
}

std::optional<TableRow> table_row_of(const StoredQuestion& q, std::string_view lang) {
  const auto type = question::parse_type(q.qtype);
  if (!type) return std::nullopt;
  const auto label = type_label(*type, lang);
  if (!label) return std::nullopt;
  // Options that cannot be parsed fall back to JSON null, which the array helpers treat as having
  // no entries; title, text and tags are still written.
  auto o = ::hw::json::parse_lenient_or(q.options_json, nullptr);
  TableRow r;
  r.type_label = std::string(*label);
  r.title = q.title;
  r.question = q.body_md;
  r.model_answer = q.solution_md;
  r.tags = q.tags;
  r.time = q.time_budget_s;
  bool image = false;
  using T = question::QuestionType;
  switch (*type) {
    case T::mc_single:
    case T::mc_multi:
    case T::poll:
    case T::poll_multi: {
      const auto choices = ids_and_texts(o, "choices", image);
      const auto correct = strings_of(o, "correct");
      for (const auto& [id, text] : choices)
        r.answers.push_back(std::find(correct.begin(), correct.end(), id) != correct.end() ? "*" + text : text);
      break;
    }
    case T::open: {
      r.solution = joined(strings_of(o, "accept"));
      break;
    }
    case T::numeric: {
      const auto* a = member(o, "answer");
      // A missing or non-numeric answer is written as zero, whereas an estimate without a
      // reference leaves the solution blank.
      r.solution = number_cell(a && a->is_number() ? a->get<double>() : 0.0, lang);
      // A tolerance of zero or less leaves the cell blank.
      if (const auto* tol = member(o, "tolerance"); tol && tol->is_number() && tol->get<double>() > 0)
        r.tolerance = number_cell(tol->get<double>(), lang);
      r.unit = string_option(o, "unit");
      break;
    }
    case T::estimate: {
      if (const auto* ref = member(o, "reference"); ref && ref->is_number()) r.solution = number_cell(ref->get<double>(), lang);
      r.unit = string_option(o, "unit");
      break;
    }
    case T::order: {
      const auto items = ids_and_texts(o, "items", image);
      // The answers follow `correct_order`, not the stored order of the items. Items a "Test" and
      // b "Planning" with the order ["b", "a"] give Planning, Test. An id without an item is
      // skipped, and an item missing from the order is not written.
      for (const auto& id : strings_of(o, "correct_order")) {
        auto it = std::find_if(items.begin(), items.end(), [&](const auto& p) { return p.first == id; });
        if (it != items.end()) r.answers.push_back(it->second);
      }
      break;
    }
    case T::ranking:
    case T::budget: {
      for (auto& [id, text] : ids_and_texts(o, "items", image)) r.answers.push_back(std::move(text));
      if (type == T::budget) {
        const auto total = whole(member(o, "total"));
        // A missing or negative total becomes 100, the default the notes sheet names; 0 is kept.
        r.solution = std::to_string(total && *total >= 0 ? *total : 100);
      }
      break;
    }
    case T::scale: {
      // A row has room for one scale with two end labels, so a question with several statements is
      // refused rather than cut down.
      if (const auto* st = member(o, "statements"); st && st->is_array() && !st->empty()) return std::nullopt;
      // Both labels are added even when empty, so a lone upper label stays in Answer 2 instead of
      // sliding to Answer 1.
      r.answers = {string_option(o, "label_min"), string_option(o, "label_max")};
      auto lo = whole(member(o, "min")).value_or(1);
      auto hi = whole(member(o, "max")).value_or(5);
      // A range that does not rise is replaced as a whole: a minimum of 7 without a maximum gives
      // 7 and 5, hence "1-5". A minimum of 0 and a maximum of 10 stay "0-10".
      if (!(lo < hi)) lo = 1, hi = 5;
      r.solution = std::to_string(lo) + "-" + std::to_string(hi);
      break;
    }
    case T::wordcloud: {
      const auto words = whole(member(o, "max_words"));
      // A missing or negative limit becomes 3; larger values are written as stored, without a cap.
      r.solution = std::to_string(words && *words >= 0 ? *words : 3);
      break;
    }
    case T::ideas: {
      const auto ideas = whole(member(o, "max_ideas"));
      r.solution = std::to_string(ideas && *ideas >= 0 ? *ideas : 3);
      break;
    }
    case T::formula: {
      // The table has no column for variables, so a formula that uses them gives no row.
      if (const auto* v = member(o, "variables"); v && v->is_array() && !v->empty()) return std::nullopt;
      r.solution = joined(strings_of(o, "answers"));
      break;
    }
    // Listing these types instead of using a default lets a compiler warn when a new question type
    // is not handled here.
    case T::hotspot:
    case T::matching:
    case T::info:
    case T::cloze:
    case T::grid:
      break;
  }
  // Checked after the switch because one image in any choice or item rules out the whole row; its
  // text alone would lose part of the question.
  if (image) return std::nullopt;
  return r;
}

}  // namespace hw::import
