/*
 * Reads a quiz XML text in a single pass and turns each question element that is not a category
 * into one preview row. read_quiz_xml() pulls events from the tokenizer, keeps the path of open
 * elements and gathers the raw texts into one XmlQuestion. At the closing question tag
 * parse_xml_question() cleans those texts and hands them to the builder for the question's type,
 * which ends in finish_entry() or invalid_row(). A question that cannot be used therefore becomes
 * an error row, while a fault of the document itself, its size or depth, or a cancellation fails
 * the whole read.
 */
#include "import/quiz_xml.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "i18n.hpp"
#include "text/text.hpp"
#include "util/fortschritt.hpp"
#include "util/xml.hpp"

namespace hw::import {

namespace {

bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Removes only the four XML white space characters, at both ends. An indentation between elements
// shrinks to nothing here, which is how the reading loop tells it from content.
std::string_view xml_trim(std::string_view s) {
  while (!s.empty() && xml_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && xml_space(s.back())) s.remove_suffix(1);
  return s;
}

// A double as a standard parser reads it (sign, exponent, infinity and not-a-number
// included), the whole text or none.
std::optional<double> parse_double(std::string_view s) {
  // std::from_chars accepts a leading '-' but no '+', so one '+' is taken off first. A second sign
  // after it is refused, otherwise "+-5" would pass as -5.
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('+') || s.starts_with('-')) return std::nullopt;
  }
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The pointer must have reached the end: "5 kg" stops after the 5 and gives none, and so does an
  // empty text.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Works in one pass from left to right and never looks again at what it has just inserted, so a
// replacement cannot trigger itself. `from` must not be empty, or the search would stay at the
// same place.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t start = 0;
  for (;;) {
    const auto at = s.find(from, start);
    if (at == std::string::npos) break;
    out.append(s, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  // No match was found, because each match moves `start` past at least one character; the string
  // stays untouched.
  if (start == 0) return;
  out.append(s, start);
  s = std::move(out);
}

// The first unescaped '#' cuts off a feedback.
std::string_view before_feedback(std::string_view s) {
  // A backslash takes the next character with it, so "a\#b#c" is cut at the second '#' and leaves
  // "a\#b". The escapes stay in place for cloze_unescape().
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
      continue;
    }
    if (s[i] == '#') return s.substr(0, i);
  }
  return s;
}

// Resolves the escapes of an embedded answer; a backslash before any other character stays as
// text. A '|' becomes '/', since '|' separates the alternatives inside a gap: "km|h" would
// otherwise turn into two accepted answers.
std::string cloze_unescape(std::string_view s) {
  constexpr std::string_view escapable = "\"#=\\{}~";
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && escapable.find(s[i + 1]) != std::string_view::npos) {
      out += s[++i];
      continue;
    }
    out += s[i] == '|' ? '/' : s[i];
  }
  return out;
}

bool number_kind(std::string_view k) { return k == "NUMERICAL" || k == "NM"; }

bool text_kind(std::string_view k) {
  static constexpr std::string_view kinds[] = {"SHORTANSWER", "SA",  "MW",          "SHORTANSWER_C", "SAC", "MULTICHOICE",
                                               "MC",          "MULTICHOICE_V", "MCV", "MULTICHOICE_H", "MCH"};
  return std::find(std::begin(kinds), std::end(kinds), k) != std::end(kinds);
}

