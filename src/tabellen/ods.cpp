// OpenDocument spreadsheets: the tables of content.xml.
#include <algorithm>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include <pugixml.hpp>

#include "tabellen/detail.hpp"

namespace hw::tabellen::detail {
namespace {

// Turns the content.xml of an OpenDocument spreadsheet into a Workbook. read_ods unpacks and
// parses the XML, then sends a Walker through each table; the Walker descends into row groups,
// expands repeated rows and columns, and gets each cell's typed value from cell_value, which
// builds text through Paragraph where no attribute supplies it. One CellBudget is shared by the
// sheets and is charged before repeats are expanded. A fatal failure ends the workbook, while
// another failure replaces just that sheet with an entry naming the cause.
constexpr std::uint64_t kMaxIndex = 0xFFFFFFFFu;

std::uint64_t repeat_count(pugi::xml_node node, const char* attribute) {
  const std::string_view v = node.attribute(attribute).value();
  std::uint64_t n = 0;
  const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // A missing attribute, trailing characters as in "3x", a number too large and "0" all give 1.
  // The result is therefore never 0, which the `span - 1` and `times - 1` below depend on.
  if (ec != std::errc{} || p != v.data() + v.size() || n == 0) return 1;
  return n;
}

// Paragraph text as OpenDocument defines it: runs of blanks, tabs and line breaks
// in the markup are one space, none at the start or end of a paragraph; spaces,
// tabs and line breaks meant as content are elements of their own.
struct Paragraph {
  std::string out;
  bool open_space = false;  // a collapsed space waits to be written

  // A blank is only noted and is written when the next visible character arrives. "  a \n b "
  // becomes "a b": the leading blanks meet an empty `out`, and the trailing one is never flushed.
  void markup_text(std::string_view s) {
    for (const char c : s) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        open_space = true;
        continue;
      }
      flush();
      out += c;
    }
  }
  // Writes a waiting space first, then `s` uncollapsed: "a ", a text:s element and "b" give two
  // spaces between the letters.
  void literal(std::string_view s) {
    flush();
    out += s;
  }
  void flush() {
    if (open_space && !out.empty()) out += ' ';
    open_space = false;
  }
};

// Nested elements share the same Paragraph, so blanks collapse across their borders too: a span
// ending in a blank followed by one starting with a blank gives a single space.
void append_paragraph(Paragraph& p, pugi::xml_node node) {
  for (pugi::xml_node c : node.children()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      p.markup_text(c.value());
      continue;
    }
    if (c.type() != pugi::node_element) continue;
    const std::string_view name = c.name();
    if (name == "text:s") {
      // The cap bounds what one small element can produce here, before the budget has seen the
      // text; a count of 5000 gives 1024 spaces.
      p.literal(std::string(static_cast<std::size_t>(std::min<std::uint64_t>(repeat_count(c, "text:c"), 1024)), ' '));
    } else if (name == "text:tab") {
      p.literal("\t");
    } else if (name == "text:line-break") {
      p.literal("\n");
    } else if (name == "text:note" || name == "office:annotation") {
      // notes and comments are not part of the cell's text
    } else {
      // Other elements, such as text:span, are only wrappers, so their content belongs to the
      // paragraph.
      append_paragraph(p, c);
    }
  }
}

std::string paragraphs(pugi::xml_node cell) {
  std::string out;
  // A flag rather than a test for empty `out`, so that an empty first paragraph still gets its
  // line break: "" and "b" give "\nb".
  bool first = true;
  for (pugi::xml_node node : cell.children()) {
    const std::string_view name = node.name();
    if (name != "text:p" && name != "text:h") continue;
    if (!first) out += '\n';
    first = false;
    Paragraph p;
    append_paragraph(p, node);
    out += p.out;
  }
  return out;
}

Read<Cell> cell_value(pugi::xml_node c) {
  // Tested before the office type, which would otherwise decide and turn the error into an
  // ordinary value.
  if (std::string_view(c.attribute("calcext:value-type").value()) == "error") {
    return Cell::of_error(paragraphs(c));
  }
  const std::string_view type = c.attribute("office:value-type").value();
  if (type == "float" || type == "percentage" || type == "currency") {
    const std::string_view v = c.attribute("office:value").value();
    double d = 0;
    const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
    // The whole attribute must be a number, so "12,5" or an empty value fails. The failure is not
    // fatal and costs only this sheet.
    if (ec != std::errc{} || p != v.data() + v.size()) return broken(cause("ungültige Zahl {}", "bad number {}", v));
    return Cell::of_number(d);
  }
  if (type == "date") return Cell::of_date_text(c.attribute("office:date-value").value());
  if (type == "time") return Cell::of_date_text(c.attribute("office:time-value").value());
  if (type == "boolean") {
    return Cell::of_bool(std::string_view(c.attribute("office:boolean-value").value()) == "true");
  }
  if (type == "string") {
    if (pugi::xml_attribute s = c.attribute("office:string-value")) return Cell::of_text(s.value());
  }
  // Also reached by cells with no type or an unknown one. An untyped cell without paragraphs
  // becomes empty text, which one_row does not store.
  return Cell::of_text(paragraphs(c));
}

