#include "hwx/hwx.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/core.h>

#include "i18n.hpp"
#include "store/transfer/bundle.hpp"
#include "text/text.hpp"
#include "upload/media.hpp"
#include "util/files.hpp"
#include "util/processors.hpp"
#include "util/fortschritt.hpp"

namespace hw::hwx {
namespace fs = std::filesystem;

AppError read_error(std::string_view system_text) {
  return AppError::io(fmt::format("{}: {}", i18n::tr("Die Datei lässt sich nicht lesen", "The file cannot be read"),
                                  system_text));
}

AppError zip_error(std::string_view cause) {
  return invalid_tr("Exportdatei-Fehler", "Export file error", cause);
}

AppError json_error(const json::Error& e) {
  const std::string position = fmt::format("{} {}, {} {}", i18n::tr("Zeile", "line"), e.line,
                                           i18n::tr("Spalte", "column"), e.column);
  std::string message;
  switch (e.category()) {
    case json::Category::syntax:
      message = fmt::format("{} {} ({})", i18n::tr("kein gültiges JSON in", "not valid JSON at"), position, e.message);
      break;
    case json::Category::eof:
      message = fmt::format("{} ({})",
                            i18n::tr("die Datei endet mitten im JSON-Text", "the file ends in the middle of the JSON text"),
                            position);
      break;
    case json::Category::data:
      message = fmt::format("{} {} ({})", i18n::tr("unerwarteter Inhalt in", "unexpected content at"), position, e.message);
      break;
  }
  return zip_error(message);
}

Result<void> check_bundle(const Bundle& b) { return store::transfer::check_bundle(b); }

json::Parsed<Bundle> deserialize_bundle(std::string_view text) { return store::transfer::read_first_bundle(text); }

namespace {

AppError not_an_export(std::string_view why_de, std::string_view why_en) {
  return AppError::invalid(fmt::format("{} ({})",
                                       i18n::tr("Das ist keine HallWerk-Exportdatei", "This is not a HallWerk export file"),
                                       i18n::tr(why_de, why_en)));
}
AppError neither_zip_nor_json() { return not_an_export("weder ZIP noch JSON", "neither ZIP nor JSON"); }
AppError no_export_json() { return not_an_export("export.json fehlt", "export.json missing"); }

AppError too_large(std::string_view what_de, std::string_view what_en, std::uint64_t limit) {
  return zip_error(fmt::format("{} ({} {})", i18n::tr(what_de, what_en), i18n::tr("mehr als", "more than"), limit));
}

// How many records of each kind a document holds.
struct Records {
  std::uint64_t topics = 0, scenarios = 0, questions = 0, nodes = 0, items = 0, courses = 0, participants = 0;

  void add(const store::transfer::TopicX& t) {
    ++topics;
    scenarios += t.scenarios.size();
    questions += t.questions.size();
    for (const auto& c : t.children) add(c);
  }
  void add(const store::transfer::TopicOutline& t) {
    ++topics;
    scenarios += t.head.scenarios.size();
    questions += t.questions.size();
    for (const auto& c : t.children) add(c);
  }
  void add(const store::transfer::PlaylistX& p) {
    ++nodes;
    items += p.items.size();
    for (const auto& c : p.children) add(c);
  }
  // Everything but the topics.
  void add_head(const Bundle& b) {
    scenarios += b.scenarios.size();
    questions += b.questions.size();
    courses += b.courses.size();
    for (const auto& c : b.courses) participants += c.participants.size();
    for (const auto& p : b.playlists) add(p);
  }

  std::uint64_t total() const { return topics + scenarios + questions + nodes + items + courses + participants; }

  Result<void> within(const Limits& l) const {
    const struct {
      std::uint64_t n, max;
      std::string_view de, en;
    } kinds[] = {{topics, l.max_topics, "Themen", "topics"},
                 {scenarios, l.max_scenarios, "Szenarien", "scenarios"},
                 {questions, l.max_questions, "Fragen", "questions"},
                 {nodes, l.max_playlist_nodes, "Playlist-Knoten", "playlist nodes"},
                 {items, l.max_playlist_items, "Playlist-Einträge", "playlist items"},
                 {courses, l.max_courses, "Kurse", "courses"},
                 {participants, l.max_participants, "Teilnehmende", "participants"}};
    for (const auto& k : kinds) {
      if (k.n <= k.max) continue;
      return fail(AppError::invalid(fmt::format("{}: {} {} ({} {})",
                                                i18n::tr("Die Datei enthält zu viele Datensätze", "The file holds too many records"),
                                                k.n, i18n::tr(k.de, k.en), i18n::tr("höchstens", "at most"), k.max)));
    }
    return {};
  }
};

}  // namespace

std::uint64_t record_count(const Bundle& b) {
  Records n;
  n.add_head(b);
  for (const auto& t : b.topics) n.add(t);
  return n.total();
}
std::uint64_t record_count(const store::transfer::DocumentOutline& d) {
  Records n;
  n.add_head(d.head);
  for (const auto& t : d.topics) n.add(t);
  return n.total();
}

namespace {

Result<void> within_limits(const Bundle& b, const Limits& limits) {
  Records n;
  n.add_head(b);
  for (const auto& t : b.topics) n.add(t);
  return n.within(limits);
}

Result<void> within_limits(const store::transfer::DocumentOutline& d, const Limits& limits) {
  Records n;
  n.add_head(d.head);
  for (const auto& t : d.topics) n.add(t);
  return n.within(limits);
}

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex_digit(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The place the document starts: the first "{" that begins a line, else the first "{".
std::optional<std::size_t> document_start(std::string_view s) {
  bool line_start = true;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '{' && line_start) return i;
    if (c == '\n')
      line_start = true;
    else if (c != ' ' && c != '\t' && c != '\r')
      line_start = false;
  }
  const auto first = s.find('{');
  if (first == std::string_view::npos) return std::nullopt;
  return first;
}

}  // namespace

