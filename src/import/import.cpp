/*
 * Finds out the format of an import text, runs the reader for it and supplies the helpers with
 * which readers build preview rows. import_preview first makes all line ends '\n', which the
 * splitting into blocks and lines depends on. GIFT and Aiken texts are read here block by block,
 * each step reporting its byte offset and able to end the loop. An entry with faulty content
 * becomes a row with an error, through finish_entry or invalid_row, so it does not stop the rest;
 * an unknown format or a cancelled run fails the whole import.
 */
#include "import/import.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <set>

#include "i18n.hpp"
#include "import/gift.hpp"
#include "import/quiz_xml.hpp"
#include "import/tabelle.hpp"
#include "question/cloze.hpp"
#include "question/options.hpp"
#include "question/types.hpp"
#include "text/text.hpp"
#include "util/fortschritt.hpp"

namespace hw::import {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// A run of several marks at the start goes completely; one further inside the text stays.
std::string_view strip_boms(std::string_view s) {
  while (s.starts_with(kBom)) s.remove_prefix(kBom.size());
  return s;
}

std::string_view trim_left(std::string_view s) {
  const auto t = text::trim(s);
  // The offset comes from subtracting pointers, so this works only because text::trim returns a
  // view into the same text.
  return s.substr(static_cast<std::size_t>(t.data() - s.data()));
}

std::string_view trim_right(std::string_view s) {
  const auto t = text::trim(s);
  // Returns early so that no offset is computed from an empty trim result.
  if (t.empty()) return {};
  return s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
}

std::vector<std::string_view> lines_of(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // A final '\n' adds no empty line: "a\nb\n" gives two lines, and an empty text gives none.
  while (start < s.size()) {
    const auto lf = s.find('\n', start);
    if (lf == std::string_view::npos) {
      out.push_back(s.substr(start));
      break;
    }
    out.push_back(s.substr(start, lf - start));
    start = lf + 1;
  }
  return out;
}

// The table test of the detection: the first non-blank line names at least two
// different columns, one of them Type or Question.
bool looks_like_table(std::string_view text) {
  std::string_view line;
  bool found = false;
  for (auto l : lines_of(strip_boms(text))) {
    if (!text::is_blank(l)) {
      line = l;
      found = true;
      break;
    }
  }
  if (!found) return false;
  const char d = guess_delimiter(line);
  // guess_delimiter answers ';' even for a line without any delimiter, so this test is what turns
  // plain prose away.
  if (line.find(d) == std::string_view::npos) return false;
  std::vector<TableColumn> columns;
  std::size_t start = 0;
  for (;;) {
    const auto at = line.find(d, start);
    std::string_view piece = line.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    while (piece.starts_with('"')) piece.remove_prefix(1);
    while (piece.ends_with('"')) piece.remove_suffix(1);
    // Unknown headings are passed over and a repeated column counts once, so "Question;Question"
    // is one column and no table.
    if (auto c = column_from_header(piece); c && std::find(columns.begin(), columns.end(), *c) == columns.end())
      columns.push_back(*c);
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  const bool key = std::any_of(columns.begin(), columns.end(), [](const TableColumn& c) {
    return c.kind == TableColumn::Kind::type || c.kind == TableColumn::Kind::question;
  });
  return columns.size() >= 2 && key;
}

bool looks_like_aiken(std::string_view text) {
  for (auto l : lines_of(text)) {
    // Upper-casing maps each character on its own, so the first seven decide.
    const auto t = trim_left(l);
    std::size_t pos = 0;
    std::string head;
    // Stops after seven characters, the length of "ANSWER:", so long lines are not converted
    // whole.
    for (int i = 0; i < 7 && pos < t.size(); ++i) text::append_utf8(head, text::next_char(t, pos));
    if (text::to_upper(head).starts_with("ANSWER:")) return true;
  }
  return false;
}

std::vector<ImportPreviewRow> read_gift(std::string_view text) {
  std::vector<ImportPreviewRow> out;
  for (auto block : split_blocks(text)) {
    // Blocks are views into text, so the pointer difference is the byte offset reached. After a
    // break the rows are incomplete; import_preview throws them away when it sees the stop.
    if (!util::fortschritt::step(static_cast<std::uint64_t>(block.data() - text.data()), text.size())) break;
    if (text::is_blank(block)) continue;
    // A block of nothing but comment lines gives no row, not even an invalid one.
    if (auto row = parse_gift_question(block)) out.push_back(std::move(*row));
  }
  return out;
}

}  // namespace

ImportPreviewRow finish_entry(std::string qtype, std::string title, std::string body_md, const nlohmann::json& options,
                              std::string solution_md) {
  ImportPreviewRow r;
  // Written compactly. With the default handler dump would throw on invalid UTF-8; this one puts
  // the replacement character there instead.
  r.options_json = options.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The first error found is the one kept: options, then the body of a cloze question, then the
  // title.
  if (auto v = options::validate(qtype, r.options_json); !v) {
    r.error = v.error().message();
  } else if (question::is(qtype, question::QuestionType::cloze)) {
    if (auto c = cloze::validate(body_md); !c) r.error = c.error().message();
  }
  if (!r.error && text::is_blank(title)) r.error = std::string(i18n::tr("Titel fehlt", "Title missing"));
  r.valid = !r.error;
  // Moved only now, because the checks above still read the type, title and body.
  r.qtype = std::move(qtype);
  r.title = std::move(title);
  r.body_md = std::move(body_md);
  r.solution_md = std::move(solution_md);
  return r;
}

ImportPreviewRow invalid_row(std::string title, std::string message) {
  ImportPreviewRow r;
  r.qtype = "open";
  r.title = std::move(title);
  // An empty object, so that the field holds valid JSON although there are no options to show.
  r.options_json = "{}";
  r.valid = false;
  r.error = std::move(message);
  return r;
}

std::string title_from_text(std::string_view t) {
  const auto lf = t.find('\n');
  std::string_view line = t.substr(0, lf);
  // Only a '\r' that stood directly before the line feed belongs to the line end.
  if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  line = text::trim(line);
  // Up to 70 characters stay as they are; from 71 on, 69 characters and the ellipsis again make
  // 70.
  if (text::char_count(line) < 71) return std::string(line);
  return text::truncate_chars(line, 69) + "\u2026";
}

nlohmann::json choice_options(const std::vector<IdText>& choices, const std::vector<std::string>& correct) {
  auto list = nlohmann::json::array();
  // The ids in correct are not compared with the choices here; that is left to the option check in
  // finish_entry.
  for (const auto& [id, t] : choices) list.push_back({{"id", id}, {"text_md", t}});
  return {{"choices", std::move(list)}, {"correct", correct}};
}

void add_explanations(nlohmann::json& options, const std::vector<std::string>& explanations) {
  if (!options.is_object()) return;
  auto it = options.find("choices");
  if (it == options.end() || !it->is_array()) return;
  // The shorter list sets the end. A blank explanation leaves its choice without an "explain" key.
  for (std::size_t i = 0; i < it->size() && i < explanations.size(); ++i) {
    const auto e = text::trim(explanations[i]);
    if (e.empty()) continue;
    // Same scheme as for titles: 300 characters pass, 301 are cut to 299 plus the ellipsis.
    // Trimming the cut text avoids a space before the ellipsis.
    std::string ex = text::char_count(e) <= 300 ? std::string(e) : std::string(trim_right(text::truncate_chars(e, 299))) + "\u2026";
    (*it)[i]["explain"] = std::move(ex);
  }
}

std::optional<std::string> position_id(std::size_t i) {
  // Index 0 is "a" and 25 is "z". Callers that dereference the result directly must check the
  // count beforehand.
  if (i >= 26) return std::nullopt;
  return std::string(1, static_cast<char>('a' + i));
}

std::string too_many_elements() {
  return std::string(i18n::tr("Höchstens 26 Antwortoptionen oder Elemente: weitere lassen sich nicht mit Buchstaben benennen",
                              "At most 26 choices or elements: further ones cannot be named by letters"));
}

// Keeps whole numbers free of a decimal point in the JSON: 3.0 is stored as 3, 0.5 stays a double.
// The bound also keeps the cast within the range of the integer type.
nlohmann::json number_value(double v) {
  // Below 2^53 every whole double is exactly an integer.
  if (std::isfinite(v) && std::trunc(v) == v && std::fabs(v) < 9007199254740992.0) return static_cast<std::int64_t>(v);
  return v;
}

std::string normalize_line_ends(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out.push_back('\n');
      // Skips the second half of a "\r\n" pair; a lone '\r' counts as a line end too. "a\r\n\r\nb"
      // becomes "a\n\nb", the blank line split_blocks looks for.
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::vector<std::string_view> split_blocks(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    // Pieces may be blank or begin with a line feed: "a\n\n\nb" gives "a" and "\nb", and an empty
    // text gives one empty piece. Callers therefore have to skip blank blocks.
    const auto at = s.find("\n\n", start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 2;
  }
}

char guess_delimiter(std::string_view line) {
  const auto semis = std::count(line.begin(), line.end(), ';');
  const auto commas = std::count(line.begin(), line.end(), ',');
  const auto tabs = std::count(line.begin(), line.end(), '\t');
  // A tab must outnumber both others. On a tie between commas and semicolons, or with none of the
  // three, the answer is ';'.
  if (tabs > commas && tabs > semis) return '\t';
  if (commas > semis) return ',';
  return ';';
}

std::vector<ImportPreviewRow> parse_aiken(std::string_view text) {
  std::vector<ImportPreviewRow> out;
  for (auto block : split_blocks(text)) {
    if (!util::fortschritt::step(static_cast<std::uint64_t>(block.data() - text.data()), text.size())) break;
    std::string stem;
    std::vector<IdText> options;
    std::optional<std::string> answer;
    bool any = false;
    for (auto raw : lines_of(block)) {
      const auto line = text::trim(trim_right(raw));
      if (line.empty()) continue;
      any = true;
      if (line.size() >= 7 && (line.starts_with("ANSWER:") || line.starts_with("answer:"))) {
        const auto rest = text::trim(line.substr(7));
        if (rest.empty()) {
          // A later answer line replaces an earlier one, and an empty one clears it, which makes
          // the block invalid unless another follows.
          answer.reset();
        } else {
          std::size_t pos = 0;
          std::string c;
          // Only the first character counts, so "B) Rome" gives "B". It is taken as a whole
          // character, not a byte, so a multi-byte one is not split.
          text::append_utf8(c, text::next_char(rest, pos));
          answer = std::move(c);
        }
      } else if (line.size() >= 2 && line[0] >= 'A' && line[0] <= 'Z' && (line[1] == '.' || line[1] == ')')) {
        // The id is the letter written in the line, not the position: "C. Rome" gets "c" even as
        // the first option.
        options.emplace_back(std::string(1, static_cast<char>(line[0] - 'A' + 'a')), std::string(text::trim(line.substr(2))));
      } else {
        // Lines that are neither answer nor option join the question text, wherever in the block
        // they stand.
        if (!stem.empty()) stem += '\n';
        stem += line;
      }
    }
    if (!any) continue;
    // The block still yields a row, so the user sees which question was refused.
    if (options.size() < 2 || !answer) {
      out.push_back(invalid_row(title_from_text(stem),
                                std::string(i18n::tr("Aiken-Block ohne Optionen oder ANSWER",
                                                     "Aiken block without options or ANSWER"))));
      continue;
    }
    // The option ids are lower-case letters; anything else names no option and is left
    // for the option check to refuse.
    std::string correct = *answer;
    // The size test leaves a multi-byte character untouched.
    if (correct.size() == 1 && correct[0] >= 'A' && correct[0] <= 'Z') correct[0] = static_cast<char>(correct[0] - 'A' + 'a');
    auto title = title_from_text(stem);
    out.push_back(finish_entry("mc_single", std::move(title), stem, choice_options(options, {correct}), ""));
  }
  return out;
}

std::string_view detect_format(std::string_view text) {
  // The order decides when several tests would fit: a table with "<quiz" in a cell is still "csv".
  // A text that passes none of the tests is taken as "gift".
  if (looks_like_table(text)) return "csv";
  if (trim_left(text).starts_with("<?xml") || text.find("<quiz") != std::string_view::npos) return "xml";
  if (looks_like_aiken(text)) return "aiken";
  return "gift";
}

Result<std::vector<ImportPreviewRow>> import_preview(std::string_view format, std::string_view raw) {
  // Has to outlive the readers, as their blocks are views into it.
  const std::string text = normalize_line_ends(raw);
  std::string_view f = format;
  // detect_format returns string literals, so f stays valid; the error below still names the
  // format the caller gave.
  if (f == "auto") f = detect_format(text);
  Result<std::vector<ImportPreviewRow>> rows;
  if (f == "csv") rows = read_table(strip_boms(text));
  else if (f == "xml") rows = read_quiz_xml(text);
  else if (f == "gift") rows = read_gift(text);
  else if (f == "aiken") rows = parse_aiken(text);
  else
    return fail(invalid_tr("Unbekanntes Importformat", "Unknown import format", format));
  // A reader that was told to stop left its rows unfinished.
  if (util::fortschritt::stopped()) return fail(util::fortschritt::cancelled());
  return rows;
}

}  // namespace hw::import
