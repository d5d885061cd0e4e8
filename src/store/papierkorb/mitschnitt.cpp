// The recording of one deletion: the pre-update hook, what it keeps, and the entry it stores.
#include "store/papierkorb/detail.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <system_error>

#include "i18n.hpp"
#include "json/json.hpp"
#include "text/text.hpp"
#include "util/decimal.hpp"
#include "util/fortschritt.hpp"
#include "util/processors.hpp"

namespace hw::store::papierkorb {
namespace {

// The foreign-key columns of every recorded table by index, with the table each points
// to: the last key of a column wins, and a column is matched by its exact name, as
// foreign_keys and outside_rows take them.
Result<void> load_keys(Connection& conn, Aufzeichnung& tables) {
  HW_TRY(keys, conn.query<std::string, std::string, std::string>(
                   "SELECT m.name, f.\"from\", f.\"table\" FROM sqlite_master m, pragma_foreign_key_list(m.name) f\n"
                   " WHERE m.type = 'table'"));
  if (keys.empty()) return {};
  std::map<std::pair<std::string, std::string>, std::string> target;
  for (auto& [table, from, to] : keys) target.insert_or_assign(std::pair{table, from}, std::move(to));
  HW_TRY(cols, conn.query<std::string, std::int64_t, std::string>(
                   "SELECT m.name, c.cid, c.name FROM sqlite_master m, pragma_table_xinfo(m.name) c\n"
                   " WHERE m.type = 'table'"));
  for (const auto& [table, cid, name] : cols) {
    auto it = target.find(std::pair{table, name});
    auto t = tables.find(table);
    if (it == target.end() || t == tables.end() || cid < 0) continue;
    t->second.fks.push_back(TabelleAuf::Schluessel{static_cast<std::uint32_t>(cid), it->second, {}, 0, {}});
  }
  for (auto& [name, t] : tables) {
    std::sort(t.fks.begin(), t.fks.end(), [](const auto& a, const auto& b) { return a.column < b.column; });
  }
  return {};
}

}  // namespace

// The recordings running on this thread, innermost last: SQLite hands back only the
// previous hook's argument, so an inner recording knows the outer one by this list.
static thread_local std::vector<Mitschnitt::Impl*> active_recordings;

namespace {

std::mutex fresh_mutex;
std::map<const sqlite3*, std::vector<FreshEntry>> fresh_entries;
constexpr std::size_t kFreshKept = 4;

}  // namespace

void keep_fresh(sqlite3* db, std::int64_t id, std::string_view text, std::size_t hash,
                std::optional<std::int64_t> data_version, std::vector<RowKey>&& needed) {
  FreshEntry e{id, text.size(), hash, sqlite3_total_changes64(db), data_version, std::move(needed)};
  std::lock_guard lock(fresh_mutex);
  auto& kept = fresh_entries[db];
  if (kept.size() >= kFreshKept) kept.erase(kept.begin());
  kept.push_back(std::move(e));
}

// What was kept for entry `id`; taken out.
std::optional<FreshEntry> take_fresh(const sqlite3* db, std::int64_t id) {
  std::lock_guard lock(fresh_mutex);
  auto it = fresh_entries.find(db);
  if (it == fresh_entries.end()) return std::nullopt;
  auto& kept = it->second;
  for (auto e = kept.rbegin(); e != kept.rend(); ++e) {
    if (e->id != id) continue;
    std::optional<FreshEntry> out(std::move(*e));
    kept.erase(std::next(e).base());
    if (kept.empty()) fresh_entries.erase(it);
    return out;
  }
  return std::nullopt;
}

// The entry kept for `id` holds from now on: the statement that stored it went on after
// the store (its last trigger steps, its own count of rows) and has committed.
void settle_fresh(sqlite3* db, std::int64_t id, std::optional<std::int64_t> data_version) {
  std::lock_guard lock(fresh_mutex);
  auto it = fresh_entries.find(db);
  if (it == fresh_entries.end()) return;
  for (auto& e : it->second) {
    if (e.id != id) continue;
    e.changes = sqlite3_total_changes64(db);
    e.data_version = data_version;
  }
}

void Mitschnitt::Impl::keep_old(TabelleAuf& t, sqlite3_int64 rowid) {
  if (!t.first_time(rowid)) return;  // the first old state wins; an inserted row has none
  Alt& a = t.alt.emplace_back();
  a.rowid = rowid;
  const int n = std::max(sqlite3_preupdate_count(db), 0);
  a.count = static_cast<std::uint32_t>(n);
  constexpr std::size_t kCell = 1 + 8;
  char* out = raw.reserve(2 * sizeof(void*) + kCell * static_cast<std::size_t>(n));
  const auto put = [&out](const auto& v) {
    std::memcpy(out, &v, sizeof v);
    out += sizeof v;
  };
  put(&t);
  put(&a);
  std::size_t f = 0;  // the next foreign-key column
  for (int c = 0; c < n; ++c) {
    const auto column = static_cast<std::uint32_t>(c);
    TabelleAuf::Schluessel* key = f < t.fks.size() && t.fks[f].column == column ? &t.fks[f++] : nullptr;
    sqlite3_value* v = nullptr;
    if (sqlite3_preupdate_old(db, c, &v) != SQLITE_OK || v == nullptr) {
      broken = true;
      *out++ = 'n';
      continue;
    }
    if (v == static_null) {
      *out++ = 'g';
      if (key) ++key->gaps;
      continue;
    }
    switch (const int type = sqlite3_value_type(v)) {
      case SQLITE_INTEGER: {
        const auto i = static_cast<std::int64_t>(sqlite3_value_int64(v));
        *out++ = 'i';
        put(i);
        if (key) key->count(i);
        break;
      }
      case SQLITE_FLOAT:
        *out++ = 'r';
        put(sqlite3_value_double(v));
        break;
      case SQLITE_TEXT:
      case SQLITE_BLOB: {
        const bool text = type == SQLITE_TEXT;
        auto p = !text || utf8_file ? static_cast<const char*>(sqlite3_value_blob(v))
                                    : reinterpret_cast<const char*>(sqlite3_value_text(v));
        const auto length = static_cast<std::uint64_t>(p ? sqlite3_value_bytes(v) : 0);
        raw.written_to(out);
        out = raw.reserve(kCell + length + kCell * static_cast<std::size_t>(n - c - 1));
        *out++ = text ? 't' : 'b';
        put(length);
        if (length) std::memcpy(out, p, length);
        out += length;
        break;
      }
      default: *out++ = 'n';
    }
  }
  raw.written_to(out);
  if (raw.used >= kChunk) hand_over();
}

void Mitschnitt::Impl::on_change(int op, const char* zdb, const char* name, sqlite3_int64 k1, sqlite3_int64 k2) {
  if (zdb == nullptr || name == nullptr || std::string_view(zdb) != "main") return;
  TabelleAuf* t = table(name);
  if (t == nullptr) return;
  if (op == SQLITE_DELETE || op == SQLITE_UPDATE) {
    keep_old(*t, k1);
    // Every 1,024 rows: the watch itself tells at most every 100 ms. Below the total
    // until the deletion is done, however far the estimate was off.
    if (expected > 0 && (++recorded & 1023) == 0) {
      (void)util::fortschritt::step(static_cast<std::uint64_t>(std::min(recorded, expected - 1)),
                                    static_cast<std::uint64_t>(expected));
    }
  }
  if (op == SQLITE_INSERT || (op == SQLITE_UPDATE && k2 != k1)) (void)t->first_time(k2);
}

void Mitschnitt::Impl::hook(void* arg, sqlite3* db, int op, const char* zdb, const char* name, sqlite3_int64 k1,
                            sqlite3_int64 k2) {
  auto* self = static_cast<Impl*>(arg);
  try {
    self->on_change(op, zdb, name, k1, k2);
  } catch (...) {
    self->broken = true;
  }
  if (self->prev_fn != nullptr) self->prev_fn(self->prev_arg, db, op, zdb, name, k1, k2);
}

void Mitschnitt::Impl::uninstall() {
  if (!installed) return;
  drain();
  sqlite3_preupdate_hook(db, prev_fn, prev_arg);
  installed = false;
  std::erase(active_recordings, this);
}

Mitschnitt::Mitschnitt(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Mitschnitt::Mitschnitt(Mitschnitt&&) noexcept = default;
Mitschnitt::~Mitschnitt() {
  if (impl_) impl_->uninstall();
}

Result<Mitschnitt> Mitschnitt::start(Connection& conn, std::int64_t expected) {
  HW_TRY(names, snapshot_tables(conn));
  auto impl = std::make_unique<Impl>();
  impl->expected = expected;
  impl->db = conn.get();
  impl->conn = &conn;
  // The value the hook hands out for a field that a short record lacks: SQLite's shared
  // NULL, the same object a statement without a row answers for any column.
  impl->static_null = sqlite3_column_value(nullptr, 0);
  HW_TRY(encoding, conn.query_value<std::string>("PRAGMA main.encoding"));
  impl->utf8_file = encoding.value_or("") == "UTF-8";
  impl->raw.grow(16 << 10);
  for (auto& n : names) impl->tables.try_emplace(std::move(n));
  HW_CHECK(load_keys(conn, impl->tables));
  void* prev = sqlite3_preupdate_hook(impl->db, &Impl::hook, impl.get());
  impl->prev_arg = prev;
  impl->installed = true;
  if (prev != nullptr) {
    if (std::find(active_recordings.begin(), active_recordings.end(), prev) == active_recordings.end()) {
      // Nothing else in the process installs a pre-update hook, and one we do not know
      // could not be chained (SQLite does not hand back its function): refuse.
      sqlite3_preupdate_hook(impl->db, nullptr, prev);
      impl->installed = false;
      return fail(invalid_tr("Papierkorb: fremder Pre-Update-Hook aktiv", "Trash: a foreign pre-update hook is active"));
    }
    impl->prev_fn = &Impl::hook;
  }
  active_recordings.push_back(impl.get());
  return Mitschnitt(std::move(impl));
}

namespace {

// The column's affinity from its declared type (SQLite's rules).
char affinity(std::string_view decl) {
  std::string t = text::to_lower(decl);
  if (t.find("int") != std::string::npos) return 'i';
  if (t.find("char") != std::string::npos || t.find("clob") != std::string::npos ||
      t.find("text") != std::string::npos)
    return 't';
  if (t.empty() || t.find("blob") != std::string::npos) return 'b';
  if (t.find("real") != std::string::npos || t.find("floa") != std::string::npos ||
      t.find("doub") != std::string::npos)
    return 'r';
  return 'n';
}

// A column default as the schema stores it, read as a literal: NULL, TRUE, FALSE, a
// signed decimal or hexadecimal number, 'text' or X'blob', in any number of parentheses.
// ALTER TABLE ADD COLUMN takes only constant defaults, and ours are all literals; the
// text comes from the file, so it is parsed here and never run as SQL.
struct Literal {
  Wert value;
  bool boolean = false;     // TRUE or FALSE: a TEXT column reads them as integers
  std::string decimal_text;  // a decimal number as written (sign '-' kept): what a TEXT column reads
};

std::optional<Literal> parse_default(std::string_view t) {
  auto trim = [](std::string_view& v) {
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
  };
  trim(t);
  while (t.size() >= 2 && t.front() == '(' && t.back() == ')') {
    t = t.substr(1, t.size() - 2);
    trim(t);
  }
  const std::string word = text::to_lower(t);
  if (word == "null") return Literal{Wert::null(), false, {}};
  if (word == "true" || word == "false") return Literal{Wert::integer(word == "true" ? 1 : 0), true, {}};
  if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') {
    std::string out;
    for (std::size_t i = 1; i + 1 < t.size(); ++i) {
      if (t[i] == '\'') {
        if (i + 2 >= t.size() || t[i + 1] != '\'') return std::nullopt;
        ++i;
      }
      out += t[i];
    }
    return Literal{Wert::text(std::move(out)), false, {}};
  }
  if (t.size() >= 3 && (t[0] == 'x' || t[0] == 'X') && t[1] == '\'' && t.back() == '\'') {
    std::string_view hex = t.substr(2, t.size() - 3);
    if (hex.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes(hex.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      auto [p, ec] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, bytes[i], 16);
      if (ec != std::errc() || p != hex.data() + 2 * i + 2) return std::nullopt;
    }
    return Literal{Wert::blob(std::move(bytes)), false, {}};
  }
  bool negative = false;
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
    trim(t);
  }
  if (t.empty()) return std::nullopt;
  const char* b = t.data();
  const char* e = t.data() + t.size();
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    std::uint64_t u = 0;
    auto [p, ec] = std::from_chars(b + 2, e, u, 16);
    if (ec != std::errc() || p != e) return std::nullopt;
    const auto v = static_cast<std::int64_t>(u);  // SQLite reads hexadecimal as two's complement
    return Literal{Wert::integer(negative ? static_cast<std::int64_t>(0 - u) : v), false, {}};
  }
  const std::string written = (negative ? "-" : "") + std::string(t);
  if (t.find_first_not_of("0123456789") == std::string_view::npos) {
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(b, e, v);
    if (ec == std::errc() && p == e) return Literal{Wert::integer(negative ? -v : v), false, written};
    if (negative && t == "9223372036854775808") {
      return Literal{Wert::integer(std::numeric_limits<std::int64_t>::min()), false, written};
    }
  }
  double d = 0;
  auto [p, ec] = std::from_chars(b, e, d);
  if ((ec != std::errc() && ec != std::errc::result_out_of_range) || p != e) return std::nullopt;
  if (ec == std::errc::result_out_of_range && d == 0) d = HUGE_VAL;  // SQLite reads it as infinite
  if (ec == std::errc::result_out_of_range && d != HUGE_VAL) d = 0;   // too small: zero
  return Literal{Wert::real(negative ? -d : d), false, written};
}

