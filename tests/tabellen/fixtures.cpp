/*
 * Builds small sample workbooks in four formats for the table reader's tests. The xlsx comes from
 * libxlsxwriter, the ods is XML written by hand, and the xlsb and xls are put together record by
 * record from little-endian helpers. zip() packs the ods and xlsb parts, while compound_file()
 * wraps the xls stream. Each workbook has an empty sheet "Leer" before the filled "Liste", whose
 * first rows hold the same names, amounts, dates and flags; the ods, xlsb and xls add cells of
 * their own after or among them.
 */
#include "fixtures.hpp"

#include <unistd.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace fixtures {

// Binary mode keeps the bytes as they are. The one check after the write also catches a failed
// open, since a stream that did not open takes no write.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Packs name and content pairs, in the given order, into an archive held in memory and returns its
// bytes.
std::string zip(const std::vector<std::pair<std::string, std::string>>& entries, bool deflate) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open_from_source");
  // zip_close gives up the archive's hold on the source; this extra reference keeps the buffer
  // alive so that the finished bytes can be read back. The zip_source_free at the end matches it.
  zip_source_keep(target);
  for (const auto& [name, data] : entries) {
    // The last argument 0 leaves the data with the caller. libzip reads it only in zip_close, so
    // `entries` must stay unchanged until then.
    zip_source_t* src = zip_source_buffer(archive, data.data(), data.size(), 0);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip_file_add");
    // OpenDocument wants the "mimetype" entry uncompressed, so it is stored even when `deflate` is
    // set. It must also be the first entry, which is up to the caller.
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                             deflate && name != "mimetype" ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    // A constant time stamp instead of the current time, so that the bytes do not change from run
    // to run.
    zip_file_set_dostime(archive, static_cast<zip_uint64_t>(index), 0, 0x5021, 0);
  }
  // Only here is the archive written into `target`; the handle is gone afterwards.
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close");
  zip_source_open(target);
  // The end position gives the size; the second seek goes back to the start, or the read would
  // find nothing.
  zip_source_seek(target, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(target);
  zip_source_seek(target, 0, SEEK_SET);
  std::string out(static_cast<std::size_t>(size), '\0');
  zip_source_read(target, out.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(target);
  zip_source_free(target);
  zip_error_fini(&error);
  return out;
}

// ---------------------------------------------------------------- xlsx

void write_xlsx(const std::filesystem::path& path) {
  lxw_workbook* wb = workbook_new(path.c_str());
  // Gets no cells, so a reader looking for the list has to pass over this sheet.
  workbook_add_worksheet(wb, "Leer");
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Liste");
  lxw_format* date = workbook_add_format(wb);
  format_set_num_format(date, "yyyy-mm-dd");
  // The list starts at B2: the used range, not A1, is what gets written.
  worksheet_write_string(ws, 1, 1, "Name, Vorname", nullptr);
  worksheet_write_string(ws, 1, 2, "Betrag", nullptr);
  worksheet_write_string(ws, 1, 3, "Datum", nullptr);
  worksheet_write_string(ws, 1, 4, "Aktiv", nullptr);
  worksheet_write_string(ws, 2, 1, "Müller, Hans", nullptr);
  worksheet_write_number(ws, 2, 2, 12345.0, nullptr);
  // Stored as a day number, 45292; only the cell format given with it tells a reader that it is a
  // date.
  lxw_datetime day = {2024, 1, 1, 0, 0, 0};
  worksheet_write_datetime(ws, 2, 3, &day, date);
  worksheet_write_boolean(ws, 2, 4, 1, nullptr);
  // The quotes and the line break force a CSV writer to quote this field and double its quotes.
  // The date column of this row stays unset, a gap between filled cells.
  worksheet_write_string(ws, 3, 1, "say \"hi\"\nbye", nullptr);
  worksheet_write_number(ws, 3, 2, 2.5, nullptr);
  worksheet_write_boolean(ws, 3, 4, 0, nullptr);
  worksheet_write_number(ws, 4, 2, -0.1, nullptr);
  // The file is written here, and the workbook with its sheets and formats is freed.
  if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("workbook_close");
}

// ---------------------------------------------------------------- ods

std::string ods_bytes() {
  // The repeat counts fill the whole grid: in "Liste" 1 + 1 + 1 + 1 + 2 + 1048570 rows make
  // 1048576, at 1024 columns. A reader that expanded each repeat would build about a billion empty
  // cells, so counts must still add up after a row is added. Typed cells carry a value beside a
  // differing German display text (12345 and "12.345"), which shows which one was read. The
  // doubled row tests real repeats, white space, nested spans, a note that is not cell text, and
  // an error cell whose stored value is 0.
  const std::string content = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0" office:version="1.3">
<office:body><office:spreadsheet>
<table:table table:name="Leer"><table:table-column table:number-columns-repeated="1024"/>
<table:table-row table:number-rows-repeated="1048576"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>
</table:table>
<table:table table:name="Liste">
<table:table-header-rows><table:table-row>
<table:table-cell office:value-type="string"><text:p>Name, Vorname</text:p></table:table-cell>
<table:table-cell office:value-type="string"><text:p>Betrag</text:p></table:table-cell>
<table:table-cell office:value-type="string"><text:p>Datum</text:p></table:table-cell>
<table:table-cell office:value-type="string"><text:p>Aktiv</text:p></table:table-cell>
</table:table-row></table:table-header-rows>
<table:table-row>
<table:table-cell office:value-type="string"><text:p>Müller, Hans</text:p></table:table-cell>
<table:table-cell office:value-type="float" office:value="12345"><text:p>12.345</text:p></table:table-cell>
<table:table-cell office:value-type="date" office:date-value="2024-01-01"><text:p>01.01.24</text:p></table:table-cell>
<table:table-cell office:value-type="boolean" office:boolean-value="true"><text:p>WAHR</text:p></table:table-cell>
</table:table-row>
<table:table-row>
<table:table-cell office:value-type="string"><text:p>say "hi"</text:p><text:p>bye</text:p></table:table-cell>
<table:table-cell office:value-type="float" office:value="2.5"><text:p>2,5</text:p></table:table-cell>
<table:table-cell/>
<table:table-cell office:value-type="boolean" office:boolean-value="false"><text:p>FALSCH</text:p></table:table-cell>
</table:table-row>
<table:table-row>
<table:table-cell/>
<table:table-cell office:value-type="float" office:value="-0.1"><text:p>-0,1</text:p></table:table-cell>
<table:table-cell table:number-columns-repeated="1022"/>
</table:table-row>
<table:table-row table:number-rows-repeated="2">
<table:table-cell office:value-type="string"><text:p>
  Anna <text:s text:c="2"/>Berg <text:span>  am
  Rhein</text:span> <text:span>(Ost)</text:span></text:p><office:annotation><text:p>note</text:p></office:annotation></table:table-cell>
<table:table-cell table:number-columns-repeated="2" office:value-type="percentage" office:value="0.5"><text:p>50%</text:p></table:table-cell>
<table:table-cell table:formula="of:=1/0" office:value-type="float" office:value="0" calcext:value-type="error"><text:p>#DIV/0!</text:p></table:table-cell>
</table:table-row>
<table:table-row table:number-rows-repeated="1048570"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>
</table:table>
</office:spreadsheet></office:body></office:document-content>
)";
  // "mimetype" comes first, as OpenDocument packages require.
  return zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}});
}

