// Excel workbooks in their XML form (SpreadsheetML inside a zip package).
#include <charconv>

#include <fmt/format.h>

#include <pugixml.hpp>

#include "tabellen/detail.hpp"

namespace hw::tabellen::detail {
namespace {

pugi::xml_node child(pugi::xml_node node, std::string_view name) {
  for (pugi::xml_node c : node.children()) {
    if (local_name(c.name()) == name) return c;
  }
  return {};
}

// The text of a string item (<si> or <is>): its plain <t> and the <t> of its rich
// runs; phonetic guides (<rPh>) are not part of the text.
std::string item_text(pugi::xml_node item) {
  std::string out;
  for (pugi::xml_node c : item.children()) {
    const auto name = local_name(c.name());
    if (name == "t") {
      out += c.child_value();
    } else if (name == "r") {
      out += child(c, "t").child_value();
    }
  }
  return decode_ooxml_escapes(out);
}

Read<std::vector<std::string>> shared_strings(ZipPackage& package, const std::string& part) {
  std::vector<std::string> out;
  auto xml = package.read(part);
  if (!xml) {
    if (xml.error().fatal) return std::unexpected(xml.error());
    return out;  // a workbook without any text has no table of strings
  }
  auto doc = parse_xml(*xml, part);
  if (!doc) return broken(doc.error().cause, true);
  for (pugi::xml_node si : (*doc)->document_element().children()) {
    if (local_name(si.name()) == "si") out.push_back(item_text(si));
  }
  return out;
}

std::string_view trimmed(const char* s) {
  std::string_view v(s);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '\n' || v.front() == '\r'))
    v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\n' || v.back() == '\r'))
    v.remove_suffix(1);
  return v;
}

Read<Sheet> read_sheet(const pugi::xml_document& doc, std::string name, const std::vector<std::string>& sst,
                       CellBudget& budget, const Limits& limits) {
  Sheet sheet;
  sheet.name = std::move(name);
  const pugi::xml_node data = child(doc.document_element(), "sheetData");
  std::int64_t row = -1;
  for (pugi::xml_node r : data.children()) {
    if (local_name(r.name()) != "row") continue;
    if (const char* rr = r.attribute("r").value(); *rr != '\0') {
      std::uint32_t n = 0;
      const auto v = trimmed(rr);
      const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (ec != std::errc{} || p != v.data() + v.size() || n == 0) return broken("bad row number");
      row = static_cast<std::int64_t>(n) - 1;
    } else {
      ++row;
    }
    std::int64_t col = -1;
    for (pugi::xml_node c : r.children()) {
      if (local_name(c.name()) != "c") continue;
      std::uint32_t cr = 0, cc = 0;
      if (const char* ref = c.attribute("r").value(); *ref != '\0') {
        if (!parse_cell_ref(ref, cr, cc)) return broken(fmt::format("bad cell reference {}", ref));
        col = cc;
        if (cr != row) row = cr;
      } else {
        ++col;
      }
      const std::string_view type = c.attribute("t").value();
      const pugi::xml_node v = child(c, "v");
      Cell cell;
      if (type == "s") {
        std::size_t index = 0;
        const auto t = trimmed(v.child_value());
        const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), index);
        if (ec != std::errc{} || p != t.data() + t.size() || index >= sst.size()) {
          return broken("shared string index out of range");
        }
        cell = Cell::of_text(sst[index]);
      } else if (type == "inlineStr") {
        cell = Cell::of_text(item_text(child(c, "is")));
      } else if (type == "str") {
        cell = Cell::of_text(decode_ooxml_escapes(v.child_value()));
      } else if (type == "b") {
        cell = Cell::of_bool(trimmed(v.child_value()) == "1" || trimmed(v.child_value()) == "true");
      } else if (type == "e") {
        cell = Cell::of_error(std::string(trimmed(v.child_value())));
      } else if (type == "d") {
        cell = Cell::of_date_text(std::string(trimmed(v.child_value())));
      } else {
        const auto t = trimmed(v.child_value());
        if (t.empty()) continue;
        double d = 0;
        const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
        if (ec != std::errc{} || p != t.data() + t.size()) return broken(fmt::format("bad number {}", t));
        cell = Cell::of_number(d);
      }
      if (cell.kind == CellKind::empty || (cell.kind == CellKind::text && cell.text.empty())) continue;
      if (row < 0 || row > 0xFFFFFFFF || col < 0 || col > 0xFFFFFFFF) return broken("cell beyond the sheet");
      if (!budget.take(1)) return broken(too_many_cells(limits), true);
      sheet.cells.push_back({static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(col), std::move(cell)});
    }
  }
  return sheet;
}

}  // namespace

Read<Workbook> read_xlsx(ZipPackage& package, const std::string& workbook_part, const Limits& limits) {
  auto xml = package.read(workbook_part);
  if (!xml) return broken(xml.error().cause, true);
  auto doc = parse_xml(*xml, workbook_part);
  if (!doc) return broken(doc.error().cause, true);
  if (local_name((*doc)->document_element().name()) != "workbook") {
    return broken(workbook_part + " is not a workbook", true);
  }
  const auto rels = relationships(package, workbook_part);

  std::string sst_part;
  for (const auto& rel : rels) {
    if (rel.type.ends_with("/sharedStrings")) sst_part = rel.target;
  }
  if (sst_part.empty()) sst_part = resolve_part(workbook_part, "sharedStrings.xml");
  auto sst = shared_strings(package, sst_part);
  if (!sst) return std::unexpected(sst.error());

  Workbook book;
  CellBudget budget(limits.max_cells);
  const pugi::xml_node sheets = child((*doc)->document_element(), "sheets");
  for (pugi::xml_node s : sheets.children()) {
    if (local_name(s.name()) != "sheet") continue;
    std::string name = s.attribute("name").value();
    std::string rid;
    for (pugi::xml_attribute a : s.attributes()) {
      const std::string_view an = a.name();
      if (an.find(':') != std::string_view::npos && local_name(a.name()) == "id") rid = a.value();
    }
    std::string target;
    for (const auto& rel : rels) {
      if (rel.id == rid) target = rel.target;
    }
    Sheet unreadable{name, {}, false};
    if (target.empty()) {
      book.sheets.push_back(std::move(unreadable));
      continue;
    }
    auto sheet_xml = package.read(target);
    if (!sheet_xml) {
      if (sheet_xml.error().fatal) return std::unexpected(sheet_xml.error());
      book.sheets.push_back(std::move(unreadable));
      continue;
    }
    auto sheet_doc = parse_xml(*sheet_xml, target);
    sheet_xml->clear();
    sheet_xml->shrink_to_fit();
    if (!sheet_doc) {
      book.sheets.push_back(std::move(unreadable));
      continue;
    }
    auto sheet = read_sheet(**sheet_doc, name, *sst, budget, limits);
    if (!sheet) {
      if (sheet.error().fatal) return std::unexpected(sheet.error());
      book.sheets.push_back(std::move(unreadable));
      continue;
    }
    book.sheets.push_back(std::move(*sheet));
  }
  return book;
}

}  // namespace hw::tabellen::detail