// The accepted answers of one embedded answer "weight:KIND:definition", or none when it
// is not one.
std::optional<std::vector<std::string>> embedded_answers(std::string_view inner) {
  const auto c1 = inner.find(':');
  if (c1 == std::string_view::npos) return std::nullopt;
  const auto c2 = inner.find(':', c1 + 1);
  if (c2 == std::string_view::npos) return std::nullopt;
  const auto weight = inner.substr(0, c1);
  // The weight may be empty, as all_of holds for no characters: ":SA:=Rom" is recognised just like
  // "1:SA:=Rom". The value itself is not used.
  if (!std::all_of(weight.begin(), weight.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::string kind(inner.substr(c1 + 1, c2 - c1 - 1));
  // The kind is compared in capitals, so "shortanswer" and "SHORTANSWER" are the same.
  for (char& c : kind)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const bool numeric = number_kind(kind);
  if (!numeric && !text_kind(kind)) return std::nullopt;
  std::vector<std::string> accepted;
  // Only what follows the second colon is split, so further colons stay in the answers. The pieces
  // keep their backslashes, which before_feedback() and cloze_unescape() still need.
  for (const auto& piece_raw : split_unescaped(inner.substr(c2 + 1), '~')) {
    std::string_view piece = text::trim(piece_raw);
    // Only fully correct alternatives count, marked by "=" or "%100%". Wrong ones and those with
    // partial credit are passed over, because a gap knows accepted answers only.
    if (piece.starts_with('=')) {
      piece.remove_prefix(1);
    } else if (piece.starts_with("%100%")) {
      piece.remove_prefix(5);
    } else {
      continue;
    }
    piece = before_feedback(piece);
    // A numeric answer may carry its tolerance after a colon: "3.14:0.01" is reduced to "3.14".
    // Without a colon find() gives npos and the piece stays whole.
    if (numeric) piece = piece.substr(0, piece.find(':'));
    // Unescaping comes last. Done earlier, an escaped '#' would look like the start of a feedback
    // and cut the answer short.
    auto answer = cloze_unescape(text::trim(piece));
    if (answer.empty() || std::find(accepted.begin(), accepted.end(), answer) != accepted.end()) continue;
    accepted.push_back(std::move(answer));
  }
  // The list can be empty when the form fits but no alternative is fully correct;
  // embedded_to_gaps() then leaves the text as it was.
  return accepted;
}

std::string message_unsupported(std::string_view qtype) {
  return std::string(i18n::tr("Fragetyp", "Question type")) + " " + std::string(qtype) + " " +
         std::string(i18n::tr("wird nicht unterstützt", "is not supported"));
}

ImportPreviewRow multichoice(const XmlQuestion& q, std::string title, std::string body) {
  // This limit must come first: position_id() has no letter past the 26th element, and its result
  // is dereferenced below without a check.
  if (q.answers.size() > 26) return invalid_row(std::move(title), too_many_elements());
  std::vector<IdText> choices;
  std::vector<std::string> correct, feedbacks;
  for (std::size_t i = 0; i < q.answers.size(); ++i) {
    const auto id = *position_id(i);
    choices.emplace_back(id, html_to_text(q.answers[i].text));
    // Each answer with a positive fraction is correct. Fractions 50, 50 and 0 give the correct ids
    // "a" and "b" and so a mc_multi; with one or none the type is mc_single, and finish_entry()
    // judges the result.
    if (q.answers[i].fraction > 0) correct.push_back(id);
    // One entry per answer, blank ones included, because add_explanations() assigns them by
    // position.
    feedbacks.push_back(html_to_text(q.answers[i].feedback));
  }
  auto o = choice_options(choices, correct);
  add_explanations(o, feedbacks);
  return finish_entry(correct.size() >= 2 ? "mc_multi" : "mc_single", std::move(title), std::move(body), o, "");
}

// The first answer with a positive fraction decides. Its cleaned text starting with 't' or 'w'
// ("true", "wahr") selects choice "a", any other text choice "b".
ImportPreviewRow truefalse(const XmlQuestion& q, std::string title, std::string body) {
  std::string correct = "a";
  for (const auto& a : q.answers) {
    if (a.fraction > 0) {
      const auto t = text::to_lower(html_to_text(a.text));
      correct = t.starts_with('t') || t.starts_with('w') ? "a" : "b";
      break;
    }
  }
  return finish_entry("mc_single", std::move(title), std::move(body),
                      choice_options({{"a", "Wahr"}, {"b", "Falsch"}}, {correct}), "");
}

ImportPreviewRow numerical(const XmlQuestion& q, std::string title, std::string body) {
  // The answer stays null when the first answer is missing or not a finite number, and the option
  // check in finish_entry() gets to see that null.
  nlohmann::json answer = nullptr;
  double tolerance = 0;
  if (!q.answers.empty()) {
    // parse_double() lets infinity and not-a-number through, but JSON has no form for them, hence
    // the test for a finite value. Only the first answer is used.
    if (auto a = parse_double(text::trim(html_to_text(q.answers[0].text))); a && std::isfinite(*a)) answer = number_value(*a);
    if (auto t = parse_double(text::trim(q.answers[0].tolerance)); t && std::isfinite(*t)) tolerance = *t;
  }
  nlohmann::json o = {{"answer", std::move(answer)}, {"tolerance", number_value(tolerance)}, {"unit", ""}};
  return finish_entry("numeric", std::move(title), std::move(body), o, "");
}

ImportPreviewRow matching(const XmlQuestion& q, std::string title, std::string body) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& s : q.subquestions) {
    auto t = html_to_text(s.text);
    auto a = html_to_text(s.answer);
    // A pair needs both sides. Incomplete ones are dropped before the count below, so they neither
    // use up a letter nor count towards the limit of 26.
    if (!t.empty() && !a.empty()) pairs.emplace_back(std::move(t), std::move(a));
  }
  if (pairs.size() > 26) return invalid_row(std::move(title), too_many_elements());
  auto categories = nlohmann::json::array();
  auto items = nlohmann::json::array();
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // Equal answer texts share one category. The answers Rom, Paris, Rom give the categories k1
    // and k2, and the items a, b and c point to k1, k2 and k1.
    auto at = std::find(seen.begin(), seen.end(), pairs[i].second);
    if (at == seen.end()) {
      seen.push_back(pairs[i].second);
      categories.push_back({{"id", "k" + std::to_string(seen.size())}, {"text_md", pairs[i].second}});
      // push_back() may have moved the vector's storage and left `at` dangling, so it is taken
      // anew before the index is computed from it.
      at = seen.end() - 1;
    }
    items.push_back({{"id", *position_id(i)},
                     {"text_md", pairs[i].first},
                     {"category", "k" + std::to_string(at - seen.begin() + 1)}});
  }
  nlohmann::json o = {{"categories", std::move(categories)}, {"items", std::move(items)}};
  return finish_entry("matching", std::move(title), std::move(body), o, "");
}

}  // namespace