std::string repair_backslashes(std::string_view text) {
  const std::u32string s = text::decode(text);
  std::u32string out;
  out.reserve(s.size() + s.size() / 16);
  static constexpr std::u32string_view kNWords[] = {U"neq", U"nabla", U"neg", U"notin", U"not", U"nu"};
  bool in_string = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const char32_t ch = s[i];
    if (!in_string) {
      out += ch;
      if (ch == U'"') in_string = true;
      ++i;
      continue;
    }
    if (ch == U'"') {
      out += ch;
      in_string = false;
      ++i;
      continue;
    }
    if (ch != U'\\') {
      out += ch;
      ++i;
      continue;
    }
    const bool last = i + 1 >= s.size();
    const char32_t c = last ? U' ' : s[i + 1];
    const auto at = [&](std::size_t k) -> char32_t { return k < s.size() ? s[k] : U'\0'; };
    bool keep = false;
    if (last) {
      keep = false;
    } else if (c == U'"' || c == U'/' || c == U'\\') {
      keep = true;
    } else if (c == U'b' || c == U'f' || c == U'r' || c == U't') {
      keep = !is_ascii_letter(at(i + 2));
    } else if (c == U'n') {
      keep = true;
      const std::u32string_view rest(s.data() + i + 1, s.size() - i - 1);
      for (auto w : kNWords) {
        if (rest.substr(0, w.size()) == w) {
          const std::size_t after = i + 1 + w.size();
          if (after >= s.size() || !is_ascii_letter(s[after])) keep = false;
          break;
        }
      }
    } else if (c == U'u') {
      keep = is_hex_digit(at(i + 2)) && is_hex_digit(at(i + 3)) && is_hex_digit(at(i + 4)) && is_hex_digit(at(i + 5));
    }
    if (keep) {
      out += ch;
      out += c;
      i += 2;
    } else {
      // The backslash doubled; the character after it is read again as plain content.
      out += U"\\\\";
      ++i;
    }
  }
  return text::encode(out);
}

Result<Bundle> parse_json(std::string_view bytes, const Limits& limits) {
  if (bytes.empty()) return fail(neither_zip_nor_json());
  const auto start = document_start(bytes);
  if (!start) return fail(neither_zip_nor_json());
  const std::string_view doc = bytes.substr(*start);
  auto b = deserialize_bundle(doc);
  if (!b) {
    const auto& e = b.error();
    if (e.category() != json::Category::data && doc.find(store::transfer::kFormat) == std::string_view::npos)
      return fail(neither_zip_nor_json());
    if (!e.is_escape_fault()) return fail(json_error(e));
    const std::string repaired = repair_backslashes(doc);
    b = deserialize_bundle(repaired);
    if (!b) return fail(json_error(b.error()));
  }
  HW_CHECK(hwx::check_bundle(*b));
  HW_CHECK(within_limits(*b, limits));
  return std::move(*b);
}

// --- Zip reading --------------------------------------------------------------------------

struct ExchangeFile::Zip {
  zip_t* archive = nullptr;
  // The file as opened, so that more readers of the same archive open the same file even
  // when its path has been replaced meanwhile; -1 when there is none.
  int fd = -1;
  // A reader of its own for the document, whose text read_outline() takes while the
  // images may be staged through `archive` already; none once it has been read.
  zip_t* document = nullptr;
  std::uint64_t document_index = 0;
  ~Zip() {
    if (document != nullptr) zip_discard(document);
    if (archive != nullptr) zip_discard(archive);
    if (fd >= 0) ::close(fd);
  }
};

ExchangeFile::ExchangeFile(ExchangeFile&&) noexcept = default;
ExchangeFile& ExchangeFile::operator=(ExchangeFile&&) noexcept = default;
ExchangeFile::~ExchangeFile() = default;

const Bundle& ExchangeFile::bundle() const {
  if (!bundle_) {
    // The outline was read from this text and every question in it checked: it reads again.
    auto whole = outline_ ? store::transfer::outline_bundle(text_, *outline_) : json::Parsed<Bundle>(Bundle{});
    bundle_ = whole ? std::move(*whole) : Bundle{};
  }
  return *bundle_;
}

Bundle& ExchangeFile::bundle() {
  (void)std::as_const(*this).bundle();
  return *bundle_;
}