struct Walker {
  Sheet& sheet;
  CellBudget& budget;
  const Limits& limits;
  // Zero-based index of the next row, kept across nested row groups; 64 bits wide so that it can
  // be compared with kMaxIndex before it is narrowed.
  std::uint64_t row = 0;

  Read<bool> rows(pugi::xml_node parent) {
    for (pugi::xml_node n : parent.children()) {
      const std::string_view name = n.name();
      if (name == "table:table-row-group" || name == "table:table-header-rows" || name == "table:table-rows") {
        if (auto r = rows(n); !r) return r;
      } else if (name == "table:table-row") {
        if (auto r = one_row(n); !r) return r;
      }
    }
    return true;
  }

  Read<bool> one_row(pugi::xml_node r) {
    const std::uint64_t times = repeat_count(r, "table:number-rows-repeated");
    std::vector<SheetCell> cells;
    std::uint64_t row_text = 0;  // the text of one copy of the row
    std::uint64_t col = 0;
    for (pugi::xml_node c : r.children()) {
      const std::string_view name = c.name();
      // Covered cells lie under a merged one but still take up columns; skipping them would shift
      // the rest of the row to the left.
      if (name != "table:table-cell" && name != "table:covered-table-cell") continue;
      const std::uint64_t span = repeat_count(c, "table:number-columns-repeated");
      auto value = cell_value(c);
      if (!value) return std::unexpected(value.error());
      const bool filled =
          value->kind != CellKind::empty && !(value->kind == CellKind::text && value->text.empty());
      if (filled) {
        // The last column used is `col + span - 1`: column 3 repeated 4 times ends at 6. Unfilled
        // cells skip this check and the budget and only advance `col`, so long empty runs cost
        // nothing.
        if (col + span - 1 > kMaxIndex) return broken(cause("Spalte außerhalb des Blatts", "column beyond the sheet"));
        if (auto over = budget.take(span, value->text.size())) return broken(std::move(*over), true);
        row_text += value->text.size() * span;
        for (std::uint64_t k = 0; k < span; ++k) {
          cells.push_back({0, static_cast<std::uint32_t>(col + k), *value});
        }
      }
      col += span;
    }
    if (!cells.empty()) {
      if (row + times - 1 > kMaxIndex) return broken(cause("Zeile außerhalb des Blatts", "row beyond the sheet"));
      if (times > 1) {
        // The repeated copies, as whole rows: their cells, then their text.
        if (times - 1 > limits.max_cells / cells.size()) return broken(too_many_cells(limits), true);
        if (auto over = budget.take((times - 1) * cells.size())) return broken(std::move(*over), true);
        if (auto over = budget.take(times - 1, row_text)) return broken(std::move(*over), true);
      }
      for (std::uint64_t k = 0; k < times; ++k) {
        for (const auto& sc : cells) {
          sheet.cells.push_back({static_cast<std::uint32_t>(row + k), sc.col, sc.cell});
        }
      }
    }
    // Rows without stored cells advance the counter too, so later rows keep their positions.
    row += times;
    return true;
  }
};

}  // namespace

Read<Workbook> read_ods(ZipPackage& package, const Limits& limits) {
  auto xml = package.read("content.xml");
  // Without content.xml there is no sheet to save, so a plain failure becomes fatal here, as does
  // a parse failure below.
  if (!xml) return broken(xml.error().cause, true);
  auto doc = parse_xml(*xml, "content.xml", true);
  if (!doc) return broken(doc.error().cause, true);
  xml->clear();
  // In pugixml a child of a missing node is again an empty node, so the one check below covers a
  // missing body as well.
  const pugi::xml_node spreadsheet =
      (*doc)->document_element().child("office:body").child("office:spreadsheet");
  if (!spreadsheet) return broken(cause("kein Tabellendokument", "not a spreadsheet document"), true);

  Workbook book;
  CellBudget budget(limits);
  for (pugi::xml_node t : spreadsheet.children("table:table")) {
    Sheet sheet;
    sheet.name = t.attribute("table:name").value();
    Walker walker{sheet, budget, limits};
    if (auto r = walker.rows(t); !r) {
      if (r.error().fatal) return std::unexpected(r.error());
      // Cells read before the failure are dropped, and the sheet keeps its name and the cause.
      // What they took from the budget is not given back.
      book.sheets.push_back(Sheet{sheet.name, {}, false, r.error().cause});
      continue;
    }
    book.sheets.push_back(std::move(sheet));
  }
  return book;
}

}  // namespace hw::tabellen::detail
