// Inside the table file reader: the capped zip access and the format readers.
// Not for use outside src/tabellen.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "i18n.hpp"
#include "tabellen/tabellen.hpp"
#include "util/xml.hpp"

namespace pugi {
class xml_node;
class xml_document;
}  // namespace pugi

namespace hw::tabellen::detail {

// Why a read failed. A fatal failure ends the whole workbook (limits, a broken
// package); any other failure of one sheet only passes that sheet over.
struct ReadError {
  std::string cause;
  bool fatal = false;
};
template <class T>
using Read = std::expected<T, ReadError>;

// A cause in the interface language: the German or the English pattern, `{}` filled in.
template <class... A>
std::string cause(std::string_view de, std::string_view en, const A&... args) {
  return fmt::format(fmt::runtime(i18n::tr(de, en)), args...);
}

inline std::unexpected<ReadError> broken(std::string cause, bool fatal = false) {
  return std::unexpected(ReadError{std::move(cause), fatal});
}

// Counts the cells with a value, and the text they hold, against the workbook's limits.
// One shared string may stand in every cell, so what a read produces is capped, not
// only the package it comes from.
class CellBudget {
 public:
  explicit CellBudget(const Limits& limits)
      : limits_(limits), cells_(limits.max_cells), text_(limits.max_text_bytes) {}
  // Takes `n` cells of `text_bytes` bytes of text each. When that would pass a limit,
  // nothing is taken and the answer is the cause (a fatal one for the workbook).
  std::optional<std::string> take(std::uint64_t n, std::uint64_t text_bytes = 0);

 private:
  const Limits& limits_;
  std::uint64_t cells_;
  std::uint64_t text_;
};

std::string too_many_cells(const Limits& limits);
std::string too_much_text(const Limits& limits);

// The A1 name of a 0-based cell position ("B7").
std::string cell_name(std::uint32_t row, std::uint32_t col);

// A zip package read from memory (the bytes must outlive it). Entries are found
// regardless of ASCII case, as OOXML part names are; every read is checked
// against the size limits before and while unpacking.
class ZipPackage {
 public:
  static Read<ZipPackage> open(std::span<const unsigned char> bytes, const Limits& limits);
  ZipPackage(ZipPackage&&) noexcept;
  ZipPackage& operator=(ZipPackage&&) noexcept;
  ~ZipPackage();

  bool has(std::string_view name) const;
  // The unpacked entry; a missing entry is a plain failure, a limit a fatal one.
  Read<std::string> read(std::string_view name);
  // The entry unpacked piece by piece, for entries too large to hold at once; the
  // same checks as read() (its size is counted against the package at once). The
  // package must outlive the source.
  Read<util::xml::Source> stream(std::string_view name);

 private:
  struct Impl;
  explicit ZipPackage(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// An OOXML relationship.
struct Relationship {
  std::string id;
  std::string type;
  std::string target;  // resolved to a part name inside the package
};

// The relationships of `part` (from its "_rels/<name>.rels"); none when missing.
std::vector<Relationship> relationships(ZipPackage& package, std::string_view part);

// `target` resolved against the folder of `source_part`.
std::string resolve_part(std::string_view source_part, std::string_view target);

// The name after the namespace prefix ("x:row" gives "row").
std::string_view local_name(const char* name);

// Parses XML text; failure names `part`. White space that is all of an element's
// text is always kept ("<t> </t>"); `mixed_space` keeps it between elements too,
// where it is content (OpenDocument paragraphs).
Read<std::unique_ptr<pugi::xml_document>> parse_xml(const std::string& xml, std::string_view part,
                                                    bool mixed_space = false);

// Zero-based column of a cell reference such as "AB12"; the row follows.
bool parse_cell_ref(std::string_view ref, std::uint32_t& row, std::uint32_t& col);

// OOXML text with its "_xHHHH_" escapes decoded.
std::string decode_ooxml_escapes(std::string_view s);

Read<Workbook> read_xlsx(ZipPackage& package, const std::string& workbook_part, const Limits& limits);
Read<Workbook> read_xlsb(ZipPackage& package, const std::string& workbook_part, const Limits& limits);
Read<Workbook> read_ods(ZipPackage& package, const Limits& limits);
// Reads a legacy workbook with FreeXL in this process; only the reading program
// (and fuzzing by hand) call it.
Read<Workbook> read_xls(std::span<const unsigned char> bytes, const Limits& limits);
// Reads a legacy workbook in the reading program: a crash, a hang (past
// `max_xls_time`) or a missing program is a fatal failure of this file.
Read<Workbook> read_xls_apart(std::span<const unsigned char> bytes, const Limits& limits);

// The reading program's reply: what read_xls gave, as JSON. Texts that are not
// UTF-8 travel as {"b64": ...}, numbers as their bit patterns, so that the cells
// come back exactly as read.
std::string xls_reply(const Read<Workbook>& book);
// The reply read back. A reply that says the file failed gives that failure; one
// that cannot be read, or holds more cells than `limits` allow, a plain one.
Read<Workbook> read_xls_reply(std::string_view reply, const Limits& limits);

}  // namespace hw::tabellen::detail
