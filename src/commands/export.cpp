// The results export (the raw tables as an XLSX workbook or a CSV file) and the
// writing of a list the page prepared as CSV text.
#include "commands/export.hpp"

#include <sqlite3.h>

#include "commands/async.hpp"
#include "commands/table.hpp"
#include "i18n.hpp"
#include "rohdaten/lesen.hpp"
#include "rohdaten/optionen.hpp"
#include "rohdaten/rohdaten.hpp"
#include "rohdaten/schreiben.hpp"
#include "rt/blocking.hpp"
#include "shell/install_id.hpp"
#include "store/core/settings.hpp"
#include "store/core/store.hpp"
#include "text/text.hpp"
#include "util/csv.hpp"

namespace hw::commands {

struct ExportRawResult {
  std::string path;
  std::int64_t answers = 0;
};

template <>
struct EnumNames<rohdaten::Rundung> {
  static constexpr std::string_view name = "Rundung";
  static const std::vector<std::string_view>& names() {
    static const std::vector<std::string_view> n{"keine", "stunde", "tag"};
    return n;
  }
};

}  // namespace hw::commands

namespace hw::json {
HW_JSON_RECORD(commands::ExportRawResult, "ExportRawResult", put("path", &T::path), put("answers", &T::answers));
}  // namespace hw::json

namespace hw::commands {

namespace {

// ".xlsx" in any letter case after the last dot of the file name, a name that starts
// with its only dot having no extension.
bool is_xlsx(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  if (ext.size() != 4) return false;
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == "xlsx";
}

}  // namespace

Result<std::int64_t> export_raw_file(store::Store& store, const rohdaten::Scope& scope, bool anonymize,
                                     const rohdaten::ExportIdentity& identity, std::optional<bool> mindestgroesse,
                                     std::optional<rohdaten::Rundung> rundung, const std::string& path) {
  // The answers go into the file as they are read: memory holds one session's answers,
  // not the export's.
  auto write = [&](store::Connection& c) -> Result<std::int64_t> {
    rohdaten::ExportOptions options;
    options.apply_minimum = mindestgroesse.value_or(false);
    if (options.apply_minimum) options.minimum = store::read_min_group_size(c);
    options.rundung = rundung.value_or(rohdaten::Rundung::keine);
    std::int64_t answers = 0;
    if (is_xlsx(path)) {
      HW_TRY(file, rohdaten::XlsxFile::create(path));
      rohdaten::AnswerStream stream{
          [&](const std::vector<std::string>& columns, std::size_t) { return file.sheet("Antworten", columns); },
          [&](rohdaten::ExportRow& row) {
            ++answers;
            return file.row(row);
          }};
      HW_TRY(tables, rohdaten::export_tables_streamed(c, scope, anonymize, identity, options, stream));
      for (std::size_t i = 1; i < tables.size(); ++i) {
        HW_CHECK(file.sheet(tables[i].name, tables[i].columns));
        for (const auto& row : tables[i].rows) HW_CHECK(file.row(row));
      }
      HW_CHECK(file.commit());
      return answers;
    }
    std::optional<rohdaten::CsvFile> file;
    rohdaten::AnswerStream stream{[&](const std::vector<std::string>& columns, std::size_t) -> Result<void> {
                                    HW_TRY(f, rohdaten::CsvFile::create(path, columns));
                                    file.emplace(std::move(f));
                                    return {};
                                  },
                                  [&](rohdaten::ExportRow& row) {
                                    ++answers;
                                    return file->row(row);
                                  }};
    HW_CHECK(rohdaten::export_tables_streamed(c, scope, anonymize, identity, options, stream));
    HW_CHECK(file->commit());
    return answers;
  };
  // The tables are read on a read-only connection of their own, in one read transaction
  // (one state of the file), so that the store's lock is not held for the seconds a large
  // export takes; a database without a file is read under the lock.
  HW_TRY(file, store.with_lock([](store::Connection& c) -> Result<std::string> {
    const char* name = sqlite3_db_filename(c.get(), "main");
    return std::string(name != nullptr ? name : "");
  }));
  if (file.empty()) return store.with_lock(write);
  HW_TRY(reader, store::open_read_only(file));
  HW_CHECK(reader.exec("BEGIN"));
  auto n = write(reader);
  (void)reader.exec("COMMIT");
  return n;
}

Result<std::string> export_list_csv(const std::string& path, const std::string& csv) {
  HW_CHECK(rohdaten::write_text_file(path, util::csv::neutralise_formulas(csv, ';')));
  return text::make_valid(path);
}

void add_export_commands(Table& t) {
  // Off the serial executor: a large export takes many seconds, and the synchronous
  // commands behind it (the page's statistics, the trash) would wait for all of them.
  t.add(async("export_raw", {"app", "store", "scope", "anonymize", "anonymizeUser", "path", "mindestgroesse", "rundung"},
              [](App& app, store::Store& s, rohdaten::Scope scope, bool anonymize, bool anonymize_user,
                 std::string path, std::optional<bool> mindestgroesse,
                 std::optional<rohdaten::Rundung> rundung) -> Task<Result<ExportRawResult>> {
                // The application knows no user name of its own; the column stays empty.
                (void)anonymize_user;
                auto job = [&]() -> Result<ExportRawResult> {
                  HW_TRY(id, shell::installation_id(app.data_dir()));
                  rohdaten::ExportIdentity identity{std::move(id), {}};
                  HW_TRY(n, export_raw_file(s, scope, anonymize, identity, mindestgroesse, rundung, path));
                  return ExportRawResult{text::make_valid(path), n};
                };
                auto r = co_await rt::run_blocking(std::move(job));
                co_return r;
              }));
  t.add(sync("export_list_csv", {"path", "csv"},
             [](std::string path, std::string csv) { return export_list_csv(path, csv); }));
}

}  // namespace hw::commands
