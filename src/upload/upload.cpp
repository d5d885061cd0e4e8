/*
 * Reads upload settings and file objects out of JSON, checks references and names, and remembers
 * the size of registered files. The checks come in two strengths: is_valid_file_ref looks only at
 * the form of an object, while is_known_ref compares it with what register_ref recorded in this
 * process. That table is the only shared state and sits behind one mutex; a reference is unknown
 * until register_ref has run for it and again after forget_ref. The reading functions treat
 * missing or mistyped members as absent or use a default.
 */
#include "upload/upload.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "json/access.hpp"
#include "text/text.hpp"

namespace hw::upload {

using nlohmann::json;
using hw::json::member;
using hw::json::text_member;

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// `is_transparent`, together with std::equal_to<>, lets the map be searched with a string_view
// without building a std::string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Reference -> the real length of its stored file.
struct KnownRefs {
  std::mutex mutex;
  std::unordered_map<std::string, std::uint64_t, TextHash, std::equal_to<>> refs;
};

// Created on first use and kept for the whole run; an entry goes only with its file.
KnownRefs& known_refs() {
  static KnownRefs instance;
  return instance;
}

}  // namespace


std::vector<std::string> allowed_types(const json& options) {
  const json* t = member(options, "upload_types");
  // The defaults replace a missing, mistyped or empty list; a filled array without any string
  // gives an empty result instead.
  if (t == nullptr || !t->is_array() || t->empty()) return {question::DEFAULT_UPLOAD_TYPES.begin(), question::DEFAULT_UPLOAD_TYPES.end()};
  std::vector<std::string> out;
  for (const auto& e : *t)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

std::uint64_t max_files(const json& options) {
  const json* m = member(options, "upload_max_files");
  if (m == nullptr || !m->is_number_integer()) return 1;
  if (m->is_number_unsigned()) {
    auto v = m->get<std::uint64_t>();
    // A value out of range is not clamped: 7 gives 1, not 5.
    return v >= 1 && v <= 5 ? v : 1;
  }
  auto v = m->get<std::int64_t>();
  return v >= 1 && v <= 5 ? static_cast<std::uint64_t>(v) : 1;
}

// The pointers lead into `payload`, which must outlive them and stay unchanged. The "file" object
// comes before those of "more_files".
std::vector<const json*> payload_files(const json& payload) {
  std::vector<const json*> out;
  if (const json* f = member(payload, "file"); f != nullptr && f->is_object()) out.push_back(f);
  if (const json* more = member(payload, "more_files"); more != nullptr && more->is_array())
    for (const auto& e : *more)
      if (e.is_object()) out.push_back(&e);
  return out;
}

bool is_valid_file_ref(const json& file) {
  // Exactly the four members read below may be present, so an object that also carries "deleted"
  // is refused.
  if (!file.is_object() || file.size() != 4) return false;
  const std::string* ref = text_member(file, "ref");
  const std::string* name = text_member(file, "name");
  const json* size = member(file, "size");
  if (ref == nullptr || name == nullptr || text_member(file, "mime") == nullptr || size == nullptr) return false;
  // The first point at index 64 proves that at least 65 characters exist, which keeps begin() + 64
  // and substr(65) in range. Upper-case hex passes here but not in is_stored_ref.
  if (ref->find('.') != 64 || !std::all_of(ref->begin(), ref->begin() + 64, is_hex)) return false;
  if (!question::mime_for_extension(std::string_view(*ref).substr(65))) return false;
  if (name->empty() || text::char_count(*name) > kMaxNameChars) return false;
  if (size->is_number_unsigned()) return size->get<std::uint64_t>() <= kMaxBytes;
  return size->is_number_integer() && size->get<std::int64_t>() >= 0 &&
         static_cast<std::uint64_t>(size->get<std::int64_t>()) <= kMaxBytes;
}

bool is_stored_ref(std::string_view ref) {
  // 66 is 64 digits, the point and at least one character of extension; testing the length first
  // makes ref[64] valid.
  if (ref.size() < 66 || ref[64] != '.') return false;
  if (!std::all_of(ref.begin(), ref.begin() + 64, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return false;
  return question::mime_for_extension(ref.substr(65)).has_value();
}

std::optional<std::filesystem::path> stored_path(const std::filesystem::path& media_dir, std::string_view ref) {
  // Checked before the path is joined, so that a reference with separators among its first 64
  // characters never reaches the file system.
  if (!is_stored_ref(ref)) return std::nullopt;
  std::filesystem::path p = media_dir / ref;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
  return p;
}

void register_ref(std::string ref, std::uint64_t size) {
  auto& k = known_refs();
  std::lock_guard lock(k.mutex);
  // Registering a reference again replaces its size.
  k.refs.insert_or_assign(std::move(ref), size);
}

void forget_ref(std::string_view ref) {
  auto& k = known_refs();
  std::lock_guard lock(k.mutex);
  if (auto it = k.refs.find(ref); it != k.refs.end()) k.refs.erase(it);
}

bool is_known_ref(const json& file) {
  const std::string* ref = text_member(file, "ref");
  if (ref == nullptr) return false;
  std::uint64_t size = 0;
  {
    // The size is copied out within this block, so the lock is released before the remaining
    // checks.
    auto& k = known_refs();
    std::lock_guard lock(k.mutex);
    auto it = k.refs.find(*ref);
    if (it == k.refs.end()) return false;
    size = it->second;
  }
  const json* claimed = member(file, "size");
  // Negative values are ruled out first, because -1 read as unsigned would become 2^64 - 1.
  if (claimed == nullptr || !claimed->is_number_integer() || claimed->get<std::int64_t>() < 0 ||
      claimed->get<std::uint64_t>() != size)
    return false;
  const std::string* mime = text_member(file, "mime");
  const auto kind = question::mime_for_extension(std::string_view(*ref).substr(ref->rfind('.') + 1));
  if (mime == nullptr || !kind || *mime != *kind) return false;
  const std::string* name = text_member(file, "name");
  // The name must already be in the form clean_name gives: "a/b.png" would come back as "b.png"
  // and is refused. A change to clean_name therefore also changes which objects pass here.
  return name != nullptr && clean_name(*name) == *name;
}

bool is_deleted(const json& file) {
  const json* deleted = member(file, "deleted");
  // Only the boolean true counts; 1 or "true" leaves the file live.
  return deleted != nullptr && deleted->is_boolean() && deleted->get<bool>();
}

std::vector<FileRow> file_rows(std::int64_t row_id, std::int64_t session_id, const json& stored, bool whole_is_file) {
  std::vector<FileRow> out;
  // A missing, negative or non-integer size is recorded as 0 and the file is still listed; only a
  // missing `ref` or a deletion drops an object.
  auto add = [&](const json& f) {
    if (!f.is_object() || is_deleted(f)) return;
    const std::string* ref = text_member(f, "ref");
    if (ref == nullptr) return;
    const json* size = member(f, "size");
    std::uint64_t bytes = 0;
    if (size != nullptr && size->is_number_unsigned()) bytes = size->get<std::uint64_t>();
    else if (size != nullptr && size->is_number_integer() && size->get<std::int64_t>() >= 0)
      bytes = static_cast<std::uint64_t>(size->get<std::int64_t>());
    // Each entry carries the whole stored document, not just its file object, so a payload with
    // three files gives three entries with the same row id.
    out.push_back({*ref, row_id, session_id, bytes, stored});
  };
  if (whole_is_file) {
    add(stored);
  } else {
    for (const json* f : payload_files(stored)) add(*f);
  }
  return out;
}

}  // namespace hw::upload

namespace hw::upload {

// Only the two strings decide; no content is read. A known extension wins over the declared type:
// "Foto.JPEG" is looked up as "jpg", and the type matters only when the extension finds nothing.
std::optional<std::string_view> sniff_kind(std::string_view declared_type, std::string_view file_name) {
  std::string ext;
  if (auto dot = file_name.rfind('.'); dot != std::string_view::npos)
    for (char c : file_name.substr(dot + 1)) ext.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  if (ext == "jpeg") ext = "jpg";
  if (ext == "heif") ext = "heic";
  for (const auto& t : question::UPLOAD_TYPES)
    if (t.extension == ext) return t.extension;
  // Parameters are cut off, so "image/png; x=1" is compared as "image/png". The comparison is
  // case-sensitive, unlike that of the extension.
  const std::string_view mime = text::trim(declared_type.substr(0, declared_type.find(';')));
  if (mime == "image/heif") return std::string_view("heic");
  for (const auto& t : question::UPLOAD_TYPES)
    if (t.mime == mime) return t.extension;
  return std::nullopt;
}

std::string clean_name(std::string_view name_as_sent) {
  // Both separators count, so "C:\tmp\a.pdf" becomes "a.pdf".
  if (auto slash = name_as_sent.find_last_of("/\\"); slash != std::string_view::npos)
    name_as_sent.remove_prefix(slash + 1);
  std::u32string kept;
  for (char32_t c : text::decode(name_as_sent)) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
    // The limit counts code points kept, not bytes, and dropped control characters do not use it
    // up.
    if (kept.size() == kMaxNameChars) break;
    kept.push_back(c);
  }
  // Trimming comes after the cut, so a space left at the end by the cut goes too. A name with
  // nothing left, such as "dir/", becomes "datei".
  std::string name(text::trim(text::encode(kept)));
  return name.empty() ? "datei" : name;
}

}  // namespace hw::upload