// The value a row written before an ALTER TABLE ADD COLUMN reads for that column: its
// default with the column's affinity applied.
Result<std::vector<Wert>> column_defaults(Connection& conn, std::string_view table) {
  HW_TRY(cols, conn.query<std::string, std::optional<std::string>>(
                   "SELECT type, dflt_value FROM pragma_table_info(?1, 'main') ORDER BY cid", table));
  std::vector<Wert> out;
  std::optional<Connection> probe;
  for (const auto& [decl, dflt] : cols) {
    if (!dflt) {
      out.push_back(Wert::null());
      continue;
    }
    // Anything but a literal reads as NULL in an old row, as SQLite itself reads it.
    auto lit = parse_default(*dflt);
    if (!lit) {
      out.push_back(Wert::null());
      continue;
    }
    // A number written without quotes gets NUMERIC where the column has no affinity.
    const char declared = affinity(decl);
    if (lit->boolean && declared == 't') {  // TRUE and FALSE stay integers there
      out.push_back(lit->value);
      continue;
    }
    const char aff = declared == 'b' && !lit->decimal_text.empty() ? 'n' : declared;
    const bool as_written = aff == 't' && !lit->decimal_text.empty();
    if (lit->value.art == Wert::Art::null && !as_written) {  // NULL, or a number too large
      out.push_back(Wert::null());
      continue;
    }
    if (!probe) {
      // SQLite's own conversion rules, applied by storing the value in a column of the
      // same affinity on a private scratch database.
      HW_TRY(c, Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX));
      HW_CHECK(c.exec("CREATE TABLE a (t TEXT, i INTEGER, r REAL, n NUMERIC, b BLOB)"));
      probe = std::move(c);
    }
    const std::string col(1, aff);
    HW_CHECK(probe->exec("DELETE FROM a"));
    HW_TRY(ins, probe->prepare("INSERT INTO a (" + col + ") VALUES (?1)"));
    const Wert& w = lit->value;
    if (as_written) {
      ins.bind(1, std::string_view(lit->decimal_text));
    } else {
      switch (w.art) {
        case Wert::Art::integer: ins.bind(1, w.i); break;
        case Wert::Art::real: ins.bind(1, w.r); break;
        case Wert::Art::blob: ins.bind(1, Blob(std::span<const std::uint8_t>(w.b))); break;
        default: ins.bind(1, std::string_view(w.s)); break;
      }
    }
    HW_CHECK(ins.run());
    HW_TRY(st, probe->prepare("SELECT " + col + " FROM a"));
    HW_TRY(has, st.step());
    out.push_back(has ? from_sqlite(sqlite3_column_value(st.get(), 0)) : Wert::null());
  }
  return out;
}

}  // namespace

