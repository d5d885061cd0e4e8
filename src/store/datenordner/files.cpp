// The data folder's places and names: which folder is chosen, where it really lies,
// this computer's and user's names, the lock file, the rename that waits for a busy
// target, and the copy of images that only adds.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include <fmt/core.h>

#include "i18n.hpp"
#include "log.hpp"
#include "platform/child.hpp"
#include "question/media_files.hpp"
#include "store/datenordner/datenordner.hpp"
#include "store/datenordner/detail.hpp"
#include "text/text.hpp"

namespace hw::store::datenordner {

namespace {

// Unset and invalid UTF-8 both give none, but a variable set to nothing gives an empty string.
// Callers rely on the difference: an empty COMPUTERNAME still wins over the later fallbacks.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !text::valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// Folds only A to Z and compares all other bytes as they are, so the result does not depend on the
// locale and a character outside ASCII matches only itself.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

using detail::exists_entry;
using detail::is_file;

// Absolute, with links resolved as far as the path exists, for the inside-App test.
fs::path comparable(const fs::path& p) {
  // The path may not exist yet, which weakly_canonical accepts. When it fails, the fallback only
  // tidies the text of the path and leaves links unresolved.
  std::error_code ec;
  auto c = fs::weakly_canonical(p, ec);
  if (!ec) return c;
  auto a = fs::absolute(p, ec);
  return (ec ? p : a).lexically_normal();
}

// Compares component by component, not as text: with outer "/a/app", both "/a/app/x" and "/a/app"
// itself are inside, while "/a/apple" is not.
bool lies_inside(const fs::path& inner, const fs::path& outer) {
  const fs::path a = comparable(inner), b = comparable(outer);
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    if (bi->empty() && std::next(bi) == b.end()) break;  // a trailing separator
    if (ai == a.end() || *ai != *bi) return false;
  }
  return true;
}

}  // namespace

std::string detail::sync_file(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::error_code(errno, std::generic_category()).message();
  std::string e;
  // The message is taken before close, which may change errno.
  if (::fsync(fd) != 0) e = std::error_code(errno, std::generic_category()).message();
  ::close(fd);
  return e;
}

