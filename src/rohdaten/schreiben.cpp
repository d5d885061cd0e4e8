#include "rohdaten/schreiben.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>

#include <xlsxwriter.h>

#include "i18n.hpp"
#include "rohdaten/antworttext.hpp"
#include "text/text.hpp"
#include "util/csv.hpp"
#include "util/decimal.hpp"
#include "util/files.hpp"

namespace hw::rohdaten {

namespace {

constexpr std::size_t kMaxCellChars = 32'767;
// What makes a CSV field quoted with ";" as the delimiter.
constexpr std::string_view kQuoted{";\"\r\n", 4};
constexpr double kMaxColumnPixels = 1790;

// Columns whose texts come from participants.
bool participant_column(std::string_view name) {
  if (name == "teilnehmer" || name == "antwort" || name == "antwort_roh" || name == "datei" ||
      name == "antwortgruppe")
    return true;
  return name.starts_with("antwort_") && name != "antwort_zahl";
}

std::string real_text(double v, std::string_view separator) {
  std::string s = number_text(v);
  if (separator != ".") std::replace(s.begin(), s.end(), '.', separator.front());
  return s;
}

AppError xlsx_error(std::string_view cause) {
  return AppError::invalid(std::string(i18n::tr("XLSX konnte nicht geschrieben werden", "Could not write XLSX")) +
                           ": " + std::string(cause));
}

// The widest line of a text in characters.
std::size_t widest_line(std::string_view s) {
  std::size_t best = 0;
  while (true) {
    auto nl = s.find('\n');
    best = std::max(best, text::char_count(s.substr(0, nl)));
    if (nl == std::string_view::npos) return best;
    s.remove_prefix(nl + 1);
  }
}

// About 7 pixels per character of the default font, and room for the cell's margins.
double pixels_for(std::size_t chars, bool bold) {
  return std::min(kMaxColumnPixels, static_cast<double>(chars) * (bold ? 8.0 : 7.0) + 12.0);
}

struct WorkbookCloser {
  void operator()(lxw_workbook* wb) const {
    if (wb) workbook_close(wb);
  }
};

}  // namespace

Result<std::string> write_csv(const ExportTable& table) {
  const std::string separator(i18n::decimal_separator());
  const util::csv::WriteOptions opts{';', "\r\n", {}};
  std::vector<bool> neutralise;
  for (const auto& c : table.columns) neutralise.push_back(participant_column(c));
  std::string out = "\xEF\xBB\xBF";
  out.reserve(table.rows.size() * table.columns.size() * 6);
  std::vector<std::string> fields(table.columns.begin(), table.columns.end());
  util::csv::append_record(out, fields, opts);
  std::string field;
  for (const auto& row : table.rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) out.push_back(';');
      const ExportCell& cell = row[i];
      if (const auto* s = std::get_if<std::string>(&cell)) {
        if (neutralise[i] && util::csv::formula_like(*s))
          util::csv::append_field(out, util::csv::neutralised(*s), opts);
        else if (s->find_first_of(kQuoted) == std::string::npos)
          out += *s;  // the common case, without the writer's general path
        else
          util::csv::append_field(out, *s, opts);
      } else if (const auto* n = std::get_if<std::int64_t>(&cell)) {
        util::append_decimal(out, *n);
      } else if (const auto* d = std::get_if<double>(&cell)) {
        out += real_text(*d, separator);
      }
    }
    out += "\r\n";
  }
  if (!text::valid_utf8(out))
    return fail(AppError::invalid(std::string(i18n::tr("CSV-Kodierung fehlgeschlagen", "CSV encoding failed")) +
                                  ": " + std::string(i18n::tr("kein gültiges UTF-8", "not valid UTF-8"))));
  return out;
}

Result<void> write_text_file(const std::filesystem::path& path, std::string_view bytes) {
  if (auto ec = util::write_file_atomic(path, bytes))
    return fail(AppError::invalid(std::string(i18n::tr("CSV nicht schreibbar", "Cannot write CSV")) + ": " +
                                  ec.message()));
  return {};
}