// Drops everything from '<' to the next '>' and decodes entities only afterwards, so a written
// "&lt;" ends up as a plain '<' and does not open a tag. With no closing '>' the rest of the text
// is dropped.
std::string html_to_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_tag = false;
  for (char c : s) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      out.push_back(c);
    }
  }
  replace_all(out, "&nbsp;", " ");
  // "&amp;" is decoded before "&lt;" and "&gt;", so a doubly escaped "&amp;lt;" also becomes '<'.
  replace_all(out, "&amp;", "&");
  replace_all(out, "&lt;", "<");
  replace_all(out, "&gt;", ">");
  return std::string(text::trim(out));
}

std::vector<std::string> split_unescaped(std::string_view s, char separator) {
  std::vector<std::string> out(1);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\') {
      out.back() += s[i];
      // The backslash and the character after it are copied together, so an escaped separator
      // never splits: "a\~b~c" gives "a\~b" and "c". A backslash at the very end is kept alone.
      if (i + 1 < s.size()) out.back() += s[++i];
    } else if (s[i] == separator) {
      out.emplace_back();
    } else {
      out.back() += s[i];
    }
  }
  return out;
}

// Rewrites the body from left to right; "{1:SA:=Rom~Paris~=Roma}" becomes "{{Rom|Roma}}". Braces
// that hold no usable embedded answer are copied unchanged.
std::string embedded_to_gaps(std::string_view body, std::size_t& gaps) {
  gaps = 0;
  std::string out;
  out.reserve(body.size());
  std::size_t i = 0;
  while (i < body.size()) {
    if (body[i] == '{' && i + 1 < body.size()) {
      std::size_t close = std::string_view::npos;
      // Looks for the first '}' that is not escaped, so an answer may contain "\}".
      for (std::size_t j = i + 1; j < body.size(); ++j) {
        if (body[j] == '\\') {
          ++j;
        } else if (body[j] == '}') {
          close = j;
          break;
        }
      }
      if (close != std::string_view::npos) {
        if (auto accepted = embedded_answers(body.substr(i + 1, close - i - 1)); accepted && !accepted->empty()) {
          out += "{{";
          for (std::size_t k = 0; k < accepted->size(); ++k) {
            if (k) out += '|';
            out += (*accepted)[k];
          }
          out += "}}";
          ++gaps;
          // Scanning goes on behind the closing brace, so the new "{{...}}" is never examined
          // itself. When the braces are not recognised, only the '{' is copied and a later '{'
          // inside them gets its own try.
          i = close + 1;
          continue;
        }
      }
    }
    out += body[i++];
  }
  return out;
}

ImportPreviewRow parse_xml_question(const XmlQuestion& q) {
  auto title = html_to_text(q.name);
  // The body is cleaned before the cloze step, so embedded answers are looked for in plain text
  // without tags.
  auto body = html_to_text(q.question_text);
  const auto& t = q.qtype_attr;
  if (t == "multichoice") return multichoice(q, std::move(title), std::move(body));
  if (t == "truefalse") return truefalse(q, std::move(title), std::move(body));
  if (t == "shortanswer" || t == "essay") {
    // The first answer text becomes the solution of the open question; the remaining answers are
    // not used.
    auto solution = q.answers.empty() ? std::string() : html_to_text(q.answers[0].text);
    return finish_entry("open", std::move(title), std::move(body), {{"max_len", 500}}, std::move(solution));
  }
  if (t == "numerical") return numerical(q, std::move(title), std::move(body));
  if (t == "matching") return matching(q, std::move(title), std::move(body));
  if (t == "cloze") {
    std::size_t gaps = 0;
    auto gapped = embedded_to_gaps(body, gaps);
    if (gaps == 0)
      return invalid_row(std::move(title), std::string(i18n::tr("Cloze ohne erkennbare Teilfragen",
                                                                "Cloze without recognizable subquestions")));
    return finish_entry("cloze", std::move(title), std::move(gapped), nlohmann::json::object(), "");
  }
  return invalid_row(std::move(title), message_unsupported(t));
}