namespace {

constexpr std::string_view kDocumentEntry = "export.json";
constexpr std::string_view kMediaPrefix = "media/";

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

AppError entry_too_large(std::string_view name, std::uint64_t cap) {
  return zip_error(fmt::format("{} {} ({} {})", i18n::tr("Eintrag entpackt zu groß:", "Entry too large unpacked:"), name,
                               i18n::tr("mehr als", "more than"), cap));
}

// Reads one entry in pieces handed to `take`: its declared size is checked against `cap`
// before, and the bytes that really come out against the declared size while reading (a
// lying header cannot make it grow past the cap). `expect` receives the declared size first.
template <class Expect, class Take>
Result<void> read_entry_pieces(zip_t* z, std::uint64_t index, std::uint64_t cap, std::string_view name,
                               Expect&& expect, Take&& take) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, index, 0, &st) != 0) return fail(zip_error(zip_strerror(z)));
  if (!(st.valid & ZIP_STAT_SIZE)) return fail(zip_error(fmt::format("{}: {}", name, "no size")));
  if (st.size > cap) return fail(entry_too_large(name, cap));
  expect(st.size);
  zip_file_t* f = zip_fopen_index(z, index, 0);
  if (f == nullptr) return fail(zip_error(fmt::format("{}: {}", name, zip_strerror(z))));
  std::string buf(static_cast<std::size_t>(std::min<std::uint64_t>(st.size, 1u << 16)), '\0');
  std::uint64_t got = 0;
  char probe = 0;
  bool ok = true;
  std::string cause;
  while (got < st.size) {
    const zip_int64_t n = zip_fread(f, buf.data(), std::min<std::uint64_t>(st.size - got, buf.size()));
    if (n < 0) {
      ok = false;
      cause = zip_file_strerror(f);
      break;
    }
    if (n == 0) break;
    got += static_cast<std::uint64_t>(n);
    take(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  if (ok && got == st.size) {
    const zip_int64_t more = zip_fread(f, &probe, 1);
    if (more < 0) {
      ok = false;
      cause = zip_file_strerror(f);
    } else if (more > 0) {
      ok = false;
      cause = std::string(i18n::tr("mehr Daten als angegeben", "more data than declared"));
    }
  } else if (ok) {
    ok = false;
    cause = std::string(i18n::tr("weniger Daten als angegeben", "less data than declared"));
  }
  zip_fclose(f);
  if (!ok) return fail(zip_error(fmt::format("{}: {}", name, cause)));
  return {};
}

Result<std::string> read_entry(zip_t* z, std::uint64_t index, std::uint64_t cap, std::string_view name) {
  std::string out;
  HW_CHECK(read_entry_pieces(
      z, index, cap, name, [&](std::uint64_t size) { out.reserve(static_cast<std::size_t>(size)); },
      [&](std::string_view piece) { out += piece; }));
  return out;
}

// JSON text with the white space between tokens left out (one space kept where two
// tokens would otherwise run together), fed in pieces: a pretty document shrinks to less
// than half, and reads to the same values.
class Compactor {
 public:
  explicit Compactor(std::string& out) : out_(out) {}
  // Runs are copied whole: a string's up to its next quote or backslash, outside strings
  // the token characters up to the next white space or quote.
  void take(std::string_view piece) {
    const char* p = piece.data();
    const char* const end = p + piece.size();
    while (p < end) {
      if (in_string_) {
        if (escaped_) {
          out_ += *p++;
          escaped_ = false;
          continue;
        }
        const char* stop = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
        if (stop == nullptr) stop = end;
        if (const void* b = std::memchr(p, '\\', static_cast<std::size_t>(stop - p))) stop = static_cast<const char*>(b);
        out_.append(p, stop);
        if (stop == end) break;
        out_ += *stop;
        if (*stop == '"') in_string_ = false;
        else escaped_ = true;
        p = stop + 1;
        continue;
      }
      if (is_space(*p)) {
        gap_ = true;
        while (++p < end && is_space(*p)) {
        }
        continue;
      }
      if (gap_ && !out_.empty() && !stands_alone(out_.back()) && !stands_alone(*p)) out_ += ' ';
      gap_ = false;
      const char* run = p;
      while (run < end && !is_space(*run) && *run != '"') ++run;
      out_.append(p, run);
      p = run;
      if (p < end && *p == '"') {
        out_ += '"';
        in_string_ = true;
        ++p;
      }
    }
  }

 private:
  static bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
  static bool stands_alone(char c) {
    return c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',' || c == '"';
  }
  std::string& out_;
  bool in_string_ = false;
  bool escaped_ = false;
  bool gap_ = false;
};

AppError zip_open_error(int err) {
  zip_error_t e;
  zip_error_init_with_code(&e, err);
  std::string cause = zip_error_strerror(&e);
  zip_error_fini(&e);
  return zip_error(cause);
}

Result<std::unique_ptr<ExchangeFile::Zip>> open_zip(const fs::path& path) {
  auto file = util::open_regular_file(path);
  if (!file) return fail(read_error(util::error_text(file.error())));
  auto out = std::make_unique<ExchangeFile::Zip>();
  out->fd = file->release();
  // The archive reads through a descriptor of its own (libzip closes it).
  const int own = ::fcntl(out->fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return fail(read_error(errno_text(errno)));
  int err = 0;
  zip_t* z = zip_fdopen(own, ZIP_RDONLY, &err);
  if (z == nullptr) {
    ::close(own);
    return fail(zip_open_error(err));
  }
  out->archive = z;
  return out;
}

// One more reader of the archive `zip` was opened from, with an offset of its own; null
// when the file cannot be opened again.
zip_t* reopen_zip(const ExchangeFile::Zip& zip) {
  if (zip.fd < 0) return nullptr;
  const std::string self = fmt::format("/proc/self/fd/{}", zip.fd);
  const int fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  int err = 0;
  zip_t* z = zip_fdopen(fd, ZIP_RDONLY, &err);
  if (z == nullptr) ::close(fd);
  return z;
}

// Little-endian fields of the zip records.
std::uint32_t le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
std::uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool pread_all(int fd, void* into, std::size_t n, std::uint64_t at) {
  auto* p = static_cast<char*>(into);
  while (n > 0) {
    const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
    at += static_cast<std::uint64_t>(got);
  }
  return true;
}

// Where the bytes of each entry of `indexes` lie in the file, for the entries stored as
// they are, unencrypted, without zip64 fields: read there, a media entry costs no copy
// into libzip's buffers and no CRC beside the digest its name is checked by. Taken from
// the central directory libzip read, and used only where the directory's entry agrees
// with libzip's (count, name, method, sizes) and the local header names the same entry
// with its data inside the file; any other entry stays with libzip.
std::vector<std::optional<ExchangeFile::Span>> stored_spans(int fd, zip_t* z, const std::vector<std::uint64_t>& indexes) {
  std::vector<std::optional<ExchangeFile::Span>> out(indexes.size());
  struct stat info {};
  if (fd < 0 || indexes.empty() || ::fstat(fd, &info) != 0 || info.st_size < 22) return out;
  const auto file_size = static_cast<std::uint64_t>(info.st_size);
  // The end record: within the last 22 bytes plus the longest comment.
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, 22 + 0xFFFF);
  std::vector<unsigned char> tail(static_cast<std::size_t>(tail_size));
  if (!pread_all(fd, tail.data(), tail.size(), file_size - tail_size)) return out;
  std::optional<std::size_t> end;
  for (std::size_t i = tail.size() - 22 + 1; i-- > 0;) {
    if (le32(&tail[i]) == 0x06054b50 && i + 22 + le16(&tail[i + 20]) == tail.size()) {
      end = i;
      break;
    }
  }
  if (!end) return out;
  const unsigned char* e = &tail[*end];
  const std::uint64_t entries = le16(e + 10), dir_size = le32(e + 12), dir_at = le32(e + 16);
  const zip_int64_t known = zip_get_num_entries(z, 0);
  if (entries == 0xFFFF || dir_at == 0xFFFFFFFF || known < 0 || entries != static_cast<std::uint64_t>(known) ||
      dir_at + dir_size > file_size || dir_size > (64u << 20))
    return out;
  std::vector<unsigned char> dir(static_cast<std::size_t>(dir_size));
  if (!pread_all(fd, dir.data(), dir.size(), dir_at)) return out;
  // The start of each directory entry, in archive order.
  std::vector<std::size_t> starts;
  starts.reserve(static_cast<std::size_t>(entries));
  for (std::size_t at = 0; starts.size() < entries;) {
    if (at + 46 > dir.size() || le32(&dir[at]) != 0x02014b50) return out;
    starts.push_back(at);
    at += 46 + le16(&dir[at + 28]) + le16(&dir[at + 30]) + le16(&dir[at + 32]);
  }
  for (std::size_t k = 0; k < indexes.size(); ++k) {
    if (indexes[k] >= starts.size()) continue;
    const unsigned char* c = &dir[starts[indexes[k]]];
    const std::uint32_t flags = le16(c + 8), method = le16(c + 10), packed = le32(c + 20), size = le32(c + 24);
    const std::uint32_t name_len = le16(c + 28), local_at = le32(c + 42);
    zip_stat_t st;
    zip_stat_init(&st);
    if ((flags & 1) != 0 || method != 0 || packed != size || size == 0xFFFFFFFF || local_at == 0xFFFFFFFF ||
        starts[indexes[k]] + 46 + name_len > dir.size() || zip_stat_index(z, indexes[k], ZIP_FL_ENC_RAW, &st) != 0 ||
        !(st.valid & ZIP_STAT_SIZE) || st.size != size || st.name == nullptr ||
        std::string_view(st.name) != std::string_view(reinterpret_cast<const char*>(c + 46), name_len))
      continue;
    unsigned char local[30];
    if (!pread_all(fd, local, sizeof local, local_at) || le32(local) != 0x04034b50 || le16(local + 26) != name_len)
      continue;
    std::string local_name(name_len, '\0');
    if (!pread_all(fd, local_name.data(), local_name.size(), local_at + 30) || local_name != st.name) continue;
    const std::uint64_t data_at = std::uint64_t{local_at} + 30 + name_len + le16(local + 28);
    if (data_at + size > file_size) continue;
    out[k] = ExchangeFile::Span{data_at, size};
  }
  return out;
}

enum class Form { zip, text };

// Whether the file is an archive; only a regular file is read (a named pipe never ends).
Result<Form> detect(const fs::path& path) {
  auto file = util::open_regular_file(path);
  if (!file) return fail(read_error(util::error_text(file.error())));
  char head[2] = {0, 0};
  ssize_t got = 0;
  do got = ::pread(file->fd(), head, 2, 0);
  while (got < 0 && errno == EINTR);
  if (got < 0) return fail(read_error(errno_text(errno)));
  return got == 2 && head[0] == 'P' && head[1] == 'K' ? Form::zip : Form::text;
}

Result<std::string> read_text_file(const fs::path& path, const Limits& limits) {
  auto file = util::open_regular_file(path);
  if (!file) return fail(read_error(util::error_text(file.error())));
  const auto too_large_file = [&] {
    return fail(too_large("Die Datei ist zu groß", "The file is too large", limits.max_document_bytes));
  };
  if (file->size() > limits.max_document_bytes) return too_large_file();
  std::string out;
  out.reserve(static_cast<std::size_t>(file->size()));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(file->fd(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(read_error(errno_text(errno)));
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > limits.max_document_bytes) return too_large_file();
    if (!util::fortschritt::step(out.size(), file->size())) return fail(util::fortschritt::cancelled());
  }
  return out;
}

// The archive's entries checked against the caps (their count, and every entry's declared
// size summed against the total): the index of its document.
Result<std::uint64_t> zip_document_entry(zip_t* z, const Limits& limits) {
  const zip_int64_t n = zip_get_num_entries(z, 0);
  if (n < 0) return fail(zip_error(zip_strerror(z)));
  if (static_cast<std::uint64_t>(n) > limits.max_entries)
    return fail(too_large("Das Archiv hat zu viele Einträge", "The archive holds too many entries", limits.max_entries));
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) != 0) return fail(zip_error(zip_strerror(z)));
    total += st.size;
    if (total > limits.max_total_bytes)
      return fail(too_large("Die Einträge sind entpackt zusammen zu groß", "The entries are too large unpacked together",
                            limits.max_total_bytes));
  }
  const zip_int64_t doc = zip_name_locate(z, std::string(kDocumentEntry).c_str(), ZIP_FL_ENC_RAW);
  if (doc < 0) return fail(no_export_json());
  return static_cast<std::uint64_t>(doc);
}