namespace {

// A recorded row's cells with the fields of a short record filled in from `defaults`
// (JSON text by column).
void append_cells(std::string& out, const TabelleAuf& t, const Alt& a, const std::vector<std::string>& defaults) {
  const std::string& piece = t.pieces[a.piece];
  std::size_t at = a.begin;
  for (auto g = a.gaps_begin; g < a.gaps_end; ++g) {
    const Luecke& gap = t.gaps[g];
    out.append(piece, at, gap.at - at);
    out += gap.column < defaults.size() ? std::string_view(defaults[gap.column]) : std::string_view("null");
    at = gap.at;
  }
  out.append(piece, at, a.end - at);
}

bool is_gap(const TabelleAuf& t, const Alt& a, std::uint32_t column) {
  for (auto g = a.gaps_begin; g < a.gaps_end; ++g)
    if (t.gaps[g].column == column) return true;
  return false;
}

// The cells of a recorded row as from_sqlite gives them (blobs come back from their
// {"blob":…} form).
Result<std::vector<Wert>> read_cells(const std::string& text) {
  auto j = json::parse(text);
  if (!j || !j->is_array()) return fail(invalid_tr("Papierkorb: Aufzeichnung unlesbar", "Trash: recording unreadable"));
  std::vector<Wert> out;
  out.reserve(j->size());
  for (const auto& cell : *j) out.push_back(json_to_value(from_json(cell)));
  return out;
}

// The entry a recording stores: its text (empty when nothing was removed or changed) and
// the rows outside it that it needs.
struct Aufnahme {
  std::string text;
  std::vector<RowKey> needed;
};

// One table of the entry, kept until every table's removed rows are known.
struct Ergebnis {
  const std::string* name = nullptr;
  const TabelleAuf* t = nullptr;
  std::vector<Wert> defaults;  // read only for a table with short records
  Aenderungen geaendert;
};

// Each recorded row is looked up once by rowid: gone means removed (its text goes into
// the entry as recorded), present with other values means changed.
Result<Aufnahme> finish(Mitschnitt::Impl& m, Connection& conn) {
  Aufnahme out;
  std::string& text = out.text;
  // Room for every row recorded with its rowid, and for each table's name and columns:
  // growing a text of megabytes would copy it.
  std::size_t size = 64;
  for (const auto& [name, t] : m.tables) {
    if (t.alt.empty()) continue;
    for (const auto& piece : t.pieces) size += piece.size();
    size += 4096 + 32 * t.alt.size();
  }
  text.reserve(size);
  text = "{\"tabellen\":{";
  std::vector<Ergebnis> tables;
  Aussen aussen;
  for (auto& [name, t] : m.tables) {
    if (t.alt.empty()) continue;
    std::vector<std::pair<std::int64_t, std::uint32_t>> keys;  // rowid, index in t.alt
    keys.reserve(t.alt.size());
    std::uint32_t index = 0;
    for (const Alt& a : t.alt) keys.emplace_back(a.rowid, index++);
    if (!std::is_sorted(keys.begin(), keys.end())) std::sort(keys.begin(), keys.end());

    // The first row at or after each recorded one, in ascending order: a run of removed
    // rows costs one lookup.
    HW_TRY(st, conn.prepare("SELECT rowid, * FROM main." + quote_identifier(name) +
                            " WHERE rowid >= ?1 ORDER BY rowid LIMIT 1"));
    Tabelle tab;
    for (int c = 1; c < st.column_count(); ++c) tab.spalten.emplace_back(st.column_name(c));
    Ergebnis e{&name, &t, {}, {}};
    std::vector<std::string> defaults;  // as JSON text
    const std::size_t mark = text.size();
    if (!tables.empty()) text += ',';
    open_table(text, name, tab.spalten);
    std::vector<std::int64_t> own;
    own.reserve(keys.size());
    std::optional<std::int64_t> next;  // the row found last; none: nothing at or after it
    bool at_end = false;
    // Removed rows that lie one after the other in a piece, in rowid order, are copied as
    // one run, their commas included.
    const std::string* run = nullptr;
    std::size_t run_begin = 0, run_end = 0;
    const auto flush = [&] {
      if (run) text.append(*run, run_begin, run_end - run_begin);
      run = nullptr;
    };
    for (const auto& [rowid, i] : keys) {
      const Alt& a = t.alt[i];
      if (a.count != tab.spalten.size()) {
        return fail(invalid_tr("Papierkorb: Spalten passen nicht: " + name, "Trash: columns do not match: " + name));
      }
      if (a.gaps_begin != a.gaps_end && e.defaults.empty()) {
        HW_TRY(d, column_defaults(conn, name));
        e.defaults = std::move(d);
        for (const auto& w : e.defaults) defaults.push_back(w.to_json());
      }
      if (!at_end && (!next || *next < rowid)) {
        st.reset();
        st.bind(1, rowid);
        HW_TRY(has, st.step());
        at_end = !has;
        if (has) next = st.int64(0);
      }
      if (at_end || *next != rowid) {
        own.push_back(rowid);
        const std::string& piece = t.pieces[a.piece];
        if (a.gaps_begin == a.gaps_end) {
          if (run != &piece || run_end != a.start) {
            flush();
            run = &piece;
            run_begin = a.start;
          }
          run_end = a.end + 3;  // "]],"
          continue;
        }
        flush();
        text += '[';
        util::append_decimal(text, rowid);
        text += ",[";
        append_cells(text, t, a, defaults);
        text += "]],";
        continue;
      }
      flush();
      std::string was = "[";
      append_cells(was, t, a, defaults);
      was += ']';
      HW_TRY(before, read_cells(was));
      std::vector<Wert> now;
      now.reserve(tab.spalten.size());
      for (int c = 1; c < st.column_count(); ++c) now.push_back(from_sqlite(sqlite3_column_value(st.get(), c)));
      diff_row(tab, rowid, before, &now);
      // A row that stays needs nothing through its keys.
      for (auto& key : t.fks) {
        if (is_gap(t, a, key.column)) --key.gaps;
        else if (key.column < before.size() && before[key.column].art == Wert::Art::integer) --key.rows[before[key.column].i];
      }
    }
    flush();
    if (!own.empty()) text.pop_back();  // the last row's comma
    if (own.empty() && tab.geaendert.empty()) {
      text.resize(mark);
      continue;
    }
    close_table(text, tab.geaendert);
    e.geaendert = std::move(tab.geaendert);
    aussen.own(name, std::move(own));
    tables.push_back(std::move(e));
  }
  if (tables.empty()) return Aufnahme{};
  text += "}}";

  for (const auto& e : tables) {
    if (!e.geaendert.empty()) {
      HW_TRY(fks, foreign_keys(conn, *e.name));
      aussen.changed(*e.name, fks, e.geaendert);
    }
    for (const auto& key : e.t->fks) {
      for (const auto& [ref, rows] : key.rows)
        if (rows > 0) aussen.key(key.target, ref);
      if (key.gaps > 0 && key.column < e.defaults.size() && e.defaults[key.column].art == Wert::Art::integer)
        aussen.key(key.target, e.defaults[key.column].i);
    }
  }
  out.needed.assign(aussen.rows.begin(), aussen.rows.end());
  return out;
}

}  // namespace

