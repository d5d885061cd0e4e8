// Merging another database into the open one: a file the user picked (a backup, another
// computer's file), or the data folder's other state. The refusals, the copy of the open
// database before anything is written, the merge, and the images that come with it.
#include "commands/zusammenfuehren.hpp"

#include <chrono>
#include <filesystem>

#include "commands/datenordner.hpp"
#include "i18n.hpp"
#include "store/core/store.hpp"
#include "util/decimal.hpp"

namespace hw::json {

HW_JSON_RECORD(store::zusammenfuehren::TabellenZaehlung, "TabellenZaehlung", put("neu", &T::neu),
               put("gleich", &T::gleich), put("uebersprungen", &T::uebersprungen));

HW_JSON_RECORD(store::zusammenfuehren::Zusammenfuehrung, "Zusammenfuehrung", put("tabellen", &T::tabellen),
               put("entdoppelt", &T::entdoppelt));

HW_JSON_RECORD(commands::OrdnerZusammenfuehrung, "OrdnerZusammenfuehrung", put("status", &T::status),
               put("bericht", &T::bericht));

}  // namespace hw::json

namespace hw::commands {

namespace fs = std::filesystem;
using store::Store;
using store::zusammenfuehren::Zusammenfuehrung;

namespace {

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  const fs::path ca = fs::canonical(a, ea), cb = fs::canonical(b, eb);
  return !ea && !eb && ca == cb;
}

std::int64_t unix_seconds() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() < 0 ? 0 : s.count();
}

// The copy of the open database before a merge writes anything: it is never removed. A
// second merge within the same second gets "-2", "-3" … after the seconds, since the copy
// refuses a file that is already there.
Result<void> copy_before_merge(Store& store, const fs::path& app, std::uint64_t seconds) {
  const std::string base = "hallwerk.vor-zusammenfuehren-" + util::decimal(static_cast<std::int64_t>(seconds));
  fs::path before = app / (base + ".db");
  std::error_code ec;
  for (int n = 2; fs::exists(fs::symlink_status(before, ec)); ++n)
    before = app / (base + "-" + util::decimal(n) + ".db");
  if (auto b = store.backup_to(before); !b) return fail(AppError::invalid(b.error().message));
  return {};
}

}  // namespace

Result<Zusammenfuehrung> bestand_zusammenfuehren(App& app, Store& store, const std::string& pfad) {
  const fs::path file(pfad);
  std::error_code ec;
  if (pfad.empty() || !fs::is_regular_file(file, ec)) {
    return fail(invalid_tr("Die gewählte Datei gibt es nicht", "The selected file does not exist"));
  }
  HW_TRY(dir, app.data_dir());
  HW_TRY(open_file, store.with_lock([](store::Connection& c) { return store::zusammenfuehren::main_file(c); }));
  if (same_file(file, dir / "hallwerk.db") || (!open_file.empty() && same_file(file, open_file))) {
    return fail(invalid_tr("Das ist die geöffnete Datenbank selbst", "This is the open database itself"));
  }
  HW_CHECK(copy_before_merge(store, dir, static_cast<std::uint64_t>(unix_seconds())));
  HW_TRY(report, store::bestand_zusammenfuehren(store, file));
  // The images of the merged rows; one that cannot be copied leaves the merge as it is.
  if (file.has_parent_path()) (void)store::datenordner::copy_media(file.parent_path() / "media", dir / "media");
  return report;
}

Result<OrdnerZusammenfuehrung> datenordner_zusammenfuehren(store::datenordner::DatenordnerZustand& ordner,
                                                          Store& store) {
  namespace dn = store::datenordner;
  const auto folder = dn::diverging_folder(ordner);
  if (!folder) return fail(invalid_tr("Nichts zusammenzuführen", "Nothing to merge"));
  HW_CHECK(copy_before_merge(store, ordner.arbeit, ordner.uhr.jetzt()));
  auto report = store::datenordner_zusammenfuehren(store, *folder);
  if (!report) return fail(AppError::invalid(report.error().message()));
  if (auto m = dn::copy_media(*folder / "media", ordner.arbeit / "media"); !m) return fail(AppError::invalid(m.error().message()));
  // The working copy now holds both states and becomes the folder's.
  auto status = dn::use_own_state(ordner, *folder, store);
  if (!status) return fail(AppError::invalid(status.error().message()));
  return OrdnerZusammenfuehrung{std::move(*status), std::move(*report)};
}

void add_merge_commands(Table& t) {
  t.add(sync("bestand_zusammenfuehren", {"app", "store", "pfad"},
             [](App& app, Store& s, std::string pfad) { return bestand_zusammenfuehren(app, s, pfad); }));
  t.add(sync("datenordner_zusammenfuehren", {"ordner", "store"},
             [](store::datenordner::DatenordnerZustand& o, Store& s) { return datenordner_zusammenfuehren(o, s); }));
}

}  // namespace hw::commands