// The text of the document entry `doc` (`compact`: without the white space between tokens).
Result<std::string> zip_document_text(zip_t* z, std::uint64_t doc, const Limits& limits, bool compact) {
  if (!compact) return read_entry(z, doc, limits.max_document_bytes, kDocumentEntry);
  // Room for the whole text is reserved, but only the pages written to are ever touched.
  std::string text;
  Compactor c(text);
  HW_CHECK(read_entry_pieces(
      z, doc, limits.max_document_bytes, kDocumentEntry,
      [&](std::uint64_t size) { text.reserve(static_cast<std::size_t>(size)); },
      [&](std::string_view piece) { c.take(piece); }));
  return text;
}

Result<std::string> zip_document_text(zip_t* z, const Limits& limits, bool compact) {
  HW_TRY(doc, zip_document_entry(z, limits));
  return zip_document_text(z, doc, limits, compact);
}

Result<Bundle> zip_document(zip_t* z, const Limits& limits) {
  HW_TRY(text, zip_document_text(z, limits, false));
  auto b = store::transfer::read_bundle(text);
  if (!b) return fail(json_error(b.error()));
  HW_CHECK(hwx::check_bundle(*b));
  HW_CHECK(within_limits(*b, limits));
  return std::move(*b);
}

}  // namespace

