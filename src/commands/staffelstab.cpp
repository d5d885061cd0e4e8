// The baton commands: listing, inspecting, taking back and ending batons, handing a tree
// over as a package, the mail step, and the exchange folder with its packages.
#include "commands/staffelstab.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <tuple>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "commands/table.hpp"
#include "hwx/hwx.hpp"
#include "i18n.hpp"
#include "json/json.hpp"
#include "platform/downloads.hpp"
#include "platform/opener.hpp"
#include "shell/install_id.hpp"
#include "store/core/store.hpp"
#include "store/staffelstab/staffelstab.hpp"
#include "store/transfer/transfer.hpp"
#include "text/text.hpp"

namespace hw::json {

// The key strings are spelled apart from the member pointers, so a member can be renamed freely,
// while a changed key changes the JSON that callers see.
HW_JSON_RECORD(store::staffelstab::VerlaufEintrag, "VerlaufEintrag", put("zeit", &T::zeit),
               put("ereignis", &T::ereignis), put("partner", &T::partner), put("lauf", &T::lauf));

HW_JSON_RECORD(store::staffelstab::Staffelstab, "Staffelstab", put("wurzel_uid", &T::wurzel_uid), put("art", &T::art),
               put("lokal_id", &T::lokal_id), put("name", &T::name), put("inhaber", &T::inhaber),
               put("partner", &T::partner), put("seit", &T::seit), put("lauf", &T::lauf),
               put("sichtbar", &T::sichtbar), put("verlauf_kurz", &T::verlauf_kurz));

HW_JSON_RECORD(commands::Weitergabe, "Weitergabe", put("name", &T::name), put("lauf", &T::lauf), put("pfad", &T::pfad),
               put("topics", &T::topics), put("questions", &T::questions), put("media", &T::media),
               put("missing_media", &T::missing_media));

// A row mixes two sources: art, gesendet, lauf and stab are copied from the package header, while
// bekannt and veraltet come from a lookup in this store.
HW_JSON_RECORD(commands::StaffelstabPaket, "StaffelstabPaket", put("pfad", &T::pfad), put("datei", &T::datei),
               put("name", &T::name), put("art", &T::art), put("von_name", &T::von_name),
               put("gesendet", &T::gesendet), put("lauf", &T::lauf), put("stab", &T::stab),
               put("bekannt", &T::bekannt), put("veraltet", &T::veraltet));

HW_JSON_RECORD(store::staffelstab::WertungEintrag, "WertungEintrag", put("uid", &T::uid), put("titel", &T::titel),
               put("sessions", &T::sessions));

HW_JSON_RECORD(store::staffelstab::LokalEintrag, "LokalEintrag", put("uid", &T::uid), put("art", &T::art),
               put("titel", &T::titel), put("lage", &T::lage));

HW_JSON_RECORD(store::staffelstab::Uebernahme, "Uebernahme", put("wurzel_uid", &T::wurzel_uid), put("art", &T::art),
               put("lokal_id", &T::lokal_id), put("name", &T::name), put("von_name", &T::von_name),
               put("gesendet", &T::gesendet), put("lauf", &T::lauf), put("stab", &T::stab),
               put("veraltet", &T::veraltet), put("neu", &T::neu), put("geaendert", &T::geaendert),
               put("gleich", &T::gleich), put("entfernt", &T::entfernt), put("verschoben", &T::verschoben),
               put("wertung", &T::wertung), put("lokal", &T::lokal), put("vorgabe_behalten", &T::vorgabe_behalten));

HW_JSON_RECORD(store::staffelstab::UebernahmeErgebnis, "UebernahmeErgebnis", put("neu", &T::neu),
               put("geaendert", &T::geaendert), put("entfernt", &T::entfernt), put("kopien", &T::kopien),
               put("ausgelassen", &T::ausgelassen), put("lokal_id", &T::lokal_id), put("art", &T::art));

}  // namespace hw::json