Result<std::vector<ImportPreviewRow>> read_quiz_xml(std::string_view text) {
  if (text.size() > kMaxXmlBytes)
    return fail(invalid_tr("Die XML-Datei ist zu groß: höchstens 32 MB werden gelesen",
                           "The XML file is too large: at most 32 MB are read"));
  auto xml_error = [](const util::xml::XmlError& e) {
    // The tokenizer's own text names the place; its "XML error" prefix would say it twice.
    return invalid_tr("XML-Fehler", "XML error", "offset " + std::to_string(e.offset) + ": " + e.what);
  };
  util::xml::Reader reader(text);
  std::vector<std::string> path;
  std::vector<ImportPreviewRow> rows;
  // The one question being gathered. `open` tells whether it is in use; texts outside an open
  // question are ignored.
  XmlQuestion q;
  bool open = false;
  int skip_end = 0;  // end events of empty-element tags, which count as no element
  for (;;) {
    // Runs once per event, so a cancellation takes effect even inside a long question. The rows
    // read so far are then given up.
    if (!util::fortschritt::step(rows.size(), 0)) return fail(util::fortschritt::cancelled());
    auto ev = reader.next();
    if (!ev) return fail(xml_error(ev.error()));
    if (*ev == util::xml::Event::done) return rows;
    if (*ev == util::xml::Event::start) {
      // A quiz nests a handful of levels; a deeper document only costs memory.
      if (reader.depth() > kMaxXmlDepth)
        return fail(invalid_tr(
            "XML-Fehler", "XML error",
            i18n::tr("Elemente tiefer als 256 Ebenen verschachtelt", "elements nested deeper than 256 levels")));
      // An empty element brings an end event but never enters `path`; skip_end swallows that
      // event, so that the pop below does not remove the parent. As a consequence an `<answer/>`
      // adds no answer.
      if (reader.empty_element()) {
        ++skip_end;
        continue;
      }
      const std::string local(reader.local_name());
      if (local == "question") {
        const std::string type(reader.attribute("type").value_or(""));
        // A category leaves `open` false, so its texts are passed over and its end tag adds no
        // row.
        if (type != "category") {
          // Starts from an empty question, otherwise the answers of the one before would be
          // carried over.
          q = XmlQuestion{};
          q.qtype_attr = type;
          open = true;
        }
      } else if (local == "answer" && open) {
        XmlAnswer a;
        // A missing or unreadable fraction counts as 0 and thus as not correct.
        if (auto f = reader.attribute("fraction")) a.fraction = parse_double(*f).value_or(0);
        // The answer of a subquestion adds an entry here too; matching() does not look at this
        // list.
        q.answers.push_back(std::move(a));
      } else if (local == "subquestion" && open) {
        q.subquestions.emplace_back();
      }
      path.push_back(local);
    } else if (*ev == util::xml::Event::end) {
      if (skip_end > 0) {
        --skip_end;
        continue;
      }
      if (!path.empty()) path.pop_back();
      if (open && reader.local_name() == "question") {
        rows.push_back(parse_xml_question(q));
        open = false;
      }
    } else if (open && !path.empty()) {
      // Any other event is handled as text. It is still undecoded, since html_to_text() must drop
      // the markup before it decodes entities.
      const auto chunk = xml_trim(reader.raw_text());
      if (chunk.empty()) continue;
      // The innermost open element, its parent and its grandparent, empty where the path is
      // shorter. The views stay valid because `path` does not change while this event is handled.
      const std::string_view i = path.back();
      const std::string_view p = path.size() >= 2 ? std::string_view(path[path.size() - 2]) : std::string_view();
      const std::string_view g = path.size() >= 3 ? std::string_view(path[path.size() - 3]) : std::string_view();
      std::string* field = nullptr;
      // The order of the tests matters: the text of a subquestion's answer also has "answer" as
      // its parent, so the test with the grandparent must come before the one without. Texts at
      // any other place leave `field` null and are ignored.
      if (i == "tolerance" && p == "answer") {
        if (!q.answers.empty()) field = &q.answers.back().tolerance;
      } else if (i == "text" && p == "name") {
        field = &q.name;
      } else if (i == "text" && p == "questiontext") {
        field = &q.question_text;
      } else if (i == "text" && p == "answer" && g == "subquestion") {
        if (!q.subquestions.empty()) field = &q.subquestions.back().answer;
      } else if (i == "text" && p == "answer") {
        if (!q.answers.empty()) field = &q.answers.back().text;
      } else if (i == "text" && p == "feedback" && g == "answer") {
        if (!q.answers.empty()) field = &q.answers.back().feedback;
      } else if (i == "text" && p == "subquestion") {
        if (!q.subquestions.empty()) field = &q.subquestions.back().text;
      }
      // Appends instead of assigning, because the text of one element can arrive in several
      // pieces.
      if (field) field->append(chunk);
    }
  }
}

}  // namespace hw::import