Result<ExchangeFile> open_file(const fs::path& path, const Limits& limits) {
  HW_TRY(form, detect(path));
  ExchangeFile f;
  f.limits_ = limits;
  if (form == Form::text) {
    HW_TRY(bytes, read_text_file(path, limits));
    HW_TRY(b, parse_json(bytes, limits));
    f.bundle_ = std::move(b);
    return f;
  }
  HW_TRY(zip, open_zip(path));
  HW_TRY(doc, zip_document_entry(zip->archive, limits));
  const zip_int64_t n = zip_get_num_entries(zip->archive, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* raw = zip_get_name(zip->archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (raw == nullptr) return fail(zip_error(zip_strerror(zip->archive)));
    const std::string_view name(raw);
    if (name.size() > kMediaPrefix.size() && name.substr(0, kMediaPrefix.size()) == kMediaPrefix) {
      f.names_.emplace_back(name.substr(kMediaPrefix.size()));
      f.indexes_.push_back(static_cast<std::uint64_t>(i));
    }
  }
  f.spans_ = stored_spans(zip->fd, zip->archive, f.indexes_);
  // The document is unpacked by read_outline() on a reader of its own, so that the images
  // can be staged from the moment the archive is open; without a second reader, here.
  zip->document_index = doc;
  zip->document = reopen_zip(*zip);
  if (zip->document == nullptr) {
    HW_TRY(text, zip_document_text(zip->archive, doc, limits, true));
    f.text_ = std::move(text);
  }
  f.zip_ = std::move(zip);
  return f;
}

Result<void> ExchangeFile::read_outline() {
  if (!zip_ || outline_) return {};
  if (zip_t* own = std::exchange(zip_->document, nullptr); own != nullptr) {
    auto text = zip_document_text(own, zip_->document_index, limits_, true);
    zip_discard(own);
    if (!text) return fail(text.error());
    text_ = std::move(*text);
  }
  auto outline = store::transfer::read_outline(text_);
  if (!outline) {
    // The fault's line and column are those of the text as written, read on a reader of
    // its own: the images may be being staged from the archive meanwhile.
    zip_t* own = reopen_zip(*zip_);
    if (own == nullptr) return fail(json_error(outline.error()));
    auto written = zip_document_text(own, limits_, false);
    zip_discard(own);
    if (!written) return fail(written.error());
    auto again = store::transfer::read_outline(*written);
    return fail(json_error(again ? outline.error() : again.error()));
  }
  HW_CHECK(store::transfer::check_bundle(*outline));
  HW_CHECK(within_limits(*outline, limits_));
  outline_ = std::move(*outline);
  return {};
}

Result<ExchangeFile> read_file(const fs::path& path, const Limits& limits) {
  HW_TRY(f, open_file(path, limits));
  HW_CHECK(f.read_outline());
  return f;
}

Result<Bundle> read_document(const fs::path& path, const Limits& limits) {
  HW_TRY(form, detect(path));
  if (form == Form::text) {
    HW_TRY(bytes, read_text_file(path, limits));
    return parse_json(bytes, limits);
  }
  HW_TRY(zip, open_zip(path));
  return zip_document(zip->archive, limits);
}

namespace {

void scan_outline(std::string_view text, const store::transfer::TopicOutline& t, std::set<std::string>& names) {
  for (const auto& sc : t.head.scenarios) store::transfer::scan_media(sc, names);
  for (const auto& q : t.questions) store::transfer::scan_media_text(text.substr(q.offset, q.size), names);
  for (const auto& c : t.children) scan_outline(text, c, names);
}

}  // namespace

std::vector<std::string> ExchangeFile::referenced_media() const {
  if (!outline_) return store::transfer::media_refs(bundle());
  const auto head = store::transfer::media_refs(outline_->head);
  std::set<std::string> names(head.begin(), head.end());
  for (const auto& t : outline_->topics) scan_outline(text_, t, names);
  return {names.begin(), names.end()};
}

std::uint64_t absent_media(const std::vector<std::string>& names, const fs::path& media_dir) {
  std::uint64_t absent = 0;
  for (const auto& n : names) {
    std::error_code ec;
    if (!fs::is_regular_file(media_dir / n, ec)) ++absent;
  }
  return absent;
}

Result<std::string> ExchangeFile::media_bytes(std::size_t i) {
  if (!zip_ || i >= indexes_.size()) return fail(AppError::not_found());
  return read_entry(zip_->archive, indexes_[i], limits_.max_media_bytes, std::string(kMediaPrefix) + names_[i]);
}

namespace {

AppError name_mismatch(std::string_view name) {
  return AppError::invalid(fmt::format("{}: media/{}",
                                       i18n::tr("Bilddatei passt nicht zu ihrem Namen (beschädigter Export)",
                                                "Image file does not match its name (corrupted export)"),
                                       name));
}

// The bytes of a stored entry read from the file in pieces.
Result<void> read_span(int fd, const ExchangeFile::Span& span, std::uint64_t cap, std::string_view name,
                       const upload::media::ImageBatch::Pieces& take) {
  if (span.size > cap) return fail(entry_too_large(name, cap));
  // One buffer per reader thread, kept: a fresh one this large would be mapped and
  // unmapped each time, and each unmapping interrupts the process's other processors.
  thread_local std::vector<char> buf(256u << 10);
  for (std::uint64_t at = span.offset, end = span.offset + span.size; at < end;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, buf.size()));
    if (!pread_all(fd, buf.data(), n, at))
      return fail(zip_error(fmt::format("{}: {}", name, i18n::tr("weniger Daten als angegeben", "less data than declared"))));
    take(std::string_view(buf.data(), n));
    at += n;
  }
  return {};
}

