// Excel workbooks in their binary form: the same zip package as the XML form, with
// the workbook, the shared strings and the sheets as streams of binary records.
// Only the records that carry sheet names, texts and cell values are read.
#include <cstring>

#include <fmt/format.h>

#include "tabellen/detail.hpp"
#include "text/text.hpp"

namespace hw::tabellen::detail {
namespace {

// Record types.
constexpr std::uint32_t kRowHdr = 0, kCellBlank = 1, kCellRk = 2, kCellError = 3, kCellBool = 4,
                        kCellReal = 5, kCellSt = 6, kCellIsst = 7, kFmlaString = 8, kFmlaNum = 9,
                        kFmlaBool = 10, kFmlaError = 11, kSstItem = 19, kCellRString = 62,
                        kBundleSh = 156;

// data points into the stream and owns nothing, so the bytes of the part must outlive the record.
struct Record {
  std::uint32_t type = 0;
  std::string_view data;
};

// Walks the records of a stream: a type of one or two bytes and a size of up to
// four bytes, seven bits each, the high bit marking that another byte follows.
class Records {
 public:
  explicit Records(std::string_view s) : s_(s) {}

  // True with the next record, false at the end; a truncated record is an error.
  Read<bool> next(Record& out) {
    // The stream may end between two records only; an end inside a type, a size or the data is
    // reported as truncated.
    if (pos_ >= s_.size()) return false;
    std::uint32_t type = 0;
    for (int i = 0; i < 2; ++i) {
      if (pos_ >= s_.size()) return broken(cause("abgeschnittener Eintrag", "truncated record"));
      const auto b = static_cast<unsigned char>(s_[pos_++]);
      // The low seven bits come first. The bytes 0x9C 0x01 give 0x1C + (1 << 7) = 156, a sheet
      // entry of the workbook.
      type |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) break;
    }
    std::uint32_t size = 0;
    // Four bytes of seven bits limit a size to 268435455; after the fourth the loop ends whatever
    // its high bit says.
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= s_.size()) return broken(cause("abgeschnittener Eintrag", "truncated record"));
      const auto b = static_cast<unsigned char>(s_[pos_++]);
      size |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) break;
    }
    // Compares with what is left instead of adding to pos_, so a huge size cannot overflow the
    // sum.
    if (size > s_.size() - pos_) return broken(cause("abgeschnittener Eintrag", "truncated record"));
    out.type = type;
    out.data = s_.substr(pos_, size);
    // Moves past the data even if the caller has no use for this type, which is how unknown
    // records are skipped.
    pos_ += size;
    return true;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

// Puts the little-endian value together byte by byte, so neither alignment nor the byte order of
// the machine matters. v stays untouched if fewer than four bytes are left at this position.
bool u32_at(std::string_view d, std::size_t at, std::uint32_t& v) {
  if (d.size() < at + 4) return false;
  v = static_cast<std::uint32_t>(static_cast<unsigned char>(d[at])) |
      static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 1])) << 8 |
      static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 2])) << 16 |
      static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 3])) << 24;
  return true;
}

bool f64_at(std::string_view d, std::size_t at, double& v) {
  if (d.size() < at + 8) return false;
  std::uint64_t bits = 0;
  // Runs from the last byte to the first because the most significant one is stored last.
  for (int i = 7; i >= 0; --i) bits = bits << 8 | static_cast<unsigned char>(d[at + static_cast<std::size_t>(i)]);
  std::memcpy(&v, &bits, sizeof v);
  return true;
}

// A wide string: a count of UTF-16 code units, then the units (little-endian).
// Sets `end` behind it. An unpaired surrogate becomes U+FFFD.
bool wide_at(std::string_view d, std::size_t at, std::string& out, std::size_t* end = nullptr) {
  std::uint32_t n = 0;
  if (!u32_at(d, at, n)) return false;
  at += 4;
  // Halves the remaining bytes rather than doubling n, which could overflow in 32 bits. The
  // subtraction cannot wrap, since u32_at has just found four bytes before the new position.
  if (n > (d.size() - at) / 2) return false;
  out.clear();
  auto unit = [&](std::size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(d[at + 2 * i]) |
                                 static_cast<unsigned char>(d[at + 2 * i + 1]) << 8);
  };
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      // Joins the two halves of a pair: 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600. The extra step of i below skips the second half.
      const char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      text::append_utf8(out, c);
      ++i;
    } else {
      text::append_utf8(out, u);  // a lone surrogate turns into U+FFFD there
    }
  }
  if (end != nullptr) *end = at + 2 * static_cast<std::size_t>(n);
  return true;
}

