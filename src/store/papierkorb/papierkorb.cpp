#include "store/papierkorb/papierkorb.hpp"

#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "i18n.hpp"
#include "json/json.hpp"
#include "store/core/settings.hpp"
#include "store/core/sqlite.hpp"
#include "text/text.hpp"
#include "util/decimal.hpp"
#include "util/fortschritt.hpp"
#include "util/hex.hpp"
#include "util/processors.hpp"

namespace hw::store::papierkorb {
namespace {

// JSON string per the record rules: ", \ and control characters escaped, the rest as is.
// Runs that need no escape are copied whole: an entry can hold megabytes of text.
void put_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // start of the run not copied yet
  for (std::size_t k = 0; k < s.size(); ++k) {
    const auto c = static_cast<unsigned char>(s[k]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + plain, k - plain);
    plain = k + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
  }
  out.append(s.data() + plain, s.size() - plain);
  out += '"';
}

void put_wert(std::string& out, const Wert& v) {
  switch (v.art) {
    case Wert::Art::null: out += "null"; break;
    case Wert::Art::integer: out += util::decimal(v.i); break;
    case Wert::Art::real: out += std::isfinite(v.r) ? json::format_float(v.r) : "null"; break;
    case Wert::Art::text: put_string(out, v.s); break;
    case Wert::Art::blob:
      out += "{\"blob\":\"";
      util::hex_encode(v.b, out);
      out += "\"}";
      break;
    case Wert::Art::json: out += v.s; break;
  }
}

// A cell of a result row or of the pre-update hook, as the snapshot takes it.
Wert from_sqlite(sqlite3_value* v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: return Wert::integer(sqlite3_value_int64(v));
    case SQLITE_FLOAT: return Wert::real(sqlite3_value_double(v));
    case SQLITE_TEXT: {
      auto p = reinterpret_cast<const char*>(sqlite3_value_text(v));
      return Wert::text(std::string(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(v))));
    }
    case SQLITE_BLOB: {
      auto p = static_cast<const std::uint8_t*>(sqlite3_value_blob(v));
      auto n = static_cast<std::size_t>(sqlite3_value_bytes(v));
      return Wert::blob(p ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>{});
    }
    default: return Wert::null();
  }
}

// The hook's buffer: grown in steps, written through a pointer, since it takes a dozen
// small writes per row and appending to a string checks and ends it with a NUL each time.
struct RawCells {
  std::string bytes;  // the first `used` are written
  std::size_t used = 0;

  // Room for `n` more bytes after the written ones, not counted as written yet: where
  // the next write goes.
  char* reserve(std::size_t n) {
    if (bytes.size() - used < n) grow(std::max(2 * bytes.size(), used + n));
    return bytes.data() + used;
  }
  // The bytes up to `end` (inside the room reserved last) count as written.
  void written_to(const char* end) { used = static_cast<std::size_t>(end - bytes.data()); }
  // At least `size` bytes, the written ones kept; the rest is not cleared, only written.
  void grow(std::size_t size) {
    if (size > bytes.size()) bytes.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
  }
  std::string_view written() const { return {bytes.data(), used}; }
};

// A cell straight from SQLite, copied as it is into `raw` by the recording's hook (a tag,
// then the value: 8 bytes of an integer or real, or the length and the bytes of a text or
// blob; Mitschnitt::Impl::keep_old) and written by put_cell as put_wert writes
// from_sqlite's Wert of it: the recording keeps removed rows as text without a Wert per
// cell. A text cell's bytes are read as they lie in the record when the database's text
// is UTF-8: asking for text would copy each one only to end it with a NUL.
template <class T>
T take_raw(std::string_view raw, std::size_t& at) {
  T v;
  std::memcpy(&v, raw.data() + at, sizeof v);
  at += sizeof v;
  return v;
}

// The cell captured at `at` of `raw` (its tag read already) as JSON text; `at` moves past it.
void put_cell(std::string& out, char tag, std::string_view raw, std::size_t& at) {
  switch (tag) {
    case 'i': util::append_decimal(out, take_raw<std::int64_t>(raw, at)); break;
    case 'r': {
      const double d = take_raw<double>(raw, at);
      out += std::isfinite(d) ? json::format_float(d) : "null";
      break;
    }
    case 't':
    case 'b': {
      const auto n = static_cast<std::size_t>(take_raw<std::uint64_t>(raw, at));
      const std::string_view bytes = raw.substr(at, n);
      at += n;
      if (tag == 'b') {
        out += "{\"blob\":\"";
        util::hex_encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), n), out);
        out += "\"}";
      } else if (text::valid_utf8(bytes)) {
        put_string(out, bytes);
      } else {
        put_string(out, text::make_valid(bytes));
      }
      break;
    }
    default: out += "null";
  }
}

Wert from_json(const nlohmann::json& j) {
  if (j.is_null()) return Wert::null();
  if (j.is_number_integer()) {
    if (j.is_number_unsigned()) {
      auto u = j.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) return Wert::integer(static_cast<std::int64_t>(u));
    } else {
      return Wert::integer(j.get<std::int64_t>());
    }
  } else if (j.is_number_float()) {
    return Wert::real(j.get<double>());
  } else if (j.is_string()) {
    return Wert::text(j.get<std::string>());
  }
  Wert w;
  w.art = Wert::Art::json;
  w.s = json::dump(j);
  return w;
}

}  // namespace

std::size_t RowKeyHash::operator()(const RowKey& k) const noexcept {
  return std::hash<std::string>{}(k.table) ^ (std::hash<std::int64_t>{}(k.rowid) * 0x9e3779b97f4a7c15ULL);
}

// ---- values -----------------------------------------------------------------------------

Wert Wert::real(double v) {
  if (!std::isfinite(v)) return null();
  return {Art::real, 0, v, {}, {}};
}

Wert Wert::text(std::string v) {
  if (!text::valid_utf8(v)) v = text::make_valid(v);
  return {Art::text, 0, 0, std::move(v), {}};
}

bool Wert::operator==(const Wert& o) const {
  if (art != o.art) return false;
  switch (art) {
    case Art::null: return true;
    case Art::integer: return i == o.i;
    case Art::real: return r == o.r;
    case Art::text:
    case Art::json: return s == o.s;
    case Art::blob: return b == o.b;
  }
  return false;
}

std::string Wert::to_json() const {
  std::string out;
  put_wert(out, *this);
  return out;
}