std::string xlsx_text(std::string_view column, const std::string& s) {
  if (s.size() < 32'768 || text::char_count(s) <= kMaxCellChars) return s;
  if (column == "skizze_svg") return "(Skizze zu groß für XLSX — siehe CSV)";
  return text::truncate_chars(s, kMaxCellChars);
}

Result<void> write_xlsx(const std::vector<ExportTable>& tables, const std::filesystem::path& path) {
  const std::filesystem::path temp = util::temp_path_for(path);
  const std::string temp_name = temp.string();
  auto written = [&]() -> Result<void> {
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    // The rows wait in temporary files beside the target, not in a /tmp that may be
    // held in memory.
    std::string tmpdir = path.parent_path().empty() ? std::string(".") : path.parent_path().string();
    options.tmpdir = tmpdir.data();
    std::unique_ptr<lxw_workbook, WorkbookCloser> wb(workbook_new_opt(temp_name.c_str(), &options));
    if (!wb) return fail(xlsx_error(i18n::tr("Arbeitsmappe nicht anlegbar", "cannot create the workbook")));
    lxw_format* bold = workbook_add_format(wb.get());
    format_set_bold(bold);
    format_set_bg_color(bold, 0xDDEBF7);
    for (const auto& t : tables) {
      lxw_worksheet* ws = workbook_add_worksheet(wb.get(), t.name.c_str());
      if (!ws) return fail(xlsx_error("sheet " + t.name));
      std::vector<double> widths(t.columns.size(), 0);
      auto check = [&](lxw_error e) -> Result<void> {
        if (e != LXW_NO_ERROR) return fail(xlsx_error(lxw_strerror(e)));
        return {};
      };
      for (std::size_t c = 0; c < t.columns.size(); ++c) {
        HW_CHECK(check(worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), t.columns[c].c_str(), bold)));
        widths[c] = pixels_for(text::char_count(t.columns[c]), true);
      }
      lxw_row_t r = 1;
      std::string buf;
      for (const auto& row : t.rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
          const auto col = static_cast<lxw_col_t>(c);
          const ExportCell& cell = row[c];
          std::size_t chars = 0;
          if (const auto* s = std::get_if<std::string>(&cell)) {
            if (s->empty()) continue;
            buf = text::valid_utf8(*s) ? xlsx_text(t.columns[c], *s) : xlsx_text(t.columns[c], text::make_valid(*s));
            HW_CHECK(check(worksheet_write_string(ws, r, col, buf.c_str(), nullptr)));
            if (widths[c] < kMaxColumnPixels) chars = widest_line(buf);
          } else if (const auto* n = std::get_if<std::int64_t>(&cell)) {
            HW_CHECK(check(worksheet_write_number(ws, r, col, static_cast<double>(*n), nullptr)));
            chars = util::decimal(*n).size();
          } else if (const auto* d = std::get_if<double>(&cell)) {
            HW_CHECK(check(worksheet_write_number(ws, r, col, *d, nullptr)));
            chars = std::min<std::size_t>(number_text(*d).size(), 16);
          }
          if (chars) widths[c] = std::max(widths[c], pixels_for(chars, false));
        }
        ++r;
      }
      worksheet_freeze_panes(ws, 1, 0);
      for (std::size_t c = 0; c < widths.size(); ++c)
        HW_CHECK(check(worksheet_set_column_pixels(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                                                   static_cast<std::uint32_t>(widths[c]), nullptr)));
    }
    lxw_error e = workbook_close(wb.release());
    if (e != LXW_NO_ERROR) return fail(xlsx_error(lxw_strerror(e)));
    return {};
  }();
  if (!written) {
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    return written;
  }
  if (auto ec = util::commit_temp_file(temp, path)) return fail(xlsx_error(ec.message()));
  return {};
}

}  // namespace hw::rohdaten
