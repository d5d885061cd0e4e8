// Excel workbooks in their XML form (SpreadsheetML inside a zip package).
#include <charconv>
#include <initializer_list>
#include <optional>

#include <fmt/format.h>

#include <pugixml.hpp>

#include "tabellen/detail.hpp"

namespace hw::tabellen::detail {
namespace {

// Matches on the local name, so a document that writes its elements with a namespace prefix is
// read the same way. Without a match the result is a null node, which has no children, so a caller
// can loop over it unchecked.
pugi::xml_node child(pugi::xml_node node, std::string_view name) {
  for (pugi::xml_node c : node.children()) {
    if (local_name(c.name()) == name) return c;
  }
  return {};
}

std::string_view trimmed(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '\n' || v.front() == '\r'))
    v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\n' || v.back() == '\r'))
    v.remove_suffix(1);
  return v;
}

// The local names of the open elements, as the tokenizer walks a part.
struct Path {
  // The root is at index 0 and the innermost open element is last. This holds only while each
  // start event pushes once and each end event pops once.
  std::vector<std::string> names;
  void push(std::string_view n) { names.emplace_back(n); }
  void pop() { names.pop_back(); }
  // True when the open elements from `depth` (0 is the root) are `tail`.
  bool at(std::size_t depth, std::initializer_list<std::string_view> tail) const {
    // The exact length makes this match the innermost element itself. With worksheet, sheetData,
    // row and c open, at(1, {"sheetData", "row", "c"}) needs 1 + 3 = 4 names and matches; inside
    // the <v> of that cell there are 5 and it does not. Names above `depth` are not compared.
    if (names.size() != depth + tail.size()) return false;
    std::size_t i = depth;
    for (auto t : tail) {
      if (names[i++] != t) return false;
    }
    return true;
  }
  // True when the open elements from the root's child on begin with `prefix`.
  bool under(std::initializer_list<std::string_view> prefix) const {
    if (names.size() < 1 + prefix.size()) return false;
    std::size_t i = 1;
    for (auto t : prefix) {
      if (names[i++] != t) return false;
    }
    return true;
  }
};

std::string xml_cause(std::string_view part, const util::xml::XmlError& e) {
  return cause("{}: XML-Fehler an Stelle {}: {}", "{}: XML error at offset {}: {}", part, e.offset, e.what);
}

// The text of string items (<si> in the table, <is> in a cell), from `depth`: their
// plain <t> and the <t> of their rich runs; phonetic guides (<rPh>) are not part of
// the text.
bool item_text_at(const Path& path, std::size_t depth) {
  // For sst/si/r/t and depth 2 there are 2 + 2 names, so the second form matches. In si/rPh/t the
  // name at `depth` is "rPh", which fits neither form.
  return path.at(depth, {"t"}) || path.at(depth, {"r", "t"});
}

// The table is read as it unpacks; it may hold no more strings than the workbook may
// hold cells, so its size follows the limits and not the part.
Read<std::vector<std::string>> shared_strings(ZipPackage& package, const std::string& part, const Limits& limits) {
  std::vector<std::string> out;
  auto source = package.stream(part);
  if (!source) {
    if (source.error().fatal) return std::unexpected(source.error());
    return out;  // a workbook without any text has no table of strings
  }
  util::xml::Reader xml(std::move(*source));
  Path path;
  for (;;) {
    auto ev = xml.next();
    if (!ev) return broken(xml_cause(part, ev.error()), true);
    switch (*ev) {
      case util::xml::Event::done:
        // Decoding waits until the strings are complete. Their text is appended piece by piece,
        // and an escape such as _x000D_ spread over two pieces would not be recognised in either.
        for (auto& s : out) s = decode_ooxml_escapes(s);
        return out;
      case util::xml::Event::start:
        path.push(xml.local_name());
        // The slot is added when <si> opens, so an item without text still takes up its index.
        // Cells refer to strings by position, and a skipped item would shift all later ones.
        if (path.at(1, {"si"})) {
          if (out.size() >= limits.max_cells) return broken(too_many_cells(limits), true);
          out.emplace_back();
        }
        break;
      case util::xml::Event::end:
        path.pop();
        break;
      case util::xml::Event::text:
        if (!out.empty() && path.names.size() >= 2 && path.names[1] == "si" && item_text_at(path, 2)) {
          out.back() += xml.text();
        }
        break;
    }
  }
}

std::optional<std::uint32_t> whole_number(std::string_view v) {
  // The number must fill the whole trimmed text and fit 32 bits: "12" passes, while "", "-1",
  // "12a" and "4294967296" give nullopt.
  v = trimmed(v);
  std::uint32_t n = 0;
  const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc{} || p != v.data() + v.size()) return std::nullopt;
  return n;
}