// Media entry `index` named `name` into the batch, read straight into its hash and file:
// from the file's pages at `span` when given, else through libzip.
Result<void> stage_entry(zip_t* z, int fd, std::uint64_t index, const std::optional<ExchangeFile::Span>& span,
                         const std::string& name, const Limits& limits, upload::media::ImageBatch& batch) {
  const auto dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? name : name.substr(dot + 1);
  const std::string claimed = store::transfer::normalise_media_name(name);
  const std::string entry = std::string(kMediaPrefix) + name;
  HW_TRY(stored, batch.add_pieces(claimed, upload::media::mime_for_extension(ext),
                                  [&](const upload::media::ImageBatch::Pieces& take) {
                                    if (span) return read_span(fd, *span, limits.max_media_bytes, entry, take);
                                    return read_entry_pieces(z, index, limits.max_media_bytes, entry,
                                                             [](std::uint64_t) {}, take);
                                  }));
  if (stored != claimed) return fail(name_mismatch(name));
  return {};
}

}  // namespace

Result<void> ExchangeFile::add_media(upload::media::ImageBatch& batch, bool in_batches) {
  // Committed a batch at a time when asked: one flush of the folder per batch instead of
  // one per image.
  constexpr std::size_t kBatchFiles = 64;
  constexpr std::uint64_t kBatchBytes = 64ull << 20;
  for (std::size_t i = 0; i < names_.size(); ++i) {
    HW_CHECK(stage_entry(zip_->archive, zip_->fd, indexes_[i], spans_[i], names_[i], limits_, batch));
    if (in_batches && (batch.pending() >= kBatchFiles || batch.pending_bytes() >= kBatchBytes))
      HW_CHECK(batch.commit());
  }
  return {};
}

Result<void> ExchangeFile::add_media_in_parallel(upload::media::ImageBatch& batch) {
  // Hashing and copying the bytes are most of the work: the entries are shared out among
  // readers of their own, one per processor. The refusal is the one of the first refused
  // entry in archive order, as if they had been read one after the other: entries are
  // taken in order, and none after a refused one is begun.
  constexpr std::size_t kMaxReaders = 4;
  std::size_t readers = std::min({util::usable_processors(), kMaxReaders, names_.size()});
  std::vector<zip_t*> archives{zip_->archive};
  for (; archives.size() < readers;) {
    zip_t* z = reopen_zip(*zip_);
    if (z == nullptr) break;
    archives.push_back(z);
  }
  readers = archives.size();
  std::vector<std::unique_ptr<upload::media::ImageBatch>> batches;
  for (std::size_t r = 1; r < readers; ++r) batches.push_back(std::make_unique<upload::media::ImageBatch>(batch.dir()));
  std::vector<std::optional<AppError>> refusals(names_.size());
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> first_refused{names_.size()};
  auto work = [&](zip_t* z, upload::media::ImageBatch& into) {
    for (std::size_t i; (i = next.fetch_add(1)) < names_.size() && i < first_refused.load();) {
      auto staged = stage_entry(z, zip_->fd, indexes_[i], spans_[i], names_[i], limits_, into);
      if (staged) continue;
      refusals[i] = std::move(staged.error());
      for (std::size_t seen = first_refused.load(); i < seen && !first_refused.compare_exchange_weak(seen, i);) {
      }
    }
  };
  std::vector<std::thread> threads;
  try {
    for (std::size_t r = 1; r < readers; ++r) threads.emplace_back(work, archives[r], std::ref(*batches[r - 1]));
  } catch (const std::system_error&) {
    // Fewer threads: the ones there and this one read every entry.
  }
  work(archives[0], batch);
  for (auto& t : threads) t.join();
  for (std::size_t r = 1; r < readers; ++r) {
    zip_discard(archives[r]);
    batch.absorb(*batches[r - 1]);
  }
  if (const std::size_t i = first_refused.load(); i < names_.size()) return fail(std::move(*refusals[i]));
  return {};
}

