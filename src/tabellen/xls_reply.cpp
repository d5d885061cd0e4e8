// The reading program's reply, written there and read back here:
//   {"sheets": [{"name": T, "readable": b, "problem": T, "cells": [[row, col, kind, T, bits], ...]}, ...]}
//   {"error": T, "fatal": b}
// where T is a JSON string, or {"b64": "..."} for bytes that are not UTF-8; kind is
// the CellKind's number, and bits the number's IEEE bit pattern (or the truth value).
#include <bit>
#include <cstring>

#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "tabellen/detail.hpp"
#include "text/text.hpp"
#include "util/base64.hpp"

namespace hw::tabellen::detail {
namespace {

// A type of its own rather than a plain std::string, so that the Kind specialisation below can
// accept both written forms of a text.
struct WireText {
  std::string s;
};

struct Base64Text {
  std::string b64;
};

// Refuses unknown keys and any form but an object, so {"b64": ...} is the one alternative to a
// plain string.
const json::Record<Base64Text>& json_record(json::tag<Base64Text>) {
  static const json::Record<Base64Text> r{"Base64Text", {json::field("b64", &Base64Text::b64, json::required)},
                                          json::Unknown::refuse, json::Form::object_only};
  return r;
}

// JSON strings have to be valid Unicode, yet a damaged workbook can yield arbitrary bytes. Those
// travel as base64 and arrive unchanged; ordinary text stays readable in the reply.
nlohmann::json wire_text(const std::string& s) {
  if (text::valid_utf8(s)) return s;
  return nlohmann::json{{"b64", util::base64_encode(s)}};
}

// Row and column stand beside the value because empty cells are not sent. bits serves both numbers
// and truth values, and kind decides how it is read.
struct WireCell {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  std::uint8_t kind = 0;
  WireText text;
  std::uint64_t bits = 0;
};

struct WireSheet {
  WireText name;
  bool readable = true;
  WireText problem;
  std::vector<WireCell> cells;
};

// Holds either form of the reply: sheets after a success, error and fatal after a failure. A
// present error marks the second form.
struct WireReply {
  std::vector<WireSheet> sheets;
  std::optional<WireText> error;
  bool fatal = false;
};

}  // namespace
}  // namespace hw::tabellen::detail

