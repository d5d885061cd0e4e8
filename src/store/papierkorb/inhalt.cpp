// The stored form of an entry: written by Inhalt::serialize, read back by read_inhalt.
#include "store/papierkorb/detail.hpp"

#include <functional>
#include <string>

#include "json/json.hpp"
#include "util/decimal.hpp"

namespace hw::store::papierkorb {
// A table's member up to the elements of "geloescht"; close_table writes the rest.
void open_table(std::string& out, std::string_view name, const std::vector<std::string>& spalten) {
  // The name and the colon come first, so the text is only valid as a member of the "tabellen"
  // object, and a comma before it is the caller's to write.
  put_string(out, name);
  out += ":{\"spalten\":[";
  for (std::size_t k = 0; k < spalten.size(); ++k) {
    if (k) out += ',';
    put_string(out, spalten[k]);
  }
  out += "],\"geloescht\":[";
}

// Starts inside the "geloescht" array that open_table left open, so the text before it must not
// end in a comma. "geaendert" is written even when it is empty, as [].
void close_table(std::string& out, const Aenderungen& geaendert) {
  out += "],\"geaendert\":[";
  // A row 7 whose column pos went from 1 to 2 becomes [7,{"pos":[1,2]}], the old value first.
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

// Tables come out in the order of their map, so equal content gives equal text. Without tables and
// dead rows the result is {"tabellen":{}}. The member names written here and in open_table and
// close_table must match those in inhalt_record and tabelle_record, or a stored entry no longer
// reads back.
std::string Inhalt::serialize() const {
  std::string out = "{\"tabellen\":{";
  bool first_table = true;
  for (const auto& [name, t] : tabellen) {
    if (!first_table) out += ',';
    first_table = false;
    open_table(out, name, t.spalten);
    // Cells carry no column names: their position ties them to "spalten". Row 5 with the cells 1
    // and 2 becomes [5,[1,2]].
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
  // Left out when empty; the record lists "tot" as optional, so entries without it still read.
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

// Adds to `set` without clearing it. Changed rows are not included, since the entry holds only
// some of their columns.
void Inhalt::held_rows(RowKeySet& set) const {
  for (const auto& [name, t] : tabellen) {
    for (const auto& row : t.geloescht) set.insert(RowKey{name, row.first});
  }
}

// Counts removed rows only; changed rows and those in `tot` do not add to it.
std::int64_t count_rows(const Inhalt& inhalt) {
  std::int64_t n = 0;
  for (const auto& [name, t] : inhalt.tabellen) n += static_cast<std::int64_t>(t.geloescht.size());
  return n;
}

namespace {

// A cell's JSON type is not known beforehand, so it is parsed as a general value first and
// from_json picks the Wert. On failure `out` keeps its old value.
bool read_wert(json::Reader& r, Wert& out) {
  nlohmann::json j;
  if (!r.read_any(j)) return false;
  out = from_json(j);
  return true;
}

// A JSON array of exactly two elements, read by `first` and `second`.
bool read_pair(json::Reader& r, const std::function<bool(json::Reader&)>& first,
               const std::function<bool(json::Reader&)>& second) {
  // Once the array has begun, every path goes through leave() below, so the steps are chained
  // through `ok` instead of returning early.
  if (!r.begin_array("a tuple of size 2")) return false;
  bool is_first = true, has = false;
  bool ok = r.next_element(is_first, has);
  // An array that is too short is refused before the reader for the missing element runs: [] fails
  // here, [5] at the second check.
  if (ok && !has) ok = r.fail_data("invalid length 0, expected a tuple of size 2");
  if (ok) ok = first(r);
  if (ok) ok = r.next_element(is_first, has);
  if (ok && !has) ok = r.fail_data("invalid length 1, expected a tuple of size 2");
  if (ok) ok = second(r);
  if (ok) {
    // A third element, as in [1,2,3], shows up here as a comma where the bracket should be. If
    // nothing is left to peek at, end_array decides.
    auto c = r.peek();
    if (c && *c != ']') ok = r.fail_peek(json::Code::trailing_characters);
  }
  r.leave();
  if (ok) ok = r.end_array();
  if (!ok) r.fix();
  return ok;
}

// Each element is appended first and then filled in place, so after a failure `out` still holds
// the elements read so far, the last one perhaps half filled. Its content counts only when true is
// returned.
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
    // A fresh value for each key, so that a repeated key replaces the earlier value whole instead
    // of mixing with its parts: {"a":[1,2],"a":[3,4]} leaves [3,4].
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
  // Built on the first call and shared by all later ones; the readers inside capture nothing from
  // this function, so they stay usable after it returns.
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
                                      // The number of cells is not compared with "spalten", so a
                                      // row may be shorter or longer than the column list. Code
                                      // that looks up a cell by column index must check the row's
                                      // size first, as outside_rows and holds_course_row do.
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
                           // The first value is the old one, which Aussen::changed relies on to
                           // find the former targets of foreign keys.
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
                             // Pairs of table and rowid, kept in stored order and with duplicates,
                             // since nothing here merges them.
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

// The whole text must be one entry: r.end() is asked after the record, so anything left over fails
// too. A partly filled `in` is dropped on failure, and the caller gets only the reader's message;
// load_entries and referenced_ids then pass over the entry.
Result<Inhalt> read_inhalt(std::string_view text) {
  json::Reader r(text);
  Inhalt in;
  if (!inhalt_record().read(r, in) || !r.end()) return fail(AppError::invalid(r.take_error().text()));
  return in;
}

}  // namespace hw::store::papierkorb