// ---------------------------------------------------------------- xlsb

namespace {

// Low byte first, whatever the machine's own order: 0x0600 becomes 00 06.
void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Takes the bit pattern of the double through memcpy, which avoids an aliasing cast, and writes it
// low byte first.
void put_f64(std::string& out, double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

// The lead byte gives the length of each sequence and its first bits; every further byte adds six.
// "ü" is C3 BC: 0x03 shifted by six, or 0x3C, gives 0xFC. The input must be complete, valid UTF-8,
// since nothing is checked here.
std::u16string utf16(const std::string& utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    char32_t c;
    int len;
    if (b < 0x80) { c = b; len = 1; }
    else if (b < 0xE0) { c = b & 0x1F; len = 2; }
    else if (b < 0xF0) { c = b & 0x0F; len = 3; }
    else { c = b & 0x07; len = 4; }
    for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3F);
    i += static_cast<std::size_t>(len);
    // Beyond 16 bits a character becomes a surrogate pair. For U+1F600 the rest is 0xF600: its
    // upper ten bits 0x3D give D83D, its lower ten 0x200 give DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// The count is in UTF-16 units, not in characters or bytes: "Zoë 😀" counts 6, as the emoji takes
// two.
void put_wide(std::string& out, const std::string& utf8) {
  const auto units = utf16(utf8);
  put_u32(out, static_cast<std::uint32_t>(units.size()));
  for (char16_t u : units) put_u16(out, u);
}

// Type and size are written in groups of seven bits, lowest first, with the high bit set while
// more follow: type 131 becomes 83 01. The loops test at the end so that a zero, such as the type
// of a row or the size of empty data, still yields one byte.
void record(std::string& out, std::uint32_t type, const std::string& data) {
  do {
    const auto b = static_cast<unsigned char>(type & 0x7F);
    type >>= 7;
    out.push_back(static_cast<char>(type ? (b | 0x80) : b));
  } while (type);
  auto size = static_cast<std::uint32_t>(data.size());
  do {
    const auto b = static_cast<unsigned char>(size & 0x7F);
    size >>= 7;
    out.push_back(static_cast<char>(size ? (b | 0x80) : b));
  } while (size);
  out += data;
}

// Holds the column but no row: a cell belongs to the row record written last before it.
std::string cell_head(std::uint32_t col) {
  std::string d;
  put_u32(d, col);
  put_u32(d, 0);  // style
  return d;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> xlsb_entries() {
  const std::string rels = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.bin"/></Relationships>)";
  // The ids tie the workbook to its parts: rId1 leads to sheet1.bin, the empty sheet, and rId2 to
  // sheet2.bin with the list.
  const std::string wb_rels = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.bin"/>
<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet2.bin"/>
<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.bin"/>
</Relationships>)";

  std::string workbook;
  record(workbook, 131, "");  // begin book
  const char* names[] = {"Leer", "Liste"};
  for (std::uint32_t i = 0; i < 2; ++i) {
    std::string d;
    put_u32(d, 0);      // visible
    put_u32(d, i + 1);  // tab id
    // Must match an Id in `wb_rels`, or the sheet's name leads to no part.
    put_wide(d, "rId" + std::to_string(i + 1));
    put_wide(d, names[i]);
    record(workbook, 156, d);
  }
  record(workbook, 132, "");  // end book

  std::string sst;
  // Cells name these texts by position, 0 to 3 for the header and 4 for the first name, so a new
  // text belongs at the end.
  for (const char* s : {"Name, Vorname", "Betrag", "Datum", "Aktiv", "Müller, Hans"}) {
    std::string d(1, '\0');
    put_wide(d, s);
    record(sst, 19, d);
  }

  std::string empty;
  record(empty, 145, "");
  record(empty, 146, "");

  std::string sheet;
  record(sheet, 145, "");
  // Must come before the cells of its row, which carry no row number themselves.
  auto row = [&](std::uint32_t r) {
    std::string d;
    put_u32(d, r);
    d.append(13, '\0');
    record(sheet, 0, d);
  };
  auto isst = [&](std::uint32_t col, std::uint32_t index) {
    std::string d = cell_head(col);
    put_u32(d, index);
    record(sheet, 7, d);
  };
  auto real = [&](std::uint32_t col, double v) {
    std::string d = cell_head(col);
    put_f64(d, v);
    record(sheet, 5, d);
  };
  auto boolean = [&](std::uint32_t col, bool b) {
    std::string d = cell_head(col);
    d.push_back(b ? 1 : 0);
    record(sheet, 4, d);
  };
  row(0);
  // The header: column c shows shared text c.
  for (std::uint32_t c = 0; c < 4; ++c) isst(c, c);
  row(1);
  isst(0, 4);
  real(1, 12345.0);
  {
    std::string d = cell_head(2);  // the date as a whole RK number
    // The number sits above two flag bits, of which 2 marks an integer: 45292 * 4 + 2 = 181170.
    // The style is 0, so nothing marks this cell as a date and it reads as a plain number.
    put_u32(d, (45292u << 2) | 2u);
    record(sheet, 2, d);
  }
  boolean(3, true);
  row(2);
  {
    std::string d = cell_head(0);  // an inline text cell
    put_wide(d, "say \"hi\"\nbye");
    record(sheet, 6, d);
  }
  real(1, 2.5);
  {
    // A record without a value, so a reader meets a cell here that must still count as empty.
    std::string d = cell_head(2);  // blank but formatted
    record(sheet, 1, d);
  }
  boolean(3, false);
  row(3);
  {
    std::string d = cell_head(1);  // -0.1 as RK: an integer scaled by 1/100... -10 / 100
    // Both flags are set, integer and divide by 100: -10 shifted by two is -40, or FFFFFFD8, and
    // with the flags FFFFFFDB.
    put_u32(d, static_cast<std::uint32_t>(-10 << 2) | 3u);
    record(sheet, 2, d);
  }
  row(4);
  {
    std::string d = cell_head(0);
    // Covers a two-byte letter and a character that needs a surrogate pair.
    put_wide(d, "Zoë 😀");
    record(sheet, 6, d);
  }
  {
    std::string d = cell_head(1);
    d.push_back(0x07);
    record(sheet, 3, d);
  }
  record(sheet, 146, "");

  return {{"_rels/.rels", rels},
          {"xl/workbook.bin", workbook},
          {"xl/_rels/workbook.bin.rels", wb_rels},
          {"xl/sharedStrings.bin", sst},
          {"xl/worksheets/sheet1.bin", empty},
          {"xl/worksheets/sheet2.bin", sheet}};
}

std::string xlsb_bytes() { return zip(xlsb_entries()); }

// ---------------------------------------------------------------- xls

namespace {

// The size is cut to 16 bits and long data is not split over several records, so `data` has to
// stay well below 65536 bytes.
void biff(std::string& out, std::uint16_t type, const std::string& data) {
  put_u16(out, type);
  put_u16(out, static_cast<std::uint16_t>(data.size()));
  out += data;
}

// `kind` is 0x0005 for the workbook globals and 0x0010 for a sheet; these 16 bytes open either
// part.
std::string bof(std::uint16_t kind) {
  std::string d;
  put_u16(d, 0x0600);  // BIFF8
  put_u16(d, kind);
  put_u16(d, 0x0DBB);
  put_u16(d, 0x07CC);
  put_u32(d, 0);
  put_u32(d, 0x06);
  return d;
}

// Cells refer to these records by their position in the globals, and `format` is what turns a
// number into a date.
std::string xf(std::uint16_t format) {
  std::string d;
  put_u16(d, 0);  // font
  put_u16(d, format);
  put_u16(d, 0x0001);  // cell XF, locked
  d.append(14, '\0');
  return d;
}

// Unlike an xlsb cell, this one names its own row, so cells may be written in any order.
std::string cell(std::uint16_t r, std::uint16_t c, std::uint16_t xf_index) {
  std::string d;
  put_u16(d, r);
  put_u16(d, c);
  put_u16(d, xf_index);
  return d;
}

// A unicode string of the BIFF8 string table: UTF-16 throughout.
void put_xl_string(std::string& out, const std::string& utf8, bool short_count) {
  const auto units = utf16(utf8);
  // Sheet names take a one-byte count, which limits them to 255 units; the texts of the string
  // table take two bytes.
  if (short_count) out.push_back(static_cast<char>(units.size()));
  else put_u16(out, static_cast<std::uint16_t>(units.size()));
  // Says that 16-bit units follow.
  out.push_back(1);
  for (char16_t u : units) put_u16(out, u);
}

}  // namespace

// A compound file (version 3, 512-byte sectors) holding one stream "Workbook":
// sector 0 is the allocation table, sector 1 the directory, then the stream.
std::string compound_file(const std::string& stream) {
  constexpr std::uint32_t kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFatSector = 0xFFFFFFFD;
  // Rounds up to whole sectors: 512 bytes need 1, 513 need 2.
  const std::uint32_t n = static_cast<std::uint32_t>((stream.size() + 511) / 512);
  // One table sector holds 512 / 4 = 128 entries. Two go to the table itself and the directory,
  // which leaves 126 sectors, or 64512 bytes, for the stream.
  if (n + 2 > 128) throw std::runtime_error("stream too large for one FAT sector");

  std::string out;
  // The header has to come to exactly 512 bytes, 76 for the fields and 4 * 109 for the list of
  // table sectors, because sector s starts at byte (s + 1) * 512.
  out += "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  out.append(16, '\0');
  put_u16(out, 0x003E);
  put_u16(out, 0x0003);
  put_u16(out, 0xFFFE);
  put_u16(out, 9);  // 512-byte sectors
  put_u16(out, 6);  // 64-byte mini sectors
  out.append(6, '\0');
  put_u32(out, 0);      // directory sectors (v3: 0)
  put_u32(out, 1);      // FAT sectors
  put_u32(out, 1);      // first directory sector
  put_u32(out, 0);      // transaction
  // A shorter stream would be looked up in the mini stream, which this file does not have, so
  // `stream` needs at least 4096 bytes. xls_stream pads for this.
  put_u32(out, 4096);   // mini stream cutoff
  put_u32(out, kEnd);   // mini FAT
  put_u32(out, 0);
  put_u32(out, kEnd);   // DIFAT
  put_u32(out, 0);
  put_u32(out, 0);      // DIFAT[0]: the FAT is sector 0
  for (int i = 1; i < 109; ++i) put_u32(out, kFree);

  std::string fat;
  put_u32(fat, kFatSector);
  put_u32(fat, kEnd);
  // Stream sector i lies at 2 + i and points to the next one. Three sectors make the chain 2, 3,
  // 4, end.
  for (std::uint32_t i = 0; i < n; ++i) put_u32(fat, i + 1 < n ? 2 + i + 1 : kEnd);
  while (fat.size() < 512) put_u32(fat, kFree);
  out += fat;

  // Builds one directory entry of exactly 128 bytes. Names must be plain ASCII of at most 31
  // characters, as the field holds 32 units with the closing zero.
  auto entry = [](const std::string& name, std::uint8_t type, std::uint32_t child, std::uint32_t start,
                  std::uint32_t size) {
    std::string e;
    for (char c : name) put_u16(e, static_cast<std::uint16_t>(c));
    e.append(64 - e.size(), '\0');
    // The length in bytes, closing zero included: 18 for "Workbook".
    put_u16(e, static_cast<std::uint16_t>((name.size() + 1) * 2));
    e.push_back(static_cast<char>(type));
    e.push_back(1);  // black
    put_u32(e, 0xFFFFFFFF);
    put_u32(e, 0xFFFFFFFF);
    put_u32(e, child);
    e.append(16 + 4 + 16, '\0');
    put_u32(e, start);
    put_u32(e, size);
    put_u32(e, 0);
    return e;
  };
  std::string dir;
  // Child 1 is the index of the "Workbook" entry below. The root has no data of its own.
  dir += entry("Root Entry", 5, 1, kEnd, 0);
  // Starts at sector 2 and gives the true size, so that the zeros filling the last sector are not
  // read as content.
  dir += entry("Workbook", 2, 0xFFFFFFFF, 2, static_cast<std::uint32_t>(stream.size()));
  // Two entries take 256 of the 512 bytes; two unused ones fill the rest.
  while (dir.size() < 512) {
    std::string e(64, '\0');
    put_u16(e, 0);
    e.push_back(0);
    e.push_back(0);
    put_u32(e, 0xFFFFFFFF);
    put_u32(e, 0xFFFFFFFF);
    put_u32(e, 0xFFFFFFFF);
    e.append(128 - e.size(), '\0');
    dir += e;
  }
  out += dir;
  out += stream;
  out.append(static_cast<std::size_t>(n) * 512 - stream.size(), '\0');
  return out;
}

// `system1904` changes only the flag in the globals. The day numbers in the cells stay the same,
// so a reader must heed the flag to get the right dates.
std::string xls_stream(bool system1904) {
  // Labels name these texts by index, so their order matters.
  const std::vector<std::string> strings = {"Name, Vorname", "Betrag", "Datum", "Aktiv", "Müller, Hans",
                                            "say \"hi\"\nbye"};

  // Sheets first, so that their offsets are known when the globals are written.
  std::string empty_sheet;
  biff(empty_sheet, 0x0809, bof(0x0010));
  biff(empty_sheet, 0x0200, std::string(14, '\0'));
  biff(empty_sheet, 0x000A, "");

  std::string sheet;
  biff(sheet, 0x0809, bof(0x0010));
  {
    std::string d;
    // Rows 0 to 4 and columns 0 to 3, with the ends given as one past the last; keep them in step
    // with the cells below.
    put_u32(d, 0);
    put_u32(d, 5);
    put_u16(d, 0);
    put_u16(d, 4);
    put_u16(d, 0);
    biff(sheet, 0x0200, d);
  }
  auto label = [&](std::uint16_t r, std::uint16_t c, std::uint32_t index) {
    std::string d = cell(r, c, 0);
    put_u32(d, index);
    biff(sheet, 0x00FD, d);
  };
  auto number = [&](std::uint16_t r, std::uint16_t c, std::uint16_t xf_index, double v) {
    std::string d = cell(r, c, xf_index);
    put_f64(d, v);
    biff(sheet, 0x0203, d);
  };
  auto boolerr = [&](std::uint16_t r, std::uint16_t c, std::uint8_t value, bool is_error) {
    std::string d = cell(r, c, 0);
    d.push_back(static_cast<char>(value));
    d.push_back(is_error ? 1 : 0);
    biff(sheet, 0x0205, d);
  };
  for (std::uint16_t c = 0; c < 4; ++c) label(0, c, c);
  // These cells come out of row order, so a reader has to place them by their coordinates and not
  // by their sequence.
  boolerr(1, 3, 1, false);
  boolerr(2, 3, 0, false);
  number(4, 2, 1, 61.0);  // 1900-03-01, after it
  label(1, 0, 4);
  number(1, 1, 0, 12345.0);
  number(1, 2, 1, 45292.0);  // formatted as a date
  label(2, 0, 5);
  number(2, 1, 0, 2.5);
  // The half is noon: 2024-01-01 12:00.
  number(2, 2, 2, 45292.5);  // formatted as date and time
  number(3, 1, 0, -0.1);
  // Excel counts a 29 February 1900 as day 60. Counting from 1899-12-30 is therefore right for 61
  // but gives 27 February for 59, so days before 60 need one more.
  number(3, 2, 1, 59.0);     // 1900-02-28, before the phantom leap day
  biff(sheet, 0x000A, "");

  // Takes the sheets' positions in the stream. They are written as fixed four-byte numbers, so the
  // size of the result does not depend on them.
  auto globals = [&](std::uint32_t first_offset, std::uint32_t second_offset) {
    std::string g;
    biff(g, 0x0809, bof(0x0005));
    {
      std::string d;
      put_u16(d, 1200);
      biff(g, 0x0042, d);
    }
    {
      std::string d;
      put_u16(d, system1904 ? 1 : 0);
      biff(g, 0x0022, d);
    }
    // The order sets the index that cells use, here 0 to 2.
    biff(g, 0x00E0, xf(0));   // 0: general
    biff(g, 0x00E0, xf(14));  // 1: date
    biff(g, 0x00E0, xf(22));  // 2: date and time
    const char* names[] = {"Leer", "Liste"};
    const std::uint32_t offsets[] = {first_offset, second_offset};
    for (int i = 0; i < 2; ++i) {
      std::string d;
      put_u32(d, offsets[i]);
      d.push_back(0);
      d.push_back(0);
      put_xl_string(d, names[i], true);
      biff(g, 0x0085, d);
    }
    {
      std::string d;
      // First the uses in cells, then the distinct texts. Both are 6, as each text is used by one
      // label.
      put_u32(d, static_cast<std::uint32_t>(strings.size()));
      put_u32(d, static_cast<std::uint32_t>(strings.size()));
      for (const auto& s : strings) put_xl_string(d, s, false);
      biff(g, 0x00FC, d);
    }
    // Padding, so that the stream is too large for the compound file's small-stream area.
    biff(g, 0x00E2, std::string(4200, '\0'));
    biff(g, 0x000A, "");
    return g;
  };
  // A first pass with zero offsets only measures the globals. The second can then give the real
  // ones: the empty sheet follows directly, and the list comes after it.
  const std::uint32_t globals_size = static_cast<std::uint32_t>(globals(0, 0).size());
  std::string stream = globals(globals_size, globals_size + static_cast<std::uint32_t>(empty_sheet.size()));
  stream += empty_sheet;
  stream += sheet;
  return stream;
}

std::string xls_bytes(bool system1904) { return compound_file(xls_stream(system1904)); }

}  // namespace fixtures