std::string error_code(unsigned char e) {
  switch (e) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    case 0x2B: return "#GETTING_DATA";
    // An unknown code keeps its number in the text: 0x30 becomes "#ERR48".
    default: return fmt::format("#ERR{}", static_cast<unsigned>(e));
  }
}

// Unpacks a number squeezed into 32 bits. Bit 1 marks a signed integer in the upper 30 bits, bit 0
// a value to be divided by 100: 49383 is 12345 * 4 + 3 and stands for 123.45.
double rk_value(std::uint32_t rk) {
  double v;
  if (rk & 2) {
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    // Without the integer flag the upper 30 bits are the top of a double whose other bits are
    // zero: 0x3FF00000 gives 1.0, and 0x3FF00001 gives 0.01. The mask keeps the two flags out of
    // the value.
    const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&v, &bits, sizeof v);
  }
  return (rk & 1) ? v / 100 : v;
}

// Cells refer to a string by its position in this list, so each string item must add exactly one
// entry, an empty text included.
Read<std::vector<std::string>> shared_strings(ZipPackage& package, const std::string& part) {
  std::vector<std::string> out;
  auto bytes = package.read(part);
  if (!bytes) {
    if (bytes.error().fatal) return std::unexpected(bytes.error());
    // A package without this part may simply have no shared strings. If cells do refer to one,
    // their index is out of range and read_sheet reports them.
    return out;
  }
  Records records(*bytes);
  Record rec;
  for (;;) {
    auto more = records.next(rec);
    if (!more) return broken(part + ": " + more.error().cause, true);
    if (!*more) break;
    if (rec.type != kSstItem) continue;
    std::string s;
    // The text starts after one leading byte; whatever follows the text in the record is ignored.
    if (!wide_at(rec.data, 1, s)) return broken(cause("{}: ungültiger Texteintrag", "{}: bad string item", part), true);
    out.push_back(std::move(s));
  }
  return out;
}

// Errors in the records are left non-fatal, so read_xlsb can list this sheet as unreadable and go
// on; an exhausted budget is fatal and ends the workbook.
Read<Sheet> read_sheet(std::string_view bytes, std::string name, const std::vector<std::string>& sst,
                       CellBudget& budget) {
  Sheet sheet;
  sheet.name = std::move(name);
  Records records(bytes);
  Record rec;
  // Cell records give just their column. The row comes from the last row header seen, so the order
  // of the records matters.
  std::uint32_t row = 0;
  for (;;) {
    auto more = records.next(rec);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    const std::string_view d = rec.data;
    if (rec.type == kRowHdr) {
      if (!u32_at(d, 0, row)) return broken(cause("ungültiger Zeilenkopf", "bad row header"));
      continue;
    }
    // The cell types read here are the numbers 1 to 11 and, apart from them, 62. Row headers have
    // type 0 and were dealt with above.
    if (rec.type > kFmlaError && rec.type != kCellRString) continue;
    if (rec.type == kCellBlank) continue;
    std::uint32_t col = 0;
    // Every cell starts with eight bytes, the column in the first four. The value follows at
    // offset 8, which is why the cases below read from there.
    if (!u32_at(d, 0, col) || d.size() < 8) return broken(cause("ungültiger Zelleintrag", "bad cell record"));
    Cell cell;
    bool ok = true;
    switch (rec.type) {
      case kCellRk: {
        std::uint32_t rk = 0;
        ok = u32_at(d, 8, rk);
        cell = Cell::of_number(rk_value(rk));
        break;
      }
      case kCellReal:
      // A formula cell stores its last result where a plain cell has its value, so both share a
      // case. The formula behind it is not read.
      case kFmlaNum: {
        double v = 0;
        ok = f64_at(d, 8, v);
        cell = Cell::of_number(v);
        break;
      }
      case kCellError:
      case kFmlaError:
        ok = d.size() > 8;
        if (ok) cell = Cell::of_error(error_code(static_cast<unsigned char>(d[8])));
        break;
      case kCellBool:
      case kFmlaBool:
        ok = d.size() > 8;
        if (ok) cell = Cell::of_bool(d[8] != 0);
        break;
      case kCellSt:
      case kFmlaString: {
        std::string s;
        ok = wide_at(d, 8, s);
        cell = Cell::of_text(std::move(s));
        break;
      }
      case kCellRString: {
        std::string s;
        // One more byte stands before the text here, as in the shared string items, so it begins
        // at 9 and not at 8.
        ok = wide_at(d, 9, s);
        cell = Cell::of_text(std::move(s));
        break;
      }
      case kCellIsst: {
        std::uint32_t index = 0;
        // The index is compared with the list before it is used; a reference beyond the end makes
        // the cell invalid.
        ok = u32_at(d, 8, index) && index < sst.size();
        if (ok) cell = Cell::of_text(sst[index]);
        break;
      }
      default:
        continue;
    }
    // Values built from a failed read are discarded here, before anything is stored. The row and
    // column in the message lead to the damaged cell.
    if (!ok) return broken(cause("Zelle {}: ungültiger Zelleintrag", "cell {}: bad cell record", cell_name(row, col)));
    if (cell.kind == CellKind::text && cell.text.empty()) continue;
    if (auto over = budget.take(1, cell.text.size())) return broken(std::move(*over), true);
    sheet.cells.push_back({row, col, std::move(cell)});
  }
  return sheet;
}

}  // namespace