Result<std::uint64_t> ExchangeFile::store_media(const fs::path& media_dir) {
  // Every image is on disk before this returns (and so before the import that refers to
  // it commits). What was stored before a failure stays, as with single stores.
  upload::media::ImageBatch batch(media_dir);
  auto all = add_media(batch, true);
  auto committed = batch.commit();
  if (!all) return fail(all.error());
  HW_CHECK(committed);
  return names_.size();
}

Result<std::unique_ptr<upload::media::ImageBatch>> ExchangeFile::stage_media(const fs::path& media_dir) {
  auto batch = std::make_unique<upload::media::ImageBatch>(media_dir);
  if (zip_) HW_CHECK(add_media_in_parallel(*batch));
  // Flushed while the caller builds its rows; commit() waits for it.
  batch->start_flush();
  return batch;
}

MediaStaging::MediaStaging(ExchangeFile& file, fs::path media_dir) : file_(file), media_dir_(std::move(media_dir)) {
  auto stage = [this] {
    try {
      staged_ = file_.stage_media(media_dir_);
    } catch (const std::exception& e) {
      staged_ = fail(AppError::io(e.what()));
    }
  };
  try {
    thread_ = std::thread(stage);
  } catch (const std::system_error&) {
    stage();  // no thread to be had: staged here, before the rows
  }
}

MediaStaging::~MediaStaging() { wait(); }

void MediaStaging::wait() {
  if (waited_) return;
  if (thread_.joinable()) thread_.join();
  waited_ = true;
}

Result<void> MediaStaging::finished() {
  wait();
  if (!*staged_) return fail(staged_->error());
  return {};
}

Result<void> MediaStaging::commit() {
  HW_CHECK(finished());
  return (**staged_)->commit();
}

void MediaStaging::take_back() {
  wait();
  if (*staged_) (**staged_)->take_back();
}

AppError MediaStaging::refusal_or(AppError rows) {
  wait();
  if (!*staged_) return staged_->error();
  return rows;
}

// --- Writing ------------------------------------------------------------------------------

namespace {

bool ends_in_json(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == "json";
}

// Fixed time and attributes make two exports of one document the same bytes.
bool fix_entry(zip_t* z, zip_int64_t index, std::int32_t method) {
  const auto i = static_cast<zip_uint64_t>(index);
  return zip_set_file_compression(z, i, method, 0) == 0 && zip_file_set_dostime(z, i, 0, 0x0021, 0) == 0 &&
         zip_file_set_external_attributes(z, i, 0, ZIP_OPSYS_UNIX, 0100644u << 16) == 0;
}

}  // namespace

namespace {

// The archive's bytes go to `path` through this source instead of libzip's file
// source, so that the disk starts on them while the rest is written: the flush before
// the rename then has little left to wait for (an export's images are far below the
// share of memory at which the kernel starts writing on its own). Creates a new file
// only; libzip writes and patches it with writes and seeks as with its own source.
class ArchiveSink {
 public:
  explicit ArchiveSink(fs::path path) : path_(std::move(path)) { zip_error_init(&error_); }
  ~ArchiveSink() {
    if (fd_ >= 0) ::close(fd_);
    zip_error_fini(&error_);
  }

  static zip_int64_t call(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<ArchiveSink*>(self)->command(data, len, cmd);
  }

 private:
  static constexpr off_t kWritebackStep = 16 << 20;

  zip_int64_t failed(int zip_code, int sys) {
    zip_error_set(&error_, zip_code, sys);
    return -1;
  }

  zip_int64_t command(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE | zip_source_make_command_bitmap(ZIP_SOURCE_ACCEPT_EMPTY, -1);
      case ZIP_SOURCE_ACCEPT_EMPTY:
        return 0;
      case ZIP_SOURCE_STAT:
        // No archive there yet: libzip starts a new one, as for a missing file.
        return failed(ZIP_ER_READ, ENOENT);
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, len);
      case ZIP_SOURCE_BEGIN_WRITE:
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) return failed(ZIP_ER_OPEN, errno);
        at_ = written_ = started_ = 0;
        return 0;
      case ZIP_SOURCE_WRITE: {
        const char* p = static_cast<const char*>(data);
        zip_uint64_t left = len;
        while (left > 0) {
          const ssize_t n = ::write(fd_, p, left);
          if (n < 0) {
            if (errno == EINTR) continue;
            return failed(ZIP_ER_WRITE, errno);
          }
          p += n;
          left -= static_cast<zip_uint64_t>(n);
          at_ += n;
        }
        written_ = std::max(written_, at_);
        if (written_ - started_ >= kWritebackStep) {
          (void)::sync_file_range(fd_, started_, written_ - started_, SYNC_FILE_RANGE_WRITE);
          started_ = written_;
        }
        return static_cast<zip_int64_t>(len);
      }
      case ZIP_SOURCE_SEEK_WRITE: {
        auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &error_);
        if (args == nullptr) return -1;
        const off_t at = ::lseek(fd_, args->offset, args->whence);
        if (at < 0) return failed(ZIP_ER_SEEK, errno);
        at_ = at;
        return 0;
      }
      case ZIP_SOURCE_TELL_WRITE:
        return at_;
      case ZIP_SOURCE_COMMIT_WRITE:
        if (::close(fd_) != 0) {
          fd_ = -1;
          return failed(ZIP_ER_WRITE, errno);
        }
        fd_ = -1;
        return 0;
      case ZIP_SOURCE_ROLLBACK_WRITE:
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        ::unlink(path_.c_str());
        return 0;
      case ZIP_SOURCE_REMOVE:
        ::unlink(path_.c_str());
        return 0;
      case ZIP_SOURCE_FREE:
        return 0;
      default:
        // Reading: there is nothing to read from a new archive.
        return failed(ZIP_ER_OPNOTSUPP, 0);
    }
  }

  fs::path path_;
  zip_error_t error_;
  int fd_ = -1;
  off_t at_ = 0, written_ = 0, started_ = 0;  // the position, the end, the end of the writeback begun
};