// One <c> as it is read.
struct PendingCell {
  // Both are zero-based. They are wider than the 32 bits of a stored cell, so a position counted
  // past that range can still be detected before it is narrowed.
  std::int64_t row = 0, col = 0;
  std::string type;
  std::string value;   // of <v>
  std::string inline_text;  // of <is>
};

// Why a cell cannot be read, naming it.
std::unexpected<ReadError> bad_cell(const PendingCell& c, std::string_view what) {
  // The range test comes before the casts, which would otherwise wrap and name a different cell.
  const std::string where = c.row >= 0 && c.row <= 0xFFFFFFFF && c.col >= 0 && c.col <= 0xFFFFFFFF
                                ? cell_name(static_cast<std::uint32_t>(c.row), static_cast<std::uint32_t>(c.col))
                                : std::string("?");
  return broken(cause("Zelle {}: {}", "cell {}: {}", where, what));
}

Read<std::optional<Cell>> cell_of(const PendingCell& c, const std::vector<std::string>& sst) {
  const std::string_view type = c.type;
  const auto v = trimmed(c.value);
  if (type == "s") {
    const auto index = whole_number(v);
    // Indexes are zero-based: with 3 strings the last valid one is 2, and "3" is refused.
    if (!index || *index >= sst.size()) return bad_cell(c, i18n::tr("Verweis auf einen Eintrag außerhalb der Tabelle gemeinsamer Texte",
                                                                 "shared string index out of range"));
    return Cell::of_text(sst[*index]);
  }
  if (type == "inlineStr") return Cell::of_text(decode_ooxml_escapes(c.inline_text));
  // Takes the raw value and not the trimmed `v`, since blanks at the ends belong to the text.
  if (type == "str") return Cell::of_text(decode_ooxml_escapes(c.value));
  if (type == "b") return Cell::of_bool(v == "1" || v == "true");
  if (type == "e") return Cell::of_error(std::string(v));
  if (type == "d") return Cell::of_date_text(std::string(v));
  // From here on the value is read as a number, whether the type is absent or not one of those
  // above. A cell without a value, for instance one that only carries a format, yields no cell and
  // no error.
  if (v.empty()) return std::nullopt;
  double d = 0;
  const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
  // A rest after the number or a value out of range for a double is an error for the sheet. The
  // message quotes at most 40 bytes of it.
  if (ec != std::errc{} || p != v.data() + v.size()) return bad_cell(c, cause("ungültige Zahl {}", "bad number {}", v.substr(0, 40)));
  return Cell::of_number(d);
}

// Reads the worksheet row by row as it unpacks: what it keeps is the cells with a
// value, so memory follows the cell limit and not the size of the part.
Read<Sheet> read_sheet(util::xml::Source source, const std::string& part, std::string name,
                       const std::vector<std::string>& sst, CellBudget& budget) {
  Sheet sheet;
  sheet.name = std::move(name);
  util::xml::Reader xml(std::move(source));
  Path path;
  // Starting at -1 lets the first row or cell without an "r" attribute become index 0 by the
  // increment below.
  std::int64_t row = -1;
  std::int64_t col = -1;
  PendingCell cell;
  for (;;) {
    auto ev = xml.next();
    if (!ev) return broken(xml_cause(part, ev.error()));
    if (*ev == util::xml::Event::done) return sheet;
    if (*ev == util::xml::Event::text) {
      if (path.at(1, {"sheetData", "row", "c", "v"})) cell.value += xml.text();
      else if (path.under({"sheetData", "row", "c", "is"}) && item_text_at(path, 5)) cell.inline_text += xml.text();
      continue;
    }
    if (*ev == util::xml::Event::end) {
      // Has to be tested before the pop, while the path still includes the element that is
      // closing.
      const bool cell_end = path.at(1, {"sheetData", "row", "c"});
      path.pop();
      if (!cell_end) continue;
      auto value = cell_of(cell, sst);
      if (!value) return std::unexpected(value.error());
      // Cells without content are dropped before the range check and the budget, so they neither
      // cause an error nor count against the limits.
      if (!*value || (*value)->kind == CellKind::empty || ((*value)->kind == CellKind::text && (*value)->text.empty())) {
        continue;
      }
      if (cell.row < 0 || cell.row > 0xFFFFFFFF || cell.col < 0 || cell.col > 0xFFFFFFFF) {
        return bad_cell(cell, i18n::tr("außerhalb des Blatts", "beyond the sheet"));
      }
      // The budget is shared by all sheets of the workbook. Running over it is fatal and ends the
      // whole read, not just this sheet. The charge comes before the move below, which takes the
      // text away.
      if (auto over = budget.take(1, (*value)->text.size())) return broken(std::move(*over), true);
      sheet.cells.push_back({static_cast<std::uint32_t>(cell.row), static_cast<std::uint32_t>(cell.col),
                             std::move(**value)});
      continue;
    }
    path.push(xml.local_name());
    if (path.at(1, {"sheetData", "row"})) {
      if (auto r = xml.attribute("r"); r && !trimmed(*r).empty()) {
        const auto n = whole_number(*r);
        // Row numbers in the file start at 1, so 0 has no index. The message names the row
        // expected next: after row 5 `row` is 4, and 4 + 2 gives 6.
        if (!n || *n == 0) return broken(cause("Zeile {}: ungültige Zeilennummer", "row {}: bad row number", row + 2));
        row = static_cast<std::int64_t>(*n) - 1;
      } else {
        ++row;
      }
      // Each row counts its columns afresh; cells without a reference would otherwise continue
      // from the row before.
      col = -1;
    } else if (path.at(1, {"sheetData", "row", "c"})) {
      if (auto ref = xml.attribute("r"); ref && !ref->empty()) {
        std::uint32_t cr = 0, cc = 0;
        if (!parse_cell_ref(*ref, cr, cc)) {
          return broken(cause("ungültiger Zellbezug {}", "bad cell reference {}", ref->substr(0, 40)));
        }
        // A reference sets the row as well as the column, and counting goes on from there: after
        // C5, a cell without a reference is D5 and a row without a number is row 6.
        col = cc;
        row = cr;
      } else {
        ++col;
      }
      // A new object for each cell also clears the collected texts, so nothing of the previous
      // cell is added to this one.
      cell = PendingCell{row, col, std::string(xml.attribute("t").value_or("")), {}, {}};
    }
  }
}

}  // namespace