Wert json_to_value(const Wert& v) {
  if (v.art != Wert::Art::json) return v;
  auto j = json::parse(v.s);
  if (!j) return Wert::text(v.s);
  if (j->is_boolean()) return Wert::integer(j->get<bool>() ? 1 : 0);
  if (j->is_number_unsigned()) return Wert::real(static_cast<double>(j->get<std::uint64_t>()));
  if (j->is_number()) return from_json(*j);
  if (j->is_array()) return Wert::text(v.s);
  if (j->is_object()) {
    std::vector<std::uint8_t> bytes;
    auto it = j->find("blob");
    if (it != j->end() && it->is_string()) {
      const auto& s = it->get_ref<const std::string&>();
      for (std::size_t k = 0; k + 1 < s.size(); k += 2) {
        unsigned value = 0;
        std::string_view pair(s.data() + k, 2);
        if (pair[0] == '+') pair.remove_prefix(1);
        auto [p, ec] = std::from_chars(pair.data(), pair.data() + pair.size(), value, 16);
        if (ec == std::errc() && p == pair.data() + pair.size()) bytes.push_back(static_cast<std::uint8_t>(value));
      }
    }
    return Wert::blob(std::move(bytes));
  }
  return from_json(*j);
}

void bind_value(Statement& st, int index, const Wert& v) {
  const Wert w = json_to_value(v);
  switch (w.art) {
    case Wert::Art::integer: st.bind(index, w.i); break;
    case Wert::Art::real: st.bind(index, w.r); break;
    case Wert::Art::text: st.bind(index, std::string_view(w.s)); break;
    case Wert::Art::blob: st.bind(index, Blob(std::span<const std::uint8_t>(w.b))); break;
    default: st.bind(index, nullptr); break;
  }
}

// ---- the stored form ------------------------------------------------------------------

namespace {

using Aenderungen = decltype(Tabelle::geaendert);

// A table's member up to the elements of "geloescht"; close_table writes the rest.
void open_table(std::string& out, std::string_view name, const std::vector<std::string>& spalten) {
  put_string(out, name);
  out += ":{\"spalten\":[";
  for (std::size_t k = 0; k < spalten.size(); ++k) {
    if (k) out += ',';
    put_string(out, spalten[k]);
  }
  out += "],\"geloescht\":[";
}

void close_table(std::string& out, const Aenderungen& geaendert) {
  out += "],\"geaendert\":[";
  for (std::size_t k = 0; k < geaendert.size(); ++k) {
    if (k) out += ',';
    out += '[';
    util::append_decimal(out, geaendert[k].first);
    out += ",{";
    bool first_col = true;
    for (const auto& [col, pair] : geaendert[k].second) {
      if (!first_col) out += ',';
      first_col = false;
      put_string(out, col);
      out += ":[";
      put_wert(out, pair.first);
      out += ',';
      put_wert(out, pair.second);
      out += ']';
    }
    out += "}]";
  }
  out += "]}";
}

}  // namespace

std::string Inhalt::serialize() const {
  std::string out = "{\"tabellen\":{";
  bool first_table = true;
  for (const auto& [name, t] : tabellen) {
    if (!first_table) out += ',';
    first_table = false;
    open_table(out, name, t.spalten);
    for (std::size_t k = 0; k < t.geloescht.size(); ++k) {
      if (k) out += ',';
      out += '[';
      util::append_decimal(out, t.geloescht[k].first);
      out += ",[";
      const auto& values = t.geloescht[k].second;
      for (std::size_t c = 0; c < values.size(); ++c) {
        if (c) out += ',';
        put_wert(out, values[c]);
      }
      out += "]]";
    }
    close_table(out, t.geaendert);
  }
  out += '}';
  if (!tot.empty()) {
    out += ",\"tot\":[";
    for (std::size_t k = 0; k < tot.size(); ++k) {
      if (k) out += ',';
      out += '[';
      put_string(out, tot[k].table);
      out += ',';
      util::append_decimal(out, tot[k].rowid);
      out += ']';
    }
    out += ']';
  }
  out += '}';
  return out;
}

void Inhalt::held_rows(RowKeySet& set) const {
  for (const auto& [name, t] : tabellen) {
    for (const auto& row : t.geloescht) set.insert(RowKey{name, row.first});
  }
}

std::int64_t count_rows(const Inhalt& inhalt) {
  std::int64_t n = 0;
  for (const auto& [name, t] : inhalt.tabellen) n += static_cast<std::int64_t>(t.geloescht.size());
  return n;
}