namespace hw::commands {

namespace fs = std::filesystem;
using store::Store;
using store::transfer::StaffelstabX;

namespace {

// File names can hold bytes that are not valid text. The listing and the hand-over keep working on
// the fs::path and put this text only into their answers.
std::string path_text(const fs::path& p) { return text::make_valid(p.string()); }

// Case does not matter, so "Kurs.HWX" passes. A file named just ".hwx" has no extension for
// std::filesystem and does not pass.
bool has_hwx_extension(const fs::path& p) { return text::to_lower(p.extension().string()) == ".hwx"; }

// "<stem> (n).<ext>" for n = 2, 3, ... until the name is free.
fs::path free_name(const fs::path& folder, const std::string& file_name) {
  fs::path target = folder / file_name;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link also counts as a taken name. A status
  // that cannot be read counts as free and leaves the error to the later write.
  if (!fs::exists(fs::symlink_status(target, ec))) return target;
  const fs::path name(file_name);
  const std::string stem = name.stem().string();
  std::string ext = name.extension().string();
  // The dot goes because the pattern below adds its own: with "Algebra.hwx" taken, the next tries
  // are "Algebra (2).hwx" and "Algebra (3).hwx".
  if (!ext.empty()) ext.erase(0, 1);
  for (int n = 2;; ++n) {
    fs::path next = folder / (stem + " (" + std::to_string(n) + ")." + ext);
    if (!fs::exists(fs::symlink_status(next, ec))) return next;
  }
}

// Used on failure paths, where the first error is the one to report; a failed removal must not
// replace it.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Every byte but A-Z, a-z, 0-9 and -._~ as %XX.
std::string mail_encode(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // unsigned char matters: where char is signed, a byte such as 0xC3 would be negative and the
  // shift below would index outside hex.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // Byte 0xC3 gives index 12 and index 3, so "%C3"; a space gives "%20". An "&" in the subject
      // becomes "%26" and cannot start another field of the link.
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Headers of package files by (path, last write, size); one entry per path.
struct HeaderCache {
  struct Entry {
    fs::file_time_type written;
    std::uintmax_t size;
    // Empty is a cached result too: the file could not be read or has no baton record.
    std::optional<std::pair<StaffelstabX, std::optional<std::string>>> header;
  };
  std::mutex mutex;
  // Guarded by mutex. An entry is overwritten when its file changes and is not erased when the
  // file disappears.
  std::map<fs::path, Entry> entries;
};

// The function-local static is built on first use, once even with several threads, and keeps the
// headers between listings.
HeaderCache& header_cache() {
  static HeaderCache cache;
  return cache;
}

std::optional<std::pair<StaffelstabX, std::optional<std::string>>> read_header(const fs::path& path,
                                                                               fs::file_time_type written,
                                                                               std::uintmax_t size) {
  auto& cache = header_cache();
  // Held while the file is read as well, so two listings at the same time do not parse one package
  // twice; the second waits and finds the entry.
  std::lock_guard lock(cache.mutex);
  if (auto it = cache.entries.find(path); it != cache.entries.end() && it->second.written == written &&
                                          it->second.size == size)
    return it->second.header;
  std::optional<std::pair<StaffelstabX, std::optional<std::string>>> header;
  if (auto doc = hwx::read_document(path); doc && doc->staffelstab) {
    std::optional<std::string> source;
    if (!doc->source_path.empty()) source = doc->source_path.back();
    header.emplace(*doc->staffelstab, std::move(source));
  }
  // The stamp is the one the caller took before reading. If the file changes in between, the next
  // listing sees another time or size and reads it again.
  cache.entries[path] = HeaderCache::Entry{written, size, header};
  return header;
}

}  // namespace

Result<Weitergabe> staffelstab_weitergeben(App& app, Store& store, const HandOverArgs& a) {
  HW_TRY(von, shell::installation_id(app.data_dir()));
  HW_TRY(ordner, store::austausch_ordner(store));

  std::optional<fs::path> file;
  // The branches below set either file or folder. A folder still needs a file name, which is built
  // from the prepared hand-over further down.
  std::optional<fs::path> folder;
  if (a.path) {
    fs::path p(*a.path);
    // The extension is appended, not replaced: "Kurs.v2" becomes "Kurs.v2.hwx" and keeps its
    // ".v2". An explicit path does not go through free_name.
    if (!has_hwx_extension(p)) p = fs::path(*a.path + ".hwx");
    file = p;
  } else if (a.ziel && *a.ziel == "mail") {
    auto downloads = platform::downloads_dir();
    if (!downloads) return fail(AppError::invalid("unknown path"));
    std::error_code ec;
    fs::create_directories(*downloads, ec);
    if (ec) return fail(AppError::io(ec.message()));
    folder = *downloads;
  } else if (ordner) {
    folder = fs::path(*ordner);
  } else {
    return fail(invalid_tr("Kein Austauschordner eingestellt", "No exchange folder configured"));
  }

  // Runs once the destination is settled, so a missing exchange folder is reported before the
  // store prepares anything.
  HW_TRY(hand, store::staffelstab_prepare_handover(store, a.art, a.id, a.partner, a.stab, von, a.von_name));
  if (folder) file = free_name(*folder, store::staffelstab::package_file_name(hand.name, hand.wurzel_uid, hand.lauf));
  // An absent value counts as false: notes stay in the package only on an explicit true. They have
  // to be cleared before the bundle is written.
  if (!a.notes.value_or(false)) store::transfer::clear_notes(hand.bundle);
  HW_TRY(media, media_dir(app));
  auto written = hwx::write_file(*file, hand.bundle, media);
  if (!written) {
    remove_quietly(*file);
    return fail(std::move(written.error()));
  }
  // Recorded only after the file is complete, so the store does not note a hand-over whose package
  // was never written. If recording fails, the package goes too, and no unrecorded one is left
  // behind.
  if (auto rec = store::staffelstab_record_handover(store, a.art, hand.wurzel_uid, hand.lauf, a.partner, a.stab); !rec) {
    remove_quietly(*file);
    return fail(std::move(rec.error()));
  }
  const auto preview = store::transfer::preview(hand.bundle, {});
  return Weitergabe{hand.name,          hand.lauf,         path_text(*file), preview.topics, preview.questions,
                    written->written, std::move(written->missing)};
}

Result<void> staffelstab_mail(const std::string& pfad, const std::string& betreff, const std::string& text) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::path(pfad), ec))
    return fail(invalid_tr("Das Paket wurde nicht gefunden", "The package was not found"));
  // The file manager shows the package's folder; a failure there leaves the mail step.
  (void)platform::open_target(path_text(fs::path(pfad).parent_path()));
  // The link carries subject and body but no attachment; that is why the folder is opened first,
  // so the user can add the package by hand.
  const std::string link = "mailto:?subject=" + mail_encode(betreff) + "&body=" + mail_encode(text);
  if (auto started = platform::open_target(link); !started)
    return fail(AppError::invalid(
        std::string(i18n::tr("Das E-Mail-Programm konnte nicht geöffnet werden", "The email app could not be opened")) +
        ": " + started.error().text));
  return {};
}