Read<Workbook> read_xlsx(ZipPackage& package, const std::string& workbook_part, const Limits& limits) {
  auto xml = package.read(workbook_part);
  // Failures up to the root check are passed on as fatal, since without the workbook part there is
  // no list of sheets to report on.
  if (!xml) return broken(xml.error().cause, true);
  auto doc = parse_xml(*xml, workbook_part);
  if (!doc) return broken(doc.error().cause, true);
  if (local_name((*doc)->document_element().name()) != "workbook") {
    return broken(cause("{} ist keine Arbeitsmappe", "{} is not a workbook", workbook_part), true);
  }
  const auto rels = relationships(package, workbook_part);

  std::string sst_part;
  for (const auto& rel : rels) {
    // Comparing only the end of the type accepts the relationship under either of the namespaces
    // OOXML uses. If several match, the last one wins.
    if (rel.type.ends_with("/sharedStrings")) sst_part = rel.target;
  }
  // Without a relationship the usual name next to the workbook part is tried. If that part cannot
  // be opened and the error is not fatal, the table is empty and only cells that refer to it fail.
  if (sst_part.empty()) sst_part = resolve_part(workbook_part, "sharedStrings.xml");
  auto sst = shared_strings(package, sst_part, limits);
  if (!sst) return std::unexpected(sst.error());

  Workbook book;
  CellBudget budget(limits);
  const pugi::xml_node sheets = child((*doc)->document_element(), "sheets");
  for (pugi::xml_node s : sheets.children()) {
    if (local_name(s.name()) != "sheet") continue;
    std::string name = s.attribute("name").value();
    std::string rid;
    for (pugi::xml_attribute a : s.attributes()) {
      const std::string_view an = a.name();
      // The relationship id is found under whatever prefix the document binds; an "id" without a
      // prefix is ignored.
      if (an.find(':') != std::string_view::npos && local_name(a.name()) == "id") rid = a.value();
    }
    std::string target;
    for (const auto& rel : rels) {
      if (rel.id == rid) target = rel.target;
    }
    // Stands in for a sheet that cannot be read, so the result keeps one entry per <sheet>
    // element, in workbook order.
    Sheet unreadable{name, {}, false, {}};
    if (target.empty()) {
      book.sheets.push_back(std::move(unreadable));
      continue;
    }
    auto source = package.stream(target);
    if (!source) {
      if (source.error().fatal) return std::unexpected(source.error());
      unreadable.problem = source.error().cause;
      book.sheets.push_back(std::move(unreadable));
      continue;
    }
    auto sheet = read_sheet(std::move(*source), target, name, *sst, budget);
    if (!sheet) {
      // A fatal error gives up the workbook. Any other costs only this sheet: its cells read so
      // far are discarded, the cause is kept in `problem`, and what it took from the budget stays
      // spent.
      if (sheet.error().fatal) return std::unexpected(sheet.error());
      unreadable.problem = sheet.error().cause;
      book.sheets.push_back(std::move(unreadable));
      continue;
    }
    book.sheets.push_back(std::move(*sheet));
  }
  return book;
}

}  // namespace hw::tabellen::detail