// The document written into `file` through a writer, and the media names `write` answers.
Result<std::vector<std::string>> write_document(const fs::path& file, const DocumentSource& write) {
  std::FILE* out = std::fopen(file.c_str(), "wbe");
  if (out == nullptr) return fail(zip_error(errno_text(errno)));
  int write_errno = 0;
  store::transfer::DocumentWriter w([&](std::string_view piece) {
    if (std::fwrite(piece.data(), 1, piece.size(), out) == piece.size()) return true;
    write_errno = errno;
    return false;
  });
  auto names = write(w);
  if (std::fflush(out) != 0 && write_errno == 0) write_errno = errno;
  if (std::fclose(out) != 0 && write_errno == 0) write_errno = errno;
  if (!names) return fail(names.error());
  if (w.failed() || write_errno != 0) return fail(zip_error(errno_text(write_errno != 0 ? write_errno : EIO)));
  return names;
}

}  // namespace

Result<WriteOutcome> write_file(const fs::path& path, const Bundle& b, const fs::path& media_dir) {
  return write_file(
      path,
      [&](store::transfer::DocumentWriter& w) -> Result<std::vector<std::string>> {
        w.open_document(b);
        w.topics(b.topics);
        w.close_document(b);
        return store::transfer::media_refs(b);
      },
      media_dir);
}

Result<WriteOutcome> write_file(const fs::path& path, const DocumentSource& write, const fs::path& media_dir) {
  WriteOutcome out;
  std::error_code ignored;
  if (ends_in_json(path)) {
    const fs::path temp = util::temp_path_for(path);
    auto names = write_document(temp, write);
    if (!names) {
      fs::remove(temp, ignored);
      return fail(names.error());
    }
    if (auto ec = util::commit_temp_file(temp, path)) return fail(zip_error(ec.message()));
    return out;
  }
  // The document goes to a file of its own first, from which the archive deflates it.
  const fs::path text_file = util::temp_path_for(path);
  auto names = write_document(text_file, write);
  struct Remove {
    const fs::path& file;
    ~Remove() {
      std::error_code ec;
      fs::remove(file, ec);
    }
  } remove_text{text_file};
  if (!names) return fail(names.error());
  const fs::path temp = util::temp_path_for(path);
  ArchiveSink sink(temp);
  zip_t* z = nullptr;
  {
    zip_error_t e;
    zip_error_init(&e);
    zip_source_t* target = zip_source_function_create(&ArchiveSink::call, &sink, &e);
    if (target != nullptr) {
      z = zip_open_from_source(target, ZIP_CREATE | ZIP_TRUNCATE, &e);
      if (z == nullptr) zip_source_free(target);
    }
    if (z == nullptr) {
      std::string cause = zip_error_strerror(&e);
      zip_error_fini(&e);
      return fail(zip_error(cause));
    }
    zip_error_fini(&e);
  }
  auto abandon = [&](std::string cause) {
    zip_discard(z);
    std::error_code ec;
    fs::remove(temp, ec);
    return fail(zip_error(cause));
  };
  zip_source_t* doc = zip_source_file(z, text_file.c_str(), 0, 0);
  if (doc == nullptr) return abandon(zip_strerror(z));
  const zip_int64_t di = zip_file_add(z, std::string(kDocumentEntry).c_str(), doc, ZIP_FL_ENC_UTF_8);
  if (di < 0) {
    zip_source_free(doc);
    return abandon(zip_strerror(z));
  }
  if (!fix_entry(z, di, ZIP_CM_DEFLATE)) return abandon(zip_strerror(z));
  for (const auto& name : *names) {
    // libzip reads the file when the archive is closed; what cannot be opened now is missing.
    const auto file = upload::media::resolve_ref(media_dir, name);
    std::ifstream probe;
    if (file) probe.open(*file, std::ios::binary);
    if (!file || !probe) {
      out.missing.push_back(name);
      continue;
    }
    probe.close();
    zip_source_t* src = zip_source_file(z, file->c_str(), 0, 0);
    if (src == nullptr) {
      out.missing.push_back(name);
      continue;
    }
    const zip_int64_t mi = zip_file_add(z, (std::string(kMediaPrefix) + name).c_str(), src, ZIP_FL_ENC_UTF_8);
    if (mi < 0) {
      zip_source_free(src);
      return abandon(zip_strerror(z));
    }
    if (!fix_entry(z, mi, ZIP_CM_STORE)) return abandon(zip_strerror(z));
    ++out.written;
  }
  if (zip_close(z) != 0) return abandon(zip_strerror(z));
  if (auto ec = util::commit_temp_file(temp, path)) return fail(zip_error(ec.message()));
  return out;
}

}  // namespace hw::hwx