Result<void> Mitschnitt::store(std::string_view art, std::string_view title) {
  Impl& m = *impl_;
  m.uninstall();
  if (m.broken) return fail(invalid_tr("Papierkorb: Aufzeichnung unvollständig", "Trash: recording incomplete"));
  Aufnahme entry;
  try {
    HW_TRY(done, finish(m, *m.conn));
    entry = std::move(done);
  } catch (const std::exception& e) {
    return fail(AppError::invalid(e.what()));
  }
  m.tables.clear();  // megabytes, given back before SQLite builds its record of the entry
  if (entry.text.empty()) return {};
  // The text's hash is taken beside SQLite's insert of it: both only read the text, and
  // hashing megabytes takes as long as a good share of the insert.
  const std::string_view text = entry.text;
  const auto hash_of = [text] { return std::hash<std::string_view>{}(text); };
  std::future<std::size_t> hashing;
  if (text.size() >= Impl::kChunk && util::usable_processors() >= 2) {
    try {
      hashing = std::async(std::launch::async, hash_of);
    } catch (const std::system_error&) {
    }
  }
  HW_TRY(ins, m.conn->prepare("INSERT INTO papierkorb (art, titel, inhalt) VALUES (?1, ?2, ?3)"));
  ins.bind(1, art).bind(2, title);
  // Bound in place, not copied: the text outlives the statement's run.
  if (int rc = sqlite3_bind_text64(ins.get(), 3, entry.text.data(), entry.text.size(), SQLITE_STATIC, SQLITE_UTF8);
      rc != SQLITE_OK)
    return fail(AppError::db(db_error(m.db, rc)));
  HW_CHECK(as_result(ins.run()));
  const auto version = m.conn->query_value<std::int64_t>("PRAGMA data_version");  // none: checked by its text
  const std::size_t hash = hashing.valid() ? hashing.get() : hash_of();
  keep_fresh(m.db, sqlite3_last_insert_rowid(m.db), text, hash, version ? *version : std::nullopt,
             std::move(entry.needed));
  return {};
}

}  // namespace hw::store::papierkorb