Result<void> austausch_ordner_set(Store& store, const std::optional<std::string>& pfad) {
  // Absent or blank text skips the directory check and goes on to the store.
  if (pfad && !text::is_blank(*pfad)) {
    std::error_code ec;
    if (!fs::is_directory(fs::path(std::string(text::trim(*pfad))), ec))
      return fail(invalid_tr("Der Ordner existiert nicht", "The folder does not exist"));
  }
  return store::austausch_ordner_set(store, view(pfad));
}

Result<std::vector<StaffelstabPaket>> austausch_pakete(App& app, Store& store) {
  HW_TRY(ordner, store::austausch_ordner(store));
  std::vector<StaffelstabPaket> out;
  if (!ordner) return out;
  // Unlike in the hand-over, a missing installation id is no error here; the listing goes on
  // without it.
  auto own = shell::installation_id(app.data_dir());
  const std::string own_id = own ? *own : std::string();

  std::error_code ec;
  fs::directory_iterator it(fs::path(*ordner), ec);
  if (ec) return out;
  // Taken once, so every file is measured against the same moment, and from the file clock, whose
  // time points can be subtracted from last_write_time.
  const auto now = fs::file_time_type::clock::now();
  // increment(ec) reports an error where ++ would throw; the listing then ends with the packages
  // found so far.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    const std::string name = path.filename().string();
    // Separate from ec, so trouble with a single file skips that file and does not end the loop.
    std::error_code e;
    if (!it->is_regular_file(e) || e || name.starts_with(".") || !text::to_lower(name).ends_with(".hwx")) continue;
    const auto written = fs::last_write_time(path, e);
    if (e) continue;
    const auto size = fs::file_size(path, e);
    if (e) continue;
    // A file still being copied in is left for a later listing.
    if (written <= now && now - written < std::chrono::seconds(5)) continue;
    auto header = read_header(path, written, size);
    if (!header || header->first.von == own_id) continue;
    const std::string datei = text::make_valid(name);
    // A failed lookup drops this one entry and leaves the rest of the listing intact.
    auto info = store::austausch_pakete(store, header->first, header->second, datei);
    if (!info) continue;
    const StaffelstabX& s = header->first;
    out.push_back(StaffelstabPaket{path_text(path), datei, std::move(info->name), s.art, std::move(info->von_name),
                                   s.gesendet, s.lauf, s.stab, info->bekannt, info->veraltet});
  }
  // gesendet is compared as text, so newest first relies on a format whose text order is its time
  // order, such as year, month, day. Equal values keep the order in which the folder gave them.
  std::ranges::stable_sort(out, [](const auto& a, const auto& b) { return a.gesendet > b.gesendet; });
  return out;
}