static std::string bad_sheet_record(std::string_view part) {
  return cause("{}: ungültiger Blatteintrag", "{}: bad sheet record", part);
}

// Reads the shared strings first, then the list of sheets, then each sheet in the order of that
// list. Damage to the workbook part or the strings is fatal, as no sheet could be relied on
// without them.
Read<Workbook> read_xlsb(ZipPackage& package, const std::string& workbook_part, const Limits& limits) {
  auto bytes = package.read(workbook_part);
  if (!bytes) return broken(bytes.error().cause, true);
  const auto rels = relationships(package, workbook_part);
  std::string sst_part;
  for (const auto& rel : rels) {
    // Compares just the end of the type, so the namespace address in front of it may vary.
    if (rel.type.ends_with("/sharedStrings")) sst_part = rel.target;
  }
  // Falls back to the customary name beside the workbook part if no relationship names the
  // strings.
  if (sst_part.empty()) sst_part = resolve_part(workbook_part, "sharedStrings.bin");
  auto sst = shared_strings(package, sst_part);
  if (!sst) return std::unexpected(sst.error());

  struct Entry {
    std::string name, rid;
  };
  std::vector<Entry> entries;
  Records records(*bytes);
  Record rec;
  for (;;) {
    auto more = records.next(rec);
    if (!more) return broken(workbook_part + ": " + more.error().cause, true);
    if (!*more) break;
    if (rec.type != kBundleSh) continue;
    // hsState and iTabID, then the relationship id (a nullable wide string) and the name.
    Entry e;
    std::size_t end = 8;
    std::uint32_t n = 0;
    if (!u32_at(rec.data, 8, n)) return broken(bad_sheet_record(workbook_part), true);
    // This count marks a null string: no units follow, so the name starts right behind it at 12.
    // wide_at would take the count for a length and refuse the record.
    if (n == 0xFFFFFFFFu) {
      end = 12;
    } else if (!wide_at(rec.data, 8, e.rid, &end)) {
      return broken(bad_sheet_record(workbook_part), true);
    }
    if (!wide_at(rec.data, end, e.name)) return broken(bad_sheet_record(workbook_part), true);
    entries.push_back(std::move(e));
  }

  Workbook book;
  CellBudget budget(limits);
  for (auto& e : entries) {
    std::string target;
    for (const auto& rel : rels) {
      if (rel.id == e.rid) target = rel.target;
    }
    // Prepared in advance for the three ways a sheet can fail below. The name is copied, not
    // moved, because read_sheet still needs it.
    Sheet unreadable{e.name, {}, false, {}};
    // A sheet whose relationship id is missing or unknown still appears in the list, marked
    // unreadable and without a cause.
    if (target.empty()) {
      book.sheets.push_back(std::move(unreadable));
      continue;
    }
    auto sheet_bytes = package.read(target);
    if (!sheet_bytes) {
      // A fatal package error ends the whole workbook; any other is noted as the problem of this
      // sheet alone.
      if (sheet_bytes.error().fatal) return std::unexpected(sheet_bytes.error());
      unreadable.problem = sheet_bytes.error().cause;
      book.sheets.push_back(std::move(unreadable));
      continue;
    }
    auto sheet = read_sheet(*sheet_bytes, e.name, *sst, budget);
    if (!sheet) {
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