Uhr system_uhr() {
  return Uhr{[]() -> std::uint64_t {
               const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
               // A time before 1970 becomes 0, and decide (open.cpp) treats 0 as no usable time:
               // another computer's lock then counts as current whatever its age.
               return s < 0 ? 0 : static_cast<std::uint64_t>(s);
             },
             [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

// The name goes into F/sperre.json and is compared with it at the next start, so it has to stay
// the same between starts; under a changed name this computer's own lock looks like another's.
std::string computer_name() {
  if (auto v = env_text("COMPUTERNAME")) return *v;
  if (auto r = platform::run_child({"hostname"}); r && r->exit_status == 0 && text::valid_utf8(r->out)) {
    auto t = text::trim(r->out);
    if (!t.empty()) return std::string(t);
  }
  return "unbekannt";
}

std::string user_name() {
  if (auto v = env_text("USERNAME")) return *v;
  if (auto v = env_text("USER")) return *v;
  return "unbekannt";
}

std::optional<std::string> data_dir_from_env() {
  auto raw = env_text("HALLWERK_DATA_DIR");
  if (!raw) return std::nullopt;
  const std::string_view s = text::trim(*raw);
  std::string out;
  std::size_t pos = 0;
  // Each round copies the text before a pair of percent signs, then the value. With HOME=/home/a,
  // "%HOME%/hw" has open 0 and close 5, appends "/home/a", goes on at 6 and finally takes "/hw".
  while (pos < s.size()) {
    const auto open = s.find('%', pos);
    if (open == std::string_view::npos) {
      out += s.substr(pos);
      break;
    }
    const auto close = s.find('%', open + 1);
    // A percent sign without a partner is plain text: the rest is kept from pos on, sign included.
    if (close == std::string_view::npos) {
      out += s.substr(pos);
      break;
    }
    out += s.substr(pos, open - pos);
    const std::string name(s.substr(open + 1, close - open - 1));
    // "%%" and names that are not set stay in the result as written, percent signs included.
    std::optional<std::string> value = name.empty() ? std::nullopt : env_text(name.c_str());
    if (value)
      out += *value;  // not expanded again
    else
      out += s.substr(open, close - open + 1);
    pos = close + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Stored folder names are compared as text (see in_sync), so both sides must come from this
// function; a path that is not valid UTF-8 would otherwise not match its own record.
std::string path_text(const fs::path& p) { return text::make_valid(p.string()); }

std::optional<std::pair<fs::path, Quelle>> chosen_folder(const fs::path& app) {
  if (auto env = data_dir_from_env()) return std::pair{fs::path(*env), Quelle::it};
  // A blank choice counts as none; otherwise the stored text is used as it is, without another
  // check_folder_location.
  if (auto w = read_wahl(app / "datenordner-wahl.json"); w && !text::is_blank(w->ordner))
    return std::pair{fs::path(w->ordner), Quelle::eigen};
  return std::nullopt;
}

Result<fs::path> check_folder_location(const fs::path& app, const fs::path& chosen) {
  fs::path resolved = chosen;
  std::string last = chosen.filename().string();
  if (last.empty()) last = chosen.parent_path().filename().string();  // "…/hallwerk/"
  // "/share" with neither file in it becomes "/share/HallWerk", while "/share/hallwerk" stays. The
  // readme counts too, so a half-made folder without a database is recognised and not nested once
  // more.
  if (!is_file(chosen / "hallwerk.db") && !exists_entry(chosen / kReadme) && !ascii_iequals(last, "hallwerk"))
    resolved = chosen / "HallWerk";
  if (lies_inside(resolved, app))
    return fail(invalid_tr("Der Datenordner darf nicht im Programmverzeichnis von HallWerk liegen",
                           "The data folder must not be inside HallWerk's own directory"));
  return resolved;
}

Result<fs::path> save_choice(const fs::path& app, const fs::path& chosen, bool einrichten) {
  auto resolved = check_folder_location(app, chosen);
  if (!resolved) return resolved;
  const fs::path file = app / "datenordner-wahl.json";
  // The resolved path is stored, not the chosen one, so later starts do not depend on what the
  // chosen folder then holds. A refused location leaves the previous choice file untouched.
  if (auto w = write_wahl(file, Wahl{path_text(*resolved), einrichten}); !w)
    return fail(AppError::io(choice_not_saved(file, w.error().message())));
  return resolved;
}

std::string choice_not_saved(const fs::path& file, const std::string& why) {
  // The pattern is picked by language at run time, hence fmt::runtime; no compile-time check
  // covers it, so both texts must keep exactly two placeholders, file first.
  return fmt::format(fmt::runtime(i18n::tr("Die Wahl des Datenordners ließ sich nicht in „{}“ speichern: {}",
                                            "The choice of data folder could not be saved to “{}”: {}")),
                     path_text(file), why);
}

Result<void> write_lock_file(DatenordnerZustand& state, const fs::path& folder, bool keep, std::uint64_t seit) {
  const std::uint64_t now = state.uhr.jetzt();
  return write_sperre(folder / "sperre.json", Sperre{state.rechner, state.benutzer, keep ? seit : now, now});
}

Result<void> rename_with_retry(const fs::path& from, const fs::path& to, const Uhr& uhr) {
  std::error_code ec;
  // 21 attempts with 20 waits of 250 ms between them make the 5 s; the last failure returns
  // without waiting. The wait goes through uhr, so a test need not really sleep.
  for (int attempt = 1;; ++attempt) {
    fs::rename(from, to, ec);
    if (!ec) return {};
    // A missing source or folder never comes back by waiting; a busy target may.
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory || attempt == 21)
      return fail(AppError::io(ec.message()));
    uhr.warten(std::chrono::milliseconds(250));
  }
}

Result<void> copy_media(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) return {};
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;  // a listing that stops midway copies what it saw
    const fs::directory_entry& e = *it;
    std::error_code sec;
    // symlink_status does not follow links, so a link is skipped even when it points to a proper
    // image.
    const auto st = e.symlink_status(sec);
    if (sec || fs::is_symlink(st) || !fs::is_regular_file(st)) continue;
    // Only files of the stored form come in (a temporary ".neu" or any other name never does).
    const std::string name = e.path().filename().string();
    if (!question::is_stored_media_name(name)) continue;
    const fs::path dest = target / e.path().filename();
    // The name alone decides; the contents are not compared. A dangling link in the target also
    // counts as present.
    if (exists_entry(dest)) continue;
    std::error_code wec;
    // Created only once there is something to copy, so a source without fitting files leaves no
    // empty media folder behind.
    fs::create_directories(target, wec);
    if (wec) return fail(AppError::io(wec.message()));
    fs::path temp = dest;
    temp += ".neu";
    // Overwriting applies to the temporary name alone: a rest of an earlier copy cut short is
    // replaced here.
    fs::copy_file(e.path(), temp, fs::copy_options::overwrite_existing, wec);
    if (wec) return fail(AppError::io(wec.message()));
    // Checked in the copy, which nobody else changes: its content gives its name and is of
    // the kind the name says, else it is left out (an SVG page named .png, a planted file).
    if (!question::file_fits_name(temp, name)) {
      // One rejected file does not stop the others. As its target name never appears, the next run
      // copies, checks and reports it again.
      fs::remove(temp, wec);
      log_line("Mediendatei nicht übernommen (Inhalt passt nicht zum Namen): {}", path_text(e.path()));
      continue;
    }
    // Flushed before the rename, or a crash could leave the final name on incomplete content,
    // which later runs would skip as present.
    if (auto se = detail::sync_file(temp); !se.empty()) return fail(AppError::io(se));
    fs::rename(temp, dest, wec);
    if (wec) return fail(AppError::io(wec.message()));
  }
  return {};
}

}  // namespace hw::store::datenordner