namespace {

bool read_wert(json::Reader& r, Wert& out) {
  nlohmann::json j;
  if (!r.read_any(j)) return false;
  out = from_json(j);
  return true;
}

// A JSON array of exactly two elements, read by `first` and `second`.
bool read_pair(json::Reader& r, const std::function<bool(json::Reader&)>& first,
               const std::function<bool(json::Reader&)>& second) {
  if (!r.begin_array("a tuple of size 2")) return false;
  bool is_first = true, has = false;
  bool ok = r.next_element(is_first, has);
  if (ok && !has) ok = r.fail_data("invalid length 0, expected a tuple of size 2");
  if (ok) ok = first(r);
  if (ok) ok = r.next_element(is_first, has);
  if (ok && !has) ok = r.fail_data("invalid length 1, expected a tuple of size 2");
  if (ok) ok = second(r);
  if (ok) {
    auto c = r.peek();
    if (c && *c != ']') ok = r.fail_peek(json::Code::trailing_characters);
  }
  r.leave();
  if (ok) ok = r.end_array();
  if (!ok) r.fix();
  return ok;
}

template <class Elem>
bool read_list(json::Reader& r, std::vector<Elem>& out, const std::function<bool(json::Reader&, Elem&)>& elem) {
  if (!r.begin_array("a sequence")) return false;
  out.clear();
  bool first = true, has = false, ok = true;
  while ((ok = r.next_element(first, has)) && has) {
    out.emplace_back();
    if (!(ok = elem(r, out.back()))) break;
  }
  r.leave();
  if (ok) ok = r.end_array();
  if (!ok) r.fix();
  return ok;
}

// An object read as a map, the later of two equal keys kept.
template <class V>
bool read_map(json::Reader& r, std::map<std::string, V>& out, const std::function<bool(json::Reader&, V&)>& value) {
  if (!r.begin_object("a map")) return false;
  out.clear();
  bool first = true, has = false, ok = true;
  std::string key;
  while ((ok = r.next_key(first, key, has)) && has) {
    V v{};
    if (!(ok = r.colon())) break;
    if (!(ok = value(r, v))) break;
    out.insert_or_assign(key, std::move(v));
  }
  r.leave();
  if (ok) ok = r.end_object();
  if (!ok) r.fix();
  return ok;
}

bool read_i64(json::Reader& r, std::int64_t& v) { return json::read_value(r, v); }

const json::Record<Tabelle>& tabelle_record() {
  using Row = std::pair<std::int64_t, std::vector<Wert>>;
  using Change = std::pair<std::int64_t, std::map<std::string, std::pair<Wert, Wert>>>;
  static const json::Record<Tabelle> rec{
      "Tabelle",
      {json::Field<Tabelle>{"spalten", json::required,
                            [](json::Reader& r, Tabelle& t) { return json::read_value(r, t.spalten); }},
       json::Field<Tabelle>{"geloescht", json::Need::optional,
                            [](json::Reader& r, Tabelle& t) {
                              return read_list<Row>(r, t.geloescht, [](json::Reader& rr, Row& row) {
                                return read_pair(
                                    rr, [&](json::Reader& x) { return read_i64(x, row.first); },
                                    [&](json::Reader& x) {
                                      return read_list<Wert>(x, row.second, read_wert);
                                    });
                              });
                            }},
       json::Field<Tabelle>{
           "geaendert", json::Need::optional,
           [](json::Reader& r, Tabelle& t) {
             return read_list<Change>(r, t.geaendert, [](json::Reader& rr, Change& ch) {
               return read_pair(
                   rr, [&](json::Reader& x) { return read_i64(x, ch.first); },
                   [&](json::Reader& x) {
                     return read_map<std::pair<Wert, Wert>>(
                         x, ch.second, [](json::Reader& y, std::pair<Wert, Wert>& p) {
                           return read_pair(
                               y, [&](json::Reader& z) { return read_wert(z, p.first); },
                               [&](json::Reader& z) { return read_wert(z, p.second); });
                         });
                   });
             });
           }}},
      json::Unknown::skip,
      json::Form::object_only};
  return rec;
}

const json::Record<Inhalt>& inhalt_record() {
  static const json::Record<Inhalt> rec{
      "Inhalt",
      {json::Field<Inhalt>{"tabellen", json::required,
                           [](json::Reader& r, Inhalt& in) {
                             return read_map<Tabelle>(r, in.tabellen, [](json::Reader& rr, Tabelle& t) {
                               return tabelle_record().read(rr, t);
                             });
                           }},
       json::Field<Inhalt>{"tot", json::Need::optional,
                           [](json::Reader& r, Inhalt& in) {
                             return read_list<RowKey>(r, in.tot, [](json::Reader& rr, RowKey& k) {
                               return read_pair(
                                   rr, [&](json::Reader& x) { return json::read_value(x, k.table); },
                                   [&](json::Reader& x) { return read_i64(x, k.rowid); });
                             });
                           }}},
      json::Unknown::skip,
      json::Form::object_only};
  return rec;
}

}  // namespace

Result<Inhalt> read_inhalt(std::string_view text) {
  json::Reader r(text);
  Inhalt in;
  if (!inhalt_record().read(r, in) || !r.end()) return fail(AppError::invalid(r.take_error().text()));
  return in;
}

std::string write_eintraege(std::span<const Papierkorbeintrag> entries) {
  std::string out = "[";
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const auto& e = entries[k];
    if (k) out += ',';
    out += "{\"id\":" + util::decimal(e.id) + ",\"art\":";
    put_string(out, text::make_valid(e.art));
    out += ",\"titel\":";
    put_string(out, text::make_valid(e.titel));
    out += ",\"geloescht_am\":";
    put_string(out, text::make_valid(e.geloescht_am));
    out += ",\"endet_am\":";
    put_string(out, text::make_valid(e.endet_am));
    out += ",\"zeilen\":" + util::decimal(e.zeilen) + "}";
  }
  out += ']';
  return out;
}

// ---- the full-copy reference ------------------------------------------------------------

Result<std::vector<std::string>> snapshot_tables(Connection& conn) {
  return as_result(conn.query_column<std::string>(
      "SELECT name FROM sqlite_master\n"
      "          WHERE type = 'table' AND name NOT LIKE 'sqlite_%'\n"
      "            AND name NOT LIKE 'questions_fts%' AND name <> 'papierkorb'\n"
      "            AND name <> 'hw_run_scores' AND name <> 'hw_ids'\n"
      "          ORDER BY name"));
}

Result<TabellenStand> snapshot_table(Connection& conn, std::string_view table) {
  HW_TRY(st, conn.prepare("SELECT rowid, * FROM " + quote_identifier(table)));
  TabellenStand out;
  for (int c = 1; c < st.column_count(); ++c) out.spalten.emplace_back(st.column_name(c));
  for (;;) {
    HW_TRY(has, st.step());
    if (!has) break;
    std::vector<Wert> values;
    values.reserve(out.spalten.size());
    for (int c = 1; c < st.column_count(); ++c) values.push_back(from_sqlite(sqlite3_column_value(st.get(), c)));
    out.zeilen.emplace(st.int64(0), std::move(values));
  }
  return out;
}

Result<Datenbankstand> snapshot_all(Connection& conn) {
  HW_TRY(names, snapshot_tables(conn));
  Datenbankstand out;
  for (const auto& n : names) {
    HW_TRY(t, snapshot_table(conn, n));
    out.emplace(n, std::move(t));
  }
  return out;
}

namespace {

// Adds the difference of one row to `t`: removed when `after` is null, else the columns
// whose values differ (walking the shortest of the three lists).
void diff_row(Tabelle& t, std::int64_t rowid, const std::vector<Wert>& before, const std::vector<Wert>* after) {
  if (after == nullptr) {
    t.geloescht.emplace_back(rowid, before);
    return;
  }
  if (before == *after) return;
  std::map<std::string, std::pair<Wert, Wert>> changed;
  const std::size_t n = std::min({t.spalten.size(), before.size(), after->size()});
  for (std::size_t c = 0; c < n; ++c) {
    if (!(before[c] == (*after)[c])) changed.emplace(t.spalten[c], std::make_pair(before[c], (*after)[c]));
  }
  t.geaendert.emplace_back(rowid, std::move(changed));
}

}  // namespace

