// Storing an uploaded file and the uploads table: the side of the upload unit
// that writes files and rows.
#include <memory>
#include <mutex>

#include "i18n.hpp"
#include "json/lenient.hpp"
#include "store/core/sqlite.hpp"
#include "upload/upload.hpp"
#include "util/files.hpp"
#include "util/sha256.hpp"

namespace hw::upload {
namespace {

using Hook = SavedHook;

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}
Hook& hook_slot() {
  static Hook h;
  return h;
}

}  // namespace

// `old` is declared outside the locked block so that it outlives the lock. A hook whose
// destruction came back to this mutex would otherwise block on it.
void set_saved_hook(Hook hook) {
  Hook old;
  {
    std::lock_guard lock(hook_mutex());
    old = std::exchange(hook_slot(), std::move(hook));
  }
  // The earlier hook is released outside the lock.
}

// The hook runs with the mutex held, so set_saved_hook waits for a running call to end. The hook
// itself must therefore neither set a hook nor save a file.
void call_saved_hook(const std::string& ref) {
  std::lock_guard lock(hook_mutex());
  if (hook_slot()) hook_slot()(ref);
}

Result<nlohmann::json> save_file(const std::filesystem::path& media_dir, std::string_view bytes,
                                 std::string_view declared_type, std::string_view file_name) {
  if (bytes.size() > kMaxBytes) return fail(invalid_tr("Datei größer als 50 MB", "File larger than 50 MB"));
  if (bytes.empty()) return fail(invalid_tr("Die Datei ist leer", "The file is empty"));
  const auto kind = sniff_kind(declared_type, file_name);
  if (!kind || !content_matches(*kind, bytes))
    return fail(invalid_tr("Diese Dateiart ist nicht möglich, oder der Inhalt passt nicht zur Endung",
                           "This file type is not possible, or the content does not match the extension"));
  // The name is the content's hash plus the kind found, never anything from the participant's file
  // name.
  std::string ref = util::sha256_hex(bytes);
  ref += '.';
  ref += *kind;

  const std::filesystem::path target = media_dir / ref;
  std::error_code ec;
  // Equal content gives an equal name: a file already there is the same file.
  if (!std::filesystem::exists(target, ec)) {
    std::filesystem::create_directories(media_dir, ec);
    if (!ec) ec = util::write_file_atomic(target, bytes);
    if (ec)
      return fail(invalid_tr("Datei nicht gespeichert", "File not saved", ec.message()));
  }
  // Comes after the write, so a reference becomes known only once its file is in place; a file
  // that was there before is registered too.
  register_ref(ref, bytes.size());
  call_saved_hook(ref);
  return nlohmann::json{{"ref", ref},
                        {"name", clean_name(file_name)},
                        {"mime", *question::mime_for_extension(*kind)},
                        {"size", static_cast<std::uint64_t>(bytes.size())}};
}

Result<void> load_known_refs(store::Connection& conn, const std::filesystem::path& media_dir) {
  HW_TRY(refs, conn.query_column<std::string>("SELECT file_ref FROM uploads"));
  // The size that counts is the stored file's, never one a file object claims.
  for (auto& r : refs) {
    const auto path = stored_path(media_dir, r);
    // A row without a usable file stays in the table but does not become known.
    if (!path) continue;
    std::error_code ec;
    const auto size = std::filesystem::file_size(*path, ec);
    if (!ec) register_ref(std::move(r), size);
  }
  return {};
}

// OR IGNORE leaves a conflicting row as it is, so a repeated reference keeps its first created_at.
Result<void> record_ref(store::Connection& conn, std::string_view ref) {
  HW_CHECK(conn.execute("INSERT OR IGNORE INTO uploads (file_ref, created_at) VALUES (?1, datetime('now'))", ref));
  return {};
}

Result<void> record_payload_refs(store::Connection& conn, std::string_view payload_text) {
  const auto payload = ::hw::json::parse_lenient(payload_text);
  // Text that does not parse holds no references to record and is no error.
  if (!payload) return {};
  for (const nlohmann::json* file : payload_files(*payload)) {
    auto ref = file->find("ref");
    if (ref == file->end() || !ref->is_string()) continue;
    // Stops at the first failing insert; the rows written before it are not undone here, which is
    // up to the caller's transaction.
    if (auto done = record_ref(conn, ref->get_ref<const std::string&>()); !done) return done;
  }
  return {};
}

}  // namespace hw::upload