namespace hw::json {
// Has to stand before the records below, which have fields of type WireText: a specialisation must
// be declared before its first use. That is why the namespace is closed and opened again around
// it.
template <>
struct Kind<tabellen::detail::WireText> {
  static bool read(Reader& r, tabellen::detail::WireText& v) {
    // The next character decides the form: a brace starts the base64 object, anything else is left
    // to read_string, which also reports a wrong type.
    if (r.peek() != '{') return r.read_string(v.s);
    tabellen::detail::Base64Text t;
    if (!Kind<tabellen::detail::Base64Text>::read(r, t)) return false;
    auto bytes = util::base64_decode(t.b64);
    if (!bytes) return r.fail_data("invalid base64 text");
    v.s.assign(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return true;
  }
};
}  // namespace hw::json

namespace hw::tabellen::detail {
namespace {

// The order of these fields is the order of the array that xls_reply writes for a cell. Change
// both together, or values land in the wrong field.
const json::Record<WireCell>& json_record(json::tag<WireCell>) {
  static const json::Record<WireCell> r{"WireCell",
                                        {json::field("row", &WireCell::row, json::required),
                                         json::field("col", &WireCell::col, json::required),
                                         json::field("kind", &WireCell::kind, json::required),
                                         json::field("text", &WireCell::text, json::required),
                                         json::field("bits", &WireCell::bits, json::required)}};
  return r;
}

const json::Record<WireSheet>& json_record(json::tag<WireSheet>) {
  static const json::Record<WireSheet> r{"WireSheet",
                                         {json::field("name", &WireSheet::name, json::required),
                                          json::field("readable", &WireSheet::readable, json::required),
                                          json::field("problem", &WireSheet::problem, json::required),
                                          json::field("cells", &WireSheet::cells, json::required)},
                                         json::Unknown::refuse, json::Form::object_only};
  return r;
}

// No field is required, since an error reply has no sheets and a successful one has neither error
// nor fatal.
const json::Record<WireReply>& json_record(json::tag<WireReply>) {
  static const json::Record<WireReply> r{"WireReply",
                                         {json::field("sheets", &WireReply::sheets),
                                          json::field("error", &WireReply::error),
                                          json::field("fatal", &WireReply::fatal)},
                                         json::Unknown::refuse, json::Form::object_only};
  return r;
}

std::optional<Cell> cell_of(WireCell&& w) {
  // Checked before the cast, so a number beyond the last accepted kind is refused instead of
  // becoming an enumerator that does not exist.
  if (w.kind > static_cast<std::uint8_t>(CellKind::date_text)) return std::nullopt;
  Cell c;
  c.kind = static_cast<CellKind>(w.kind);
  switch (c.kind) {
    // The bit pattern restores the double exactly, without rounding through decimal text and with
    // room for values JSON cannot write, such as infinity. 0x3FF0000000000000 becomes 1.0.
    case CellKind::number: c.number = std::bit_cast<double>(w.bits); break;
    case CellKind::boolean: c.flag = w.bits != 0; break;
    default: c.text = std::move(w.text.s); break;
  }
  return c;
}

}  // namespace

std::string xls_reply(const Read<Workbook>& book) {
  // fatal travels along, so the parent sees the same kind of failure that read_xls reported.
  if (!book) return json::dump(nlohmann::json{{"error", wire_text(book.error().cause)}, {"fatal", book.error().fatal}});
  auto sheets = nlohmann::json::array();
  for (const auto& sheet : book->sheets) {
    auto cells = nlohmann::json::array();
    for (const auto& sc : sheet.cells) {
      const Cell& c = sc.cell;
      // Kinds that carry text send 0, because the reader requires the field in every cell.
      const std::uint64_t bits = c.kind == CellKind::number    ? std::bit_cast<std::uint64_t>(c.number)
                                 : c.kind == CellKind::boolean ? std::uint64_t{c.flag}
                                                               : 0;
      cells.push_back(
          nlohmann::json::array({sc.row, sc.col, static_cast<int>(c.kind), wire_text(c.text), bits}));
    }
    sheets.push_back({{"name", wire_text(sheet.name)},
                      {"readable", sheet.readable},
                      {"problem", wire_text(sheet.problem)},
                      {"cells", std::move(cells)}});
  }
  return json::dump(nlohmann::json{{"sheets", std::move(sheets)}});
}

// Applies the limits a second time on the parent's side instead of relying on the child to have
// kept them.
Read<Workbook> read_xls_reply(std::string_view reply, const Limits& limits) {
  auto wire = json::read<WireReply>(reply);
  // Not marked fatal, in contrast to a reported error or an exceeded limit. read_xls_apart
  // recognises an unreadable reply by this difference, so a new failure here must choose its flag
  // with care.
  if (!wire) return broken(wire.error().text());
  if (wire->error) return broken(std::move(wire->error->s), wire->fatal);
  Workbook book;
  CellBudget budget(limits);
  for (auto& ws : wire->sheets) {
    Sheet sheet;
    sheet.name = std::move(ws.name.s);
    sheet.readable = ws.readable;
    sheet.problem = std::move(ws.problem.s);
    // Comes before reserve, so that an oversized list is refused without allocating a second one
    // of the same length.
    if (ws.cells.size() > limits.max_cells) return broken(too_many_cells(limits), true);
    sheet.cells.reserve(ws.cells.size());
    for (auto& wc : ws.cells) {
      // Taken out before the wire cell is handed over to cell_of, which moves its text away.
      const auto row = wc.row, col = wc.col;
      auto cell = cell_of(std::move(wc));
      if (!cell) return broken(cause("eine Zelle unbekannter Art", "a cell of unknown kind"));
      if (auto over = budget.take(1, cell->text.size())) return broken(std::move(*over), true);
      sheet.cells.push_back({row, col, std::move(*cell)});
    }
    book.sheets.push_back(std::move(sheet));
  }
  return book;
}

}  // namespace hw::tabellen::detail