Inhalt diff_snapshots(const Datenbankstand& before, const Datenbankstand& after) {
  Inhalt out;
  for (const auto& [name, b] : before) {
    auto a = after.find(name);
    Tabelle t;
    t.spalten = b.spalten;
    for (const auto& [rowid, values] : b.zeilen) {
      const std::vector<Wert>* now = nullptr;
      if (a != after.end()) {
        auto row = a->second.zeilen.find(rowid);
        if (row != a->second.zeilen.end()) now = &row->second;
      }
      diff_row(t, rowid, values, now);
    }
    if (!t.geloescht.empty() || !t.geaendert.empty()) out.tabellen.emplace(name, std::move(t));
  }
  return out;
}

// ---- what an entry needs from outside ------------------------------------------------------

namespace {

// The rows outside an entry that restoring it needs, gathered table by table once the
// entry's own removed rows are known: a deleted session's answers point at its
// participants and questions, which the entry holds too, and are passed over without a
// key built for each.
class Aussen {
 public:
  // The entry's removed rows of `table`.
  void own(std::string_view table, std::vector<std::int64_t> rowids) {
    if (!std::is_sorted(rowids.begin(), rowids.end())) std::sort(rowids.begin(), rowids.end());
    own_.insert_or_assign(std::string(table), std::move(rowids));
  }
  bool outside(std::string_view table, std::int64_t rowid) const {
    auto it = own_.find(table);
    return it == own_.end() || !std::binary_search(it->second.begin(), it->second.end(), rowid);
  }
  // A removed row's key to `target`.
  void key(const std::string& target, std::int64_t ref) {
    if (outside(target, ref)) rows.insert(RowKey{target, ref});
  }
  // The changed rows of `table` and the old targets of their changed foreign-key columns.
  void changed(const std::string& table, const std::map<std::string, Verweis>& fks, const Aenderungen& geaendert) {
    for (const auto& [rowid, changes] : geaendert) {
      if (outside(table, rowid)) rows.insert(RowKey{table, rowid});
      for (const auto& [col, pair] : changes) {
        auto it = fks.find(col);
        if (it != fks.end() && pair.first.art == Wert::Art::integer && outside(it->second.tabelle, pair.first.i))
          rows.insert(RowKey{it->second.tabelle, pair.first.i});
      }
    }
  }

  RowKeySet rows;

 private:
  std::map<std::string, std::vector<std::int64_t>, std::less<>> own_;
};

}  // namespace

// ---- the recording ------------------------------------------------------------------------

namespace {

using HookFn = void (*)(void*, sqlite3*, int, const char*, const char*, sqlite3_int64, sqlite3_int64);

// A field that a short record lacks: left out of the row's text until the column's
// default is known, which needs a query that the hook must not run.
struct Luecke {
  std::uint32_t column = 0;
  std::uint32_t at = 0;  // where its value goes in the row's piece
};

// The first old state of one row, written in one piece of TabelleAuf::pieces as it goes
// into the entry when removed, followed by a comma: [rowid,[cells]], (the fields of its
// gaps left out). `start` is where that begins, `begin` and `end` enclose the cells.
struct Alt {
  std::int64_t rowid = 0;
  std::uint32_t piece = 0, start = 0, begin = 0, end = 0;
  std::uint32_t count = 0;  // cells the hook reported
  std::uint32_t gaps_begin = 0, gaps_end = 0;  // in TabelleAuf::gaps
};

// What the recording keeps of one table. A row is written as text the first time the
// hook sees it, since nearly every recorded row is removed and goes into the entry as
// that text; the few that still exist afterwards are read back for the comparison.
// Large deletions record megabytes, so nothing here is grown by copying: the text goes
// into pieces that are never moved, the rows into a deque, and of the foreign keys only
// how many rows hold each value is counted.
struct TabelleAuf {
  // The rows met so far, recorded or inserted by the deletion: a deletion walks a table or
  // an index of it mostly in rising rowid order, so a row above all earlier ones is only
  // appended to `rising` (ascending); the others go into `below`.
  std::deque<std::int64_t> rising;
  std::unordered_set<std::int64_t> below;
  // Whether `rowid` is met here for the first time; from now on it counts as met.
  bool first_time(std::int64_t rowid) {
    if (rising.empty() || rowid > rising.back()) {
      rising.push_back(rowid);
      return true;
    }
    if (std::binary_search(rising.begin(), rising.end(), rowid)) return false;
    return below.insert(rowid).second;
  }
  std::deque<Alt> alt;
  std::vector<std::string> pieces;
  std::size_t piece_size = 0;  // what the last piece is filled to before the next one starts
  std::vector<Luecke> gaps;
  // By foreign-key column, ascending: its index, the table it points to, how many
  // recorded rows hold each integer in it, and how many lack the field.
  struct Schluessel {
    std::uint32_t column = 0;
    std::string target;
    std::unordered_map<std::int64_t, std::uint32_t> rows;
    std::uint32_t gaps = 0;
    // The counts of values met lately, by the value's low bits: a cascade removes the rows
    // of one parent in a run, or of a few hundred parents in turn (a session's answers by
    // question and participant), and ids of one parent table lie close together.
    static constexpr std::size_t kRecent = 512;
    std::vector<std::pair<std::int64_t, std::uint32_t*>> recent;
    void count(std::int64_t value) {
      if (recent.empty()) recent.resize(kRecent);
      auto& slot = recent[static_cast<std::uint64_t>(value) % kRecent];
      if (slot.second == nullptr || slot.first != value) slot = {value, &rows[value]};  // nodes never move
      ++*slot.second;
    }
  };
  std::vector<Schluessel> fks;

  // Pieces stay below the size that malloc serves by mapping fresh memory: they come from
  // the heap and go back to it, where SQLite's copy of the entry finds them again.
  std::string& piece_for_row() {
    constexpr std::size_t kFirst = 16 << 10, kLargest = 64 << 10, kSlack = 4 << 10;
    if (pieces.empty() || pieces.back().size() >= piece_size) {
      piece_size = pieces.empty() ? kFirst : std::min(kLargest, 2 * piece_size);
      pieces.emplace_back().reserve(piece_size + kSlack);  // a longer row moves only its own piece
    }
    return pieces.back();
  }
};
using Aufzeichnung = std::map<std::string, TabelleAuf, std::less<>>;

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

// Entries a recording stored, kept with what they need from outside until the
// bookkeeping after the operation has read it, so that it need not read a large entry
// back and parse it. Kept content counts only while the stored text is the one written:
// certainly so while no row has changed on this connection since and no other
// connection has committed; else its length and hash must still match. By connection;
// a few at most, the newest last.
struct FreshEntry {
  std::int64_t id = 0;
  std::size_t length = 0;
  std::size_t hash = 0;
  std::int64_t changes = 0;       // sqlite3_total_changes64 after the entry's insert
  std::optional<std::int64_t> data_version;  // PRAGMA data_version then
  std::vector<RowKey> needed;

