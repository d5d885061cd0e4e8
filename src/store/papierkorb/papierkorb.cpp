// Values of an entry's cells, the trash list line and the full-copy reference.
#include "store/papierkorb/papierkorb.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "store/core/sqlite.hpp"
#include "store/papierkorb/detail.hpp"
#include "text/text.hpp"
#include "util/decimal.hpp"
#include "util/hex.hpp"

namespace hw::store::papierkorb {

// JSON string per the record rules: ", \ and control characters escaped, the rest as is.
// Runs that need no escape are copied whole: an entry can hold megabytes of text.
void put_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // start of the run not copied yet
  for (std::size_t k = 0; k < s.size(); ++k) {
    // Taken as unsigned because a plain char may be signed: the bytes of a multi-byte UTF-8
    // character would then be negative, fall below 0x20 and be escaped one by one.
    const auto c = static_cast<unsigned char>(s[k]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // The pending run goes out before its escape. In a"b the quote at index 1 first copies a, then
    // writes the escape; plain becomes 2, and b is copied after the loop.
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

// A blob is wrapped in an object since JSON has no byte type; json_to_value unwraps it. A value of
// kind json goes out unchanged, so its text must already be valid JSON.
void put_wert(std::string& out, const Wert& v) {
  switch (v.art) {
    case Wert::Art::null: out += "null"; break;
    case Wert::Art::integer: out += util::decimal(v.i); break;
    // JSON has no spelling for infinity or NaN, so a value built without Wert::real still gives
    // readable text.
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
      // The text is fetched before its length: this call may convert the value to UTF-8, and
      // sqlite3_value_bytes then counts the converted bytes.
      auto p = reinterpret_cast<const char*>(sqlite3_value_text(v));
      return Wert::text(std::string(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(v))));
    }
    case SQLITE_BLOB: {
      // SQLite returns a null pointer for a blob of length zero; it stays an empty blob and does
      // not turn into NULL.
      auto p = static_cast<const std::uint8_t*>(sqlite3_value_blob(v));
      auto n = static_cast<std::size_t>(sqlite3_value_bytes(v));
      return Wert::blob(p ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>{});
    }
    default: return Wert::null();
  }
}

// Scalars with a direct counterpart are converted. Booleans, arrays, objects and integers above
// INT64_MAX keep their JSON text as kind json, for json_to_value to resolve.
Wert from_json(const nlohmann::json& j) {
  if (j.is_null()) return Wert::null();
  if (j.is_number_integer()) {
    if (j.is_number_unsigned()) {
      auto u = j.get<std::uint64_t>();
      // 9223372036854775807 still becomes an integer; 9223372036854775808 drops through to the
      // JSON text below, as the cast would make it negative.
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

std::size_t RowKeyHash::operator()(const RowKey& k) const noexcept {
  // Standard libraries often hash an integer to itself. The multiplication spreads neighbouring
  // rowids across the upper bits before they are mixed with the table's hash.
  return std::hash<std::string>{}(k.table) ^ (std::hash<std::int64_t>{}(k.rowid) * 0x9e3779b97f4a7c15ULL);
}

// ---- values -----------------------------------------------------------------------------

Wert Wert::real(double v) {
  // Matches what put_wert writes, so a non-finite cell read from the database equals its recorded
  // form, null, and diff_row sees no change.
  if (!std::isfinite(v)) return null();
  return {Art::real, 0, v, {}, {}};
}

Wert Wert::text(std::string v) {
  // put_string copies bytes from 0x80 up unchecked, so invalid UTF-8 has to be repaired before it
  // reaches an entry.
  if (!text::valid_utf8(v)) v = text::make_valid(v);
  return {Art::text, 0, 0, std::move(v), {}};
}

bool Wert::operator==(const Wert& o) const {
  // The kind counts as part of the value: integer 1 and real 1.0 differ, so diff_row reports a
  // cell whose storage type alone changed.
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

// Turns kind json into something SQLite can store; the other kinds pass through. The result is
// never of kind json, which bind_value relies on.
Wert json_to_value(const Wert& v) {
  if (v.art != Wert::Art::json) return v;
  auto j = json::parse(v.s);
  if (!j) return Wert::text(v.s);
  if (j->is_boolean()) return Wert::integer(j->get<bool>() ? 1 : 0);
  // from_json leaves an unsigned number as json only above INT64_MAX, where no SQLite integer
  // fits; the nearest double is used, at the cost of the low digits.
  if (j->is_number_unsigned()) return Wert::real(static_cast<double>(j->get<std::uint64_t>()));
  if (j->is_number()) return from_json(*j);
  if (j->is_array()) return Wert::text(v.s);
  if (j->is_object()) {
    std::vector<std::uint8_t> bytes;
    auto it = j->find("blob");
    if (it != j->end() && it->is_string()) {
      const auto& s = it->get_ref<const std::string&>();
      // Two digits make one byte: "0aff" gives 10 and 255. A pair that is not hexadecimal adds no
      // byte, and a single digit left at the end is not read.
      for (std::size_t k = 0; k + 1 < s.size(); k += 2) {
        unsigned value = 0;
        std::string_view pair(s.data() + k, 2);
        // from_chars accepts no plus sign, so "+5" is read as the one digit 5.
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
    // Only null gets here, since json_to_value has already resolved kind json.
    default: st.bind(index, nullptr); break;
  }
}

// Builds the JSON by hand with a fixed key order; no entries give []. The strings pass through
// make_valid first because put_string does not check them.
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
  // Mitschnitt::start takes its tables from this list too, so a name excluded here is neither
  // recorded nor compared. Leaving out papierkorb keeps stored entries from becoming part of later
  // ones. The sorted order makes runs comparable.
  return as_result(conn.query_column<std::string>(
      "SELECT name FROM sqlite_master\n"
      "          WHERE type = 'table' AND name NOT LIKE 'sqlite_%'\n"
      "            AND name NOT LIKE 'questions_fts%' AND name <> 'papierkorb'\n"
      "            AND name <> 'hw_run_scores' AND name <> 'hw_stats_digest' AND name <> 'hw_ids'\n"
      "            AND name <> 'hw_import_pending'\n"
      "          ORDER BY name"));
}

Result<TabellenStand> snapshot_table(Connection& conn, std::string_view table) {
  // Column 0 is the rowid, so the table's own columns start at 1 in both loops below. A table
  // without a rowid makes the prepare fail.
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

// Walks the rows of `before` only, so rows and tables that exist just in `after` do not appear. A
// table missing from `after` counts all its rows as removed.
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
    // Tables without a difference are left out, so two equal states give an empty result.
    if (!t.geloescht.empty() || !t.geaendert.empty()) out.tabellen.emplace(name, std::move(t));
  }
  return out;
}

}  // namespace hw::store::papierkorb
