// The small JSON files of the data folder: strict reading, the indented form, and the
// write through "<name>.json.neu" and a rename.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "json/json.hpp"
#include "json/write.hpp"
#include "store/datenordner/datenordner.hpp"

namespace hw::store::datenordner {

// A function-local static, built at the first call and then handed out by reference. The keys must
// stay equal to those pretty() writes, since a file missing a required key reads as no record.
const json::Record<Wahl>& json_record(json::tag<Wahl>) {
  static const json::Record<Wahl> r{"Wahl",
                                    {json::field("ordner", &Wahl::ordner, json::required),
                                     json::field("einrichten", &Wahl::einrichten)},
                                    json::Unknown::skip,
                                    json::Form::object_only};
  return r;
}
// `ordner` is required, but mark_unsaved may write it with its default value, so its presence in
// the file does not mean that a folder was chosen.
const json::Record<Lokal>& json_record(json::tag<Lokal>) {
  static const json::Record<Lokal> r{"Lokal",
                                     {json::field("ordner", &Lokal::ordner, json::required),
                                      json::field("stand", &Lokal::stand),
                                      json::field("ungesichert", &Lokal::ungesichert)},
                                     json::Unknown::skip,
                                     json::Form::object_only};
  return r;
}
const json::Record<Stand>& json_record(json::tag<Stand>) {
  static const json::Record<Stand> r{"Stand",
                                     {json::field("id", &Stand::id, json::required),
                                      json::field("rechner", &Stand::rechner, json::required),
                                      json::field("zeit", &Stand::zeit, json::required),
                                      json::field("groesse", &Stand::groesse)},
                                     json::Unknown::skip,
                                     json::Form::object_only};
  return r;
}
const json::Record<Sperre>& json_record(json::tag<Sperre>) {
  static const json::Record<Sperre> r{"Sperre",
                                      {json::field("rechner", &Sperre::rechner, json::required),
                                       json::field("benutzer", &Sperre::benutzer, json::required),
                                       json::field("seit", &Sperre::seit, json::required),
                                       json::field("zuletzt", &Sperre::zuletzt, json::required)},
                                      json::Unknown::skip,
                                      json::Form::object_only};
  return r;
}

// lage_name indexes this list with the enumerator's number, so the order must follow Lage: value 2
// gives "unerreichbar". A value past the end makes at() throw std::out_of_range.
const std::vector<std::string_view>& lage_names() {
  static const std::vector<std::string_view> n{"aus",     "verbunden", "unerreichbar", "leer",
                                               "unvollstaendig", "gesperrt", "konflikt", "zwei_staende"};
  return n;
}
std::string_view lage_name(Lage l) { return lage_names().at(static_cast<std::size_t>(l)); }

const std::vector<std::string_view>& quelle_names() {
  static const std::vector<std::string_view> n{"it", "eigen"};
  return n;
}

namespace {

// A file that cannot be opened and one that does not parse both come back as nullopt, so callers
// cannot tell a missing file from a damaged one.
template <class T>
std::optional<T> read_record_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  std::string_view view(text);
  // A UTF-8 byte order mark is dropped before parsing: the bytes EF BB BF 7B 7D are read as {}.
  // Just the view moves, so `text` must outlive it.
  if (view.size() >= 3 && view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
  // Nesting reaching the 128th level is refused, even inside a skipped key.
  auto r = json::read<T>(view, 127);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// One member per line, two spaces in; the values are flat.
class Pretty {
 public:
  // The separator is written ahead of the member, so no comma trails the last one: put("a",
  // 1).put("b", 2).done() gives an opening brace, a line "a": 1, with its comma, a line "b": 2
  // without one, and the closing brace.
  template <class V>
  Pretty& put(std::string_view key, const V& value) {
    text_ += first_ ? "{\n  " : ",\n  ";
    first_ = false;
    text_ += json::to_text(std::string(key));
    text_ += ": ";
    text_ += json::to_text(value);
    return *this;
  }
  // Moves the text out, so it must be the last call on the object. Without a put() the result is
  // {}.
  std::string done() { return std::move(text_) + (first_ ? "{}" : "\n}"); }

 private:
  std::string text_;
  bool first_ = true;
};

// Reads errno as it stands, so it has to run before another call can overwrite it.
std::string errno_text() { return std::error_code(errno, std::generic_category()).message(); }

// The temporary file beside the target: "x.json" -> "x.json.neu".
fs::path neu_path(const fs::path& file) {
  // Staying in the target's directory keeps the later rename within one file system, where it can
  // replace the file in one step.
  fs::path p = file;
  p.replace_extension(".json.neu");
  return p;
}

// The target is untouched until the rename, so a failure before it leaves the old content in
// place.
Result<void> write_text_file(const fs::path& file, const std::string& text) {
  const fs::path temp = neu_path(file);
  // O_TRUNC clears what a failed earlier attempt left behind; O_CLOEXEC keeps the descriptor out
  // of programs started by exec.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(AppError::io(errno_text()));
  const char* p = text.data();
  std::size_t left = text.size();
  // write() may take fewer bytes than asked: of 10 bytes it may take 6, then `p` moves on by 6 and
  // 4 are left. Empty text skips the loop and yields an empty file.
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Fetched before close(), which may set errno itself.
      auto e = errno_text();
      ::close(fd);
      return fail(AppError::io(e));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Flushed before the rename, so that a crash leaves the old file or the whole new one.
  if (::fsync(fd) != 0) {
    auto e = errno_text();
    ::close(fd);
    return fail(AppError::io(e));
  }
  // close() can report a write error that was held back until now, so its result counts too.
  if (::close(fd) != 0) return fail(AppError::io(errno_text()));
  std::error_code ec;
  fs::rename(temp, file, ec);
  if (ec) return fail(AppError::io(ec.message()));
  return {};
}

}  // namespace

std::optional<Wahl> read_wahl(const fs::path& file) { return read_record_file<Wahl>(file); }
std::optional<Lokal> read_lokal(const fs::path& file) { return read_record_file<Lokal>(file); }
std::optional<Stand> read_stand(const fs::path& file) { return read_record_file<Stand>(file); }
std::optional<Sperre> read_sperre(const fs::path& file) { return read_record_file<Sperre>(file); }

std::string pretty(const Wahl& w) { return Pretty().put("ordner", w.ordner).put("einrichten", w.einrichten).done(); }
std::string pretty(const Lokal& l) {
  return Pretty().put("ordner", l.ordner).put("stand", l.stand).put("ungesichert", l.ungesichert).done();
}
std::string pretty(const Stand& s) {
  return Pretty().put("id", s.id).put("rechner", s.rechner).put("zeit", s.zeit).put("groesse", s.groesse).done();
}
std::string pretty(const Sperre& s) {
  return Pretty()
      .put("rechner", s.rechner)
      .put("benutzer", s.benutzer)
      .put("seit", s.seit)
      .put("zuletzt", s.zuletzt)
      .done();
}

Result<void> write_wahl(const fs::path& file, const Wahl& w) { return write_text_file(file, pretty(w)); }
Result<void> write_lokal(const fs::path& file, const Lokal& l) { return write_text_file(file, pretty(l)); }
Result<void> write_stand(const fs::path& file, const Stand& s) { return write_text_file(file, pretty(s)); }
Result<void> write_sperre(const fs::path& file, const Sperre& s) { return write_text_file(file, pretty(s)); }

}  // namespace hw::store::datenordner