Result<std::string> austausch_erledigt(Store& store, const std::string& pfad) {
  HW_TRY(ordner, store::austausch_ordner(store));
  if (!ordner) return pfad;
  const fs::path file(pfad);
  const fs::path parent = file.parent_path();
  // Compared by components: a trailing separator makes no difference.
  const auto strip = [](fs::path p) {
    p = p.lexically_normal();
    // "/x/tausch/" has an empty file name and is cut to "/x/tausch"; a root path stays whole. The
    // comparison works on the text of the paths, so links are not resolved.
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p;
  };
  // Only direct children of the exchange folder are moved. A file already in "erledigt" has
  // another parent, so calling again with the answered path changes nothing.
  if (!file.has_parent_path() || parent.empty() || strip(parent) != strip(fs::path(*ordner))) return pfad;
  const fs::path done = fs::path(*ordner) / "erledigt";
  std::error_code ec;
  fs::create_directories(done, ec);
  if (ec) return fail(AppError::io(ec.message()));
  const fs::path target = done / file.filename();
  fs::rename(file, target, ec);
  if (ec) return fail(AppError::io(ec.message()));
  return path_text(target);
}

Result<std::optional<store::staffelstab::Uebernahme>> staffelstab_pruefen(Store& store, const std::string& path) {
  HW_TRY(doc, hwx::read_document(path));
  // A readable file without a baton record is a success with an empty value; a file that cannot be
  // read has already returned its error above.
  if (!doc.staffelstab) return std::optional<store::staffelstab::Uebernahme>();
  return store::staffelstab_pruefen(store, doc);
}

// The decisions as the frame reads an argument: its own words for a value of a wrong type.
Result<store::staffelstab::Entscheidungen> read_entscheidungen(const std::optional<nlohmann::json>& value) {
  using Texts = std::map<std::string, std::string>;
  store::staffelstab::Entscheidungen out;
  if (!value || value->is_null()) return out;
  // The command and argument names here repeat those registered in add_staffelstab_commands and
  // must change together with them.
  const auto bad = [](std::string_view fault) {
    return fail(AppError::invalid(invalid_value_text("staffelstab_uebernehmen", "entscheidungen", fault)));
  };
  const auto read = [](const nlohmann::json& m, Texts& into) -> Result<void> {
    if (!m.is_object()) return fail(AppError::invalid("invalid type, expected a map"));
    for (const auto& [k, v] : m.items()) {
      auto r = json::from_value<std::string>(v);
      if (!r) return fail(AppError::invalid(r.error().message));
      into[k] = std::move(*r);
    }
    return {};
  };
  // The array form goes by position, wertung first, then lokal. One element leaves lokal empty;
  // three give "invalid length 3, expected at most 2 elements".
  if (value->is_array()) {
    if (value->size() > 2) return bad(fmt::format("invalid length {}, expected at most 2 elements", value->size()));
    Texts* into[] = {&out.wertung, &out.lokal};
    for (std::size_t i = 0; i < value->size(); ++i)
      if (auto r = read((*value)[i], *into[i]); !r) return bad(r.error().message());
    return out;
  }
  if (!value->is_object()) return bad("invalid type, expected a sequence or a map");
  // A missing key leaves its map empty and unknown keys are ignored, but a key that is present
  // must hold an object, so null is refused here.
  for (auto [key, into] : {std::pair{"wertung", &out.wertung}, std::pair{"lokal", &out.lokal}})
    if (auto w = value->find(key); w != value->end())
      if (auto r = read(*w, *into); !r) return bad(r.error().message());
  return out;
}