  bool untouched(sqlite3* db, std::optional<std::int64_t> version) const {
    return sqlite3_total_changes64(db) == changes && version == data_version;
  }
  bool written_as(std::string_view text) const {
    return length == text.size() && hash == std::hash<std::string_view>{}(text);
  }
};
std::mutex fresh_mutex;
std::map<const sqlite3*, std::vector<FreshEntry>> fresh_entries;
constexpr std::size_t kFreshKept = 4;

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

}  // namespace

struct Mitschnitt::Impl {
  sqlite3* db = nullptr;
  Connection* conn = nullptr;
  bool installed = false;
  HookFn prev_fn = nullptr;
  void* prev_arg = nullptr;
  bool broken = false;  // out of memory inside the hook
  const sqlite3_value* static_null = nullptr;
  bool utf8_file = false;
  Aufzeichnung tables;  // the tables taken into account
  std::string last_name;
  TabelleAuf* last = nullptr;
  std::int64_t expected = 0;  // rows the deletion removes, about; 0: no progress told
  std::int64_t recorded = 0;

  TabelleAuf* table(const char* name) {
    if (last != nullptr && last_name == name) return last;
    auto it = tables.find(std::string_view(name));
    if (it == tables.end()) return nullptr;
    last_name = name;
    last = &it->second;
    return last;
  }

  // The rows' text is written beside the deletion: the hook only copies each row's cells
  // into `raw` (after the row's table and its Alt, both of which stay where they are), and
  // a thread of its own writes the chunks handed over into the pieces, so that SQLite's
  // walk through the rows does not wait for the text. The pieces, the gaps and each Alt's
  // place in them belong to that thread until drain() has returned; the hook keeps the
  // rest. A deletion of fewer rows than a chunk, or a process on one processor, writes
  // them itself.
  static constexpr std::size_t kChunk = 256 << 10;
  RawCells raw;
  std::mutex queue_mutex;
  std::condition_variable queue_ready;
  std::vector<std::string> queue;
  std::vector<std::string> spare;  // chunks written, handed back for the hook to fill again
  bool queue_closed = false;
  std::thread writer;
  bool no_writer = false;     // none to be had: every chunk is written where it is handed over
  bool writer_broken = false;  // out of memory in the writer (read after it was joined)