Result<store::staffelstab::UebernahmeErgebnis> staffelstab_uebernehmen(App& app, Store& store,
                                                                       const SessionQuery& mgr, const std::string& path,
                                                                       const store::staffelstab::Entscheidungen& d) {
  // An unset callback counts as no running session. The test comes first so that a refusal touches
  // neither the package nor the media folder.
  if (mgr.running_session_id && mgr.running_session_id())
    return fail(invalid_tr(
        "Gerade läuft eine Session. Übernehmen geht erst, wenn sie beendet oder unterbrochen ist (Live-Session → "
        "„Beenden“ oder „Unterbrechen“); das Paket bleibt bis dahin liegen.",
        "A session is running right now. Taking over works only once it has been ended or paused (Live session → "
        "“End” or “Pause session”); the package stays where it is until then."));
  HW_TRY(file, hwx::read_file(path));
  HW_TRY(media, media_dir(app));
  // Media go in before the store takes over the bundle, so the questions do not arrive ahead of
  // the files they use.
  HW_CHECK(file.store_media(media));
  std::optional<std::string> name;
  // A path ending in a separator has no file name; the store then gets none instead of an empty
  // text.
  if (const fs::path n = fs::path(path).filename(); !n.empty()) name = text::make_valid(n.string());
  return store::staffelstab_uebernehmen(store, file.bundle(), d, name);
}

void add_staffelstab_commands(Table& t) {
  using I = std::int64_t;
  using S = std::string;
  using OS = std::optional<std::string>;
  using OB = std::optional<bool>;
  // The names in braces belong to the lambda parameters by position; a new parameter needs its
  // name at the same place in the list.
  t.add(sync("staffelstab_liste", {"store"}, [](Store& s) { return store::staffelstab_liste(s); }));
  t.add(sync("staffelstab_zustand", {"store", "art", "id"},
             [](Store& s, S art, I id) { return store::staffelstab_zustand(s, art, id); }));
  t.add(sync("staffelstab_fuer_thema", {"store", "topicId"},
             [](Store& s, I id) { return store::staffelstab_fuer_thema(s, id); }));
  t.add(sync("staffelstab_verlauf", {"store", "art", "id"},
             [](Store& s, S art, I id) { return store::staffelstab_verlauf(s, art, id); }));
  t.add(sync("staffelstab_zurueckholen", {"store", "art", "id"},
             [](Store& s, S art, I id) { return store::staffelstab_zurueckholen(s, art, id); }));
  t.add(sync("staffelstab_beenden", {"store", "art", "id"},
             [](Store& s, S art, I id) { return store::staffelstab_beenden(s, art, id); }));
  t.add(sync("staffelstab_weitergeben", {"app", "store", "art", "id", "partner", "stab", "path", "notes", "ziel"},
             [](App& app, Store& s, S art, I id, S partner, bool stab, OS path, OB notes, OS ziel) {
               // HandOverArgs is filled by position, so the order of its fields matters. The last
               // value is von_name, which this command leaves empty.
               return staffelstab_weitergeben(app, s, HandOverArgs{art, id, partner, stab, path, notes, ziel, ""});
             }));
  t.add(sync("staffelstab_mail", {"pfad", "betreff", "text"},
             [](S pfad, S betreff, S text) { return staffelstab_mail(pfad, betreff, text); }));
  t.add(sync("staffelstab_pruefen", {"store", "path"}, [](Store& s, S path) { return staffelstab_pruefen(s, path); }));
  // The decisions arrive as raw JSON because they may be an array or an object;
  // read_entscheidungen sorts that out before the takeover starts.
  t.add(sync("staffelstab_uebernehmen", {"app", "store", "mgr", "path", "entscheidungen"},
             [](App& app, Store& s, SessionQuery& mgr, S path, std::optional<nlohmann::json> e)
                 -> Result<store::staffelstab::UebernahmeErgebnis> {
               HW_TRY(d, read_entscheidungen(e));
               return staffelstab_uebernehmen(app, s, mgr, path, d);
             }));
  t.add(sync("austausch_ordner", {"store"}, [](Store& s) { return store::austausch_ordner(s); }));
  t.add(sync("austausch_ordner_set", {"store", "pfad"}, [](Store& s, OS pfad) { return austausch_ordner_set(s, pfad); }));
  t.add(sync("austausch_pakete", {"app", "store"}, [](App& app, Store& s) { return austausch_pakete(app, s); }));
  t.add(sync("austausch_erledigt", {"store", "pfad"}, [](Store& s, S pfad) { return austausch_erledigt(s, pfad); }));
}

}  // namespace hw::commands