  // Copies the row's cells as capture_cell does; the room for the row's head and for
  // each cell's tag and eight bytes is asked for once, a text or blob asks for its bytes.
  void keep_old(TabelleAuf& t, sqlite3_int64 rowid) {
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

  // The rows of one chunk written into their tables' pieces.
  static void write_rows(std::string_view chunk) {
    for (std::size_t at = 0; at < chunk.size();) {
      auto* t = take_raw<TabelleAuf*>(chunk, at);
      auto* a = take_raw<Alt*>(chunk, at);
      std::string& out = t->piece_for_row();
      a->piece = static_cast<std::uint32_t>(t->pieces.size() - 1);
      a->start = static_cast<std::uint32_t>(out.size());  // a piece stays far below 4 GB: one row is at most 1 GB
      out += '[';
      util::append_decimal(out, a->rowid);
      out += ",[";
      a->begin = static_cast<std::uint32_t>(out.size());
      a->gaps_begin = static_cast<std::uint32_t>(t->gaps.size());
      for (std::uint32_t c = 0; c < a->count; ++c) {
        if (c) out += ',';
        const char tag = chunk[at++];
        if (tag == 'g') t->gaps.push_back(Luecke{c, static_cast<std::uint32_t>(out.size())});
        else put_cell(out, tag, chunk, at);
      }
      a->end = static_cast<std::uint32_t>(out.size());
      out += "]],";
      a->gaps_end = static_cast<std::uint32_t>(t->gaps.size());
    }
  }

  void write_queued() {
    for (;;) {
      std::vector<std::string> chunks;
      {
        std::unique_lock lock(queue_mutex);
        queue_ready.wait(lock, [&] { return !queue.empty() || queue_closed; });
        if (queue.empty()) return;
        chunks.swap(queue);
      }
      for (const auto& c : chunks) {
        if (writer_broken) continue;
        try {
          write_rows(c);
        } catch (...) {
          writer_broken = true;
        }
      }
      std::lock_guard lock(queue_mutex);
      try {
        for (auto& c : chunks) spare.push_back(std::move(c));
      } catch (...) {  // the hook takes fresh ones then
      }
    }
  }

  void hand_over() {
    if (!writer.joinable() && !no_writer) {
      no_writer = util::usable_processors() < 2;
      if (!no_writer) {
        try {
          writer = std::thread([this] { write_queued(); });
        } catch (const std::system_error&) {
          no_writer = true;
        }
      }
    }
    if (no_writer) {
      write_rows(raw.written());
      raw.used = 0;
      return;
    }
    raw.bytes.resize(raw.used);
    std::string next;
    {
      std::lock_guard lock(queue_mutex);
      queue.push_back(std::move(raw.bytes));
      if (!spare.empty()) {
        next = std::move(spare.back());
        spare.pop_back();
      }
    }
    queue_ready.notify_one();
    raw.bytes = std::move(next);
    raw.used = 0;
    raw.grow(kChunk + (kChunk >> 2));
  }

  // Every row's text written: the writer has finished the chunks handed to it, and the
  // last chunk is written here.
  void drain() {
    if (writer.joinable()) {
      {
        std::lock_guard lock(queue_mutex);
        queue_closed = true;
      }
      queue_ready.notify_one();
      writer.join();
      if (writer_broken) broken = true;
    }
    try {
      write_rows(raw.written());
    } catch (...) {
      broken = true;
    }
    raw.used = 0;
  }

  ~Impl() { drain(); }

  void on_change(int op, const char* zdb, const char* name, sqlite3_int64 k1, sqlite3_int64 k2) {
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

  static void hook(void* arg, sqlite3* db, int op, const char* zdb, const char* name, sqlite3_int64 k1,
                   sqlite3_int64 k2) {
    auto* self = static_cast<Impl*>(arg);
    try {
      self->on_change(op, zdb, name, k1, k2);
    } catch (...) {
      self->broken = true;
    }
    if (self->prev_fn != nullptr) self->prev_fn(self->prev_arg, db, op, zdb, name, k1, k2);
  }

  void uninstall() {
    if (!installed) return;
    drain();
    sqlite3_preupdate_hook(db, prev_fn, prev_arg);
    installed = false;
    std::erase(active_recordings, this);
  }
};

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

// ---- a deletion as one statement ------------------------------------------------------

namespace {

// The deletion that delete_alone_with_snapshot runs on this thread, while its statement runs.
struct Ablage {
  Mitschnitt* rec = nullptr;
  std::string_view art, title, table;
  std::int64_t rowid = 0;
  bool ran = false;         // the trigger has stored (or tried to store) the entry
  std::int64_t stored = 0;  // the entry's id; 0: none stored
  std::optional<AppError> error;
};
thread_local Ablage* armed = nullptr;

// hw_papierkorb_ziel(table): the row id that the deletion running on this thread takes out
// of `table`, else NULL, so that the triggers stay silent for every other deletion.
void ziel_fn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (armed == nullptr || armed->ran || t == nullptr || armed->table != t) return sqlite3_result_null(ctx);
  sqlite3_result_int64(ctx, armed->rowid);
}

// hw_papierkorb_ablegen(): stores the entry of that deletion; failing it fails the
// statement, which then takes everything back.
void ablegen_fn(sqlite3_context* ctx, int, sqlite3_value**) {
  if (armed == nullptr || armed->ran) return sqlite3_result_error(ctx, "hw_papierkorb_ablegen: no deletion", -1);
  Ablage& a = *armed;
  a.ran = true;
  sqlite3* db = sqlite3_context_db_handle(ctx);
  try {
    const auto before = sqlite3_total_changes64(db);
    Result<void> r = util::fortschritt::stopped() ? fail(util::fortschritt::cancelled()) : a.rec->store(a.art, a.title);
    if (!r) {
      a.error = std::move(r.error());
      return sqlite3_result_error(ctx, a.error->message().c_str(), -1);
    }
    if (sqlite3_total_changes64(db) != before) a.stored = sqlite3_last_insert_rowid(db);
    sqlite3_result_null(ctx);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  } catch (const std::exception& e) {
    a.error = AppError::invalid(e.what());
    sqlite3_result_error(ctx, e.what(), -1);
  }
}

// The two functions, once per connection: defining one again would make SQLite prepare
// every statement of the connection anew. Only TEMP triggers and direct SQL may call them,
// never the file's own schema.
Result<void> define_functions(Connection& conn) {
  sqlite3* db = conn.get();
  sqlite3_stmt* probe = nullptr;
  const bool there = sqlite3_prepare_v2(db, "SELECT hw_papierkorb_ziel(''), hw_papierkorb_ablegen()", -1, &probe, nullptr) == SQLITE_OK;
  sqlite3_finalize(probe);
  if (there) return {};
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DIRECTONLY;
  int rc = sqlite3_create_function_v2(db, "hw_papierkorb_ziel", 1, kFlags, nullptr, ziel_fn, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function_v2(db, "hw_papierkorb_ablegen", 0, kFlags, nullptr, ablegen_fn, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(AppError::db(db_error(db, rc)));
  return {};
}

// The row's trigger `name` on `table` (created once per connection; TEMP, so the file
// never holds it): `when` of its deletion, `body` its statements.
Result<void> define_trigger(Connection& conn, std::string_view table, std::string_view name, std::string_view when,
                            std::string_view body) {
  const std::string t(table);
  std::string literal = "'";
  for (char ch : t) literal += ch == '\'' ? std::string("''") : std::string(1, ch);
  literal += '\'';
  return as_result(conn.exec("CREATE TEMP TRIGGER IF NOT EXISTS " + quote_identifier("hw_papierkorb_" + t + "_" + std::string(name)) +
                             " " + std::string(when) + " DELETE ON main." + quote_identifier(t) +
                             " WHEN OLD.rowid = hw_papierkorb_ziel(" + literal + ") BEGIN " + std::string(body) + " END"));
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

}  // namespace

Result<bool> delete_alone_with_snapshot(Connection& conn, std::string_view art, std::string_view title,
                                        std::string_view table, std::int64_t rowid, std::string_view before,
                                        std::int64_t expected) {
  sqlite3* db = conn.get();
  if (!sqlite3_get_autocommit(db) || armed != nullptr) return false;
  // The entry is stored by a trigger that fires before the file's own AFTER DELETE
  // triggers of the table (SQLite runs TEMP triggers first): only those that mark ids,
  // whose table no entry holds, may follow it.
  HW_TRY(others, conn.query_value<std::int64_t>(
                     "SELECT count(*) FROM main.sqlite_master WHERE type = 'trigger' AND tbl_name = ?1 COLLATE NOCASE\n"
                     "   AND name NOT LIKE 'hw\\_ids\\_%' ESCAPE '\\'",
                     table));
  if (others.value_or(1) != 0) return false;
  HW_CHECK(define_functions(conn));
  if (!before.empty()) HW_CHECK(define_trigger(conn, table, "vorher", "BEFORE", before));
  HW_CHECK(define_trigger(conn, table, "ablegen", "AFTER", "SELECT hw_papierkorb_ablegen();"));
  HW_TRY(st, conn.prepare("DELETE FROM main." + quote_identifier(table) + " WHERE rowid = ?1"));
  st.bind(1, rowid);
  HW_TRY(rec, Mitschnitt::start(conn, expected));
  Ablage a{&rec, art, title, table, rowid, false, 0, std::nullopt};
  struct Arm {
    explicit Arm(Ablage& a) { armed = &a; }
    ~Arm() { armed = nullptr; }
    Arm(const Arm&) = delete;
    Arm& operator=(const Arm&) = delete;
  };
  auto done = [&] {
    const Arm arm(a);
    return st.run();
  }();
  if (!done || !a.ran) {
    if (a.stored) (void)take_fresh(db, a.stored);  // rolled back with the statement
    if (a.error) return fail(std::move(*a.error));
    if (!done) return fail(AppError::db(std::move(done.error())));
    return fail(AppError::not_found());
  }
  if (a.stored) {
    const auto version = conn.query_value<std::int64_t>("PRAGMA data_version");
    settle_fresh(db, a.stored, version ? *version : std::nullopt);
  }
  return true;
}

// ---- entries ------------------------------------------------------------------------------

std::string fetch_title(Connection& conn, std::string_view sql, std::int64_t id) {
  auto v = conn.query_value<std::optional<std::string>>(sql, id);
  if (!v || !*v || !**v) return {};
  return ***v;
}

std::int64_t get_frist_tage(Connection& conn) { return read_number_setting(conn, kFristKey, 30, 1, 3650); }

Result<std::int64_t> set_frist_tage(Connection& conn, std::int64_t tage) {
  if (tage < 1 || tage > 3650) {
    return fail(invalid_tr("Die Löschfrist muss zwischen 1 und 3650 Tagen liegen", "The retention period must be between 1 and 3650 days"));
  }
  HW_CHECK(write_setting(conn, kFristKey, util::decimal(tage)));
  return tage;
}

Result<std::vector<Eintrag>> load_entries(Connection& conn, std::optional<std::int64_t> except) {
  HW_TRY(rows, conn.query<std::int64_t, std::string, std::string>(
                   "SELECT id, titel, inhalt FROM papierkorb WHERE ?1 IS NULL OR id <> ?1 ORDER BY id", except));
  std::vector<Eintrag> out;
  for (auto& [id, titel, text] : rows) {
    auto in = read_inhalt(text);
    if (!in) continue;
    out.push_back(Eintrag{id, std::move(titel), std::move(*in)});
  }
  return out;
}

Result<void> update_entry(Connection& conn, std::int64_t id, const Inhalt& inhalt) {
  std::string text;
  try {
    text = inhalt.serialize();
  } catch (const std::exception& e) {
    return fail(AppError::invalid(e.what()));
  }
  HW_CHECK(conn.execute("UPDATE papierkorb SET inhalt = ?2 WHERE id = ?1", id, text));
  return {};
}

Result<std::map<std::string, Verweis>> foreign_keys(Connection& conn, std::string_view table) {
  HW_TRY(st, conn.prepare("PRAGMA foreign_key_list(" + quote_identifier(table) + ")"));
  std::map<std::string, Verweis> out;
  for (;;) {
    HW_TRY(has, st.step());
    if (!has) break;
    const std::string action = text::to_lower(st.text(6));
    out.insert_or_assign(st.text(3), Verweis{st.text(2), action == "set null", action == "cascade"});
  }
  return out;
}

Result<bool> row_exists(Connection& conn, std::string_view table, std::int64_t rowid) {
  HW_TRY(v, conn.query_value<bool>("SELECT EXISTS(SELECT 1 FROM " + quote_identifier(table) + " WHERE rowid = ?1)",
                                    rowid));
  return v.value_or(false);
}

RowKeySet own_rows(const Inhalt& inhalt) {
  RowKeySet out;
  inhalt.held_rows(out);
  return out;
}

Result<RowKeySet> outside_rows(Connection& conn, const Inhalt& inhalt) {
  Aussen aussen;
  for (const auto& [name, t] : inhalt.tabellen) {
    std::vector<std::int64_t> ids;
    ids.reserve(t.geloescht.size());
    for (const auto& row : t.geloescht) ids.push_back(row.first);
    aussen.own(name, std::move(ids));
  }
  for (const auto& [name, t] : inhalt.tabellen) {
    HW_TRY(fks, foreign_keys(conn, name));
    for (std::size_t c = 0; c < t.spalten.size(); ++c) {
      auto it = fks.find(t.spalten[c]);
      if (it == fks.end()) continue;
      std::unordered_set<std::int64_t> seen;  // a key is built once per value
      for (const auto& [rowid, values] : t.geloescht) {
        if (c < values.size() && values[c].art == Wert::Art::integer && seen.insert(values[c].i).second)
          aussen.key(it->second.tabelle, values[c].i);
      }
    }
    aussen.changed(name, fks, t.geaendert);
  }
  return std::move(aussen.rows);
}

namespace {

// The rows outside the entry that it needs and that are not in its `tot` yet.
Result<std::vector<RowKey>> still_needed(Connection& conn, const Inhalt& inhalt) {
  RowKeySet dead(inhalt.tot.begin(), inhalt.tot.end());
  HW_TRY(needed, outside_rows(conn, inhalt));
  std::vector<RowKey> out;
  for (const auto& k : needed)
    if (!dead.contains(k)) out.push_back(k);
  return out;
}

}  // namespace

Result<std::vector<std::int64_t>> referenced_ids(Connection& conn, std::string_view table) {
  // Only an entry that holds rows of `table` itself or of a table with a foreign key to
  // it can need one of its rows; the others are passed over without reading their
  // content. A name of those tables stands in an entry as the key `"name":`, which the
  // content of a cell may also hold: such an entry is read and needs nothing.
  HW_TRY(names, conn.query_column<std::string>(
                    "SELECT m.name FROM sqlite_master m, pragma_foreign_key_list(m.name) f\n"
                    " WHERE m.type = 'table' AND f.\"table\" = ?1\n"
                    "UNION SELECT ?1",
                    table));
  std::string needles = "[";
  for (const auto& name : names) {
    if (needles.size() > 1) needles += ',';
    needles += json::quote(json::quote(name) + ":");
  }
  needles += ']';
  HW_TRY(st, conn.prepare(
                 "SELECT inhalt FROM papierkorb\n"
                 " WHERE EXISTS (SELECT 1 FROM json_each(?1) n WHERE instr(papierkorb.inhalt, n.value) > 0)\n"
                 " ORDER BY id"));
  st.bind(1, needles);
  std::vector<std::int64_t> ids;
  for (;;) {
    HW_TRY(has, st.step());
    if (!has) break;
    HW_TRY(text, st.read<std::string>(0));
    auto inhalt = read_inhalt(text);
    if (!inhalt) continue;  // an entry that does not read needs nothing
    HW_TRY(needed, still_needed(conn, *inhalt));
    for (const auto& k : needed)
      if (k.table == table) ids.push_back(k.rowid);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

namespace {

// The content of entry `id`; none when it is gone or does not read.
Result<std::optional<Inhalt>> load_inhalt(Connection& conn, std::int64_t id) {
  HW_TRY(text, conn.query_value<std::string>("SELECT inhalt FROM papierkorb WHERE id = ?1", id));
  if (!text) return std::optional<Inhalt>();
  auto in = read_inhalt(*text);
  if (!in) return std::optional<Inhalt>();
  return std::optional<Inhalt>(std::move(*in));
}

// What entry `id` needs from outside: as kept when this connection stored it and the text
// is still the one written, else read from the entry (nothing when it is gone or does
// not read).
Result<std::vector<RowKey>> entry_needs(Connection& conn, std::int64_t id, std::optional<std::int64_t> version) {
  std::optional<FreshEntry> kept = take_fresh(conn.get(), id);
  if (kept && kept->untouched(conn.get(), version)) return std::move(kept->needed);
  HW_TRY(text, conn.query_value<std::string>("SELECT inhalt FROM papierkorb WHERE id = ?1", id));
  if (!text) return std::vector<RowKey>();
  if (kept && kept->written_as(*text)) return std::move(kept->needed);
  auto inhalt = read_inhalt(*text);
  if (!inhalt) return std::vector<RowKey>();
  return still_needed(conn, *inhalt);
}

// Brings `needed` to the entries stored now: drops the gone, reads the new.
Result<void> refresh(Connection& conn, NeededRows& needed) {
  HW_TRY(version, conn.query_value<std::int64_t>("PRAGMA data_version"));
  if (needed.data_version != version) {
    needed.by_entry.clear();
    needed.data_version = version;
  }
  HW_TRY(ids, conn.query_column<std::int64_t>("SELECT id FROM papierkorb ORDER BY id"));
  std::erase_if(needed.by_entry, [&](const auto& e) { return !std::binary_search(ids.begin(), ids.end(), e.first); });
  // One entry at a time, so that an entry this connection has just stored is taken
  // from what the recording kept instead of being parsed back.
  for (auto id : ids) {
    if (needed.by_entry.contains(id)) continue;
    HW_TRY(rows, entry_needs(conn, id, version));
    needed.by_entry.emplace(id, std::move(rows));
  }
  return {};
}

}  // namespace

Result<void> note_deletions(Connection& conn, std::span<const DeletedRow> rows, bool failed) {
  NeededRows needed;
  return note_deletions(conn, needed, rows, failed);
}

Result<void> note_deletions(Connection& conn, NeededRows& needed, std::span<const DeletedRow> rows, bool failed) {
  if (rows.empty()) return {};
  HW_TRY(any, conn.query_value<bool>("SELECT EXISTS(SELECT 1 FROM papierkorb)"));
  if (!any.value_or(false)) {
    needed.by_entry.clear();
    return {};
  }
  HW_CHECK(refresh(conn, needed));

  // Only what the entries need is looked for among the deleted rows, which may be many more.
  RowKeySet all_wanted;
  for (const auto& [id, wanted] : needed.by_entry) all_wanted.insert(wanted.begin(), wanted.end());
  if (all_wanted.empty()) return {};
  // The deleted rows come in runs of one table, and most tables hold no wanted row: only
  // rows of the tables that do are looked up.
  std::unordered_set<std::string_view> wanted_tables;
  for (const auto& k : all_wanted) wanted_tables.insert(k.table);
  RowKeySet hit;
  std::string_view last_table;
  bool last_wanted = wanted_tables.contains(last_table);
  for (const auto& r : rows) {
    if (r.table != last_table) {
      last_table = r.table;
      last_wanted = wanted_tables.contains(last_table);
    }
    if (last_wanted && all_wanted.contains(r)) hit.insert(r);
  }
  if (hit.empty()) return {};

  // All entries or none: a later run must not find some of them noted already.
  std::vector<std::pair<std::int64_t, std::vector<RowKey>>> noted;
  auto done = in_savepoint(conn, "hw_papierkorb_expired", [&]() -> Result<void> {
    for (const auto& [id, wanted] : needed.by_entry) {
      std::vector<RowKey> add;
      for (const auto& k : wanted) {
        if (!hit.contains(k)) continue;
        if (failed) {
          HW_TRY(exists, row_exists(conn, k.table, k.rowid));
          if (exists) continue;
        }
        add.push_back(k);
      }
      if (add.empty()) continue;
      std::sort(add.begin(), add.end(), [](const RowKey& a, const RowKey& b) {
        return a.table != b.table ? a.table < b.table : a.rowid < b.rowid;
      });
      HW_TRY(inhalt, load_inhalt(conn, id));
      if (!inhalt) continue;
      inhalt->tot.insert(inhalt->tot.end(), add.begin(), add.end());
      HW_CHECK(update_entry(conn, id, *inhalt));
      noted.emplace_back(id, std::move(add));
    }
    return {};
  });
  if (!done) return done;
  for (const auto& [id, add] : noted) {
    RowKeySet now_dead(add.begin(), add.end());
    std::erase_if(needed.by_entry[id], [&](const RowKey& k) { return now_dead.contains(k); });
  }
  return {};
}

namespace {

// A removed row of `table` whose `course_id` column holds exactly this integer.
bool holds_course_row(const Inhalt& inhalt, const std::string& table, std::int64_t course_id) {
  auto t = inhalt.tabellen.find(table);
  if (t == inhalt.tabellen.end()) return false;
  const auto& spalten = t->second.spalten;
  auto col = std::find(spalten.begin(), spalten.end(), "course_id");
  if (col == spalten.end()) return false;
  const auto at = static_cast<std::size_t>(col - spalten.begin());
  for (const auto& [rowid, werte] : t->second.geloescht) {
    if (at < werte.size() && werte[at].art == Wert::Art::integer && werte[at].i == course_id) return true;
  }
  return false;
}

}  // namespace

Result<std::int64_t> forget_course(Connection& conn, std::int64_t course_id) {
  HW_TRY(entries, load_entries(conn, std::nullopt));
  return in_savepoint(conn, "hw_papierkorb_forget", [&]() -> Result<std::int64_t> {
    std::int64_t removed = 0;
    for (const auto& e : entries) {
      bool match = false;
      if (auto t = e.inhalt.tabellen.find("courses"); t != e.inhalt.tabellen.end()) {
        for (const auto& row : t->second.geloescht) match = match || row.first == course_id;
      }
      match = match || holds_course_row(e.inhalt, "sessions", course_id) ||
              holds_course_row(e.inhalt, "participants", course_id);
      if (!match) continue;
      HW_TRY(n, conn.execute("DELETE FROM papierkorb WHERE id = ?1", e.id));
      removed += n;
    }
    return removed;
  });
}

}  // namespace hw::store::papierkorb
