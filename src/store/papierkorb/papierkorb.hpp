// The trash: deleting into it, the stored form of an entry, and the bookkeeping that the
// lock wrapper feeds with the rows each store operation deleted.
//
// What an entry holds. A deletion into the trash stores the difference it made to every
// table of the main database except SQLite's own (LIKE 'sqlite_%'), the full-text tables
// (LIKE 'questions_fts%'), `papierkorb`, the derived run totals (`hw_run_scores`) and the id marks (`hw_ids`): the
// rows it removed with all their values, and the rows it changed with the old and new
// value of each changed column. Cascades and
// trigger effects land in the same entry, since they are changes of the same deletion.
//
// How the difference is taken. Reading every table before and after the deletion would
// cost time in the size of the whole database while the store lock is held. Instead a
// Mitschnitt (recording) installs SQLite's pre-update hook for the deletion: the hook
// sees every row about to be deleted or updated, cascades and trigger bodies included,
// with its old values, and keeps the first old state of each (table, rowid), written at
// once in the entry's JSON form, with the old values of its foreign keys. Rows inserted
// by the deletion are remembered as new and left out. Afterwards each recorded row is
// looked up once by rowid: gone means removed, present with other values means changed
// (its text is read back to compare), present with equal values (a change that was
// undone, say by a savepoint rollback inside the deletion) means nothing. This gives the
// same result as comparing two full copies, at a cost in the number of rows touched,
// and the bookkeeping after it gets what the new entry needs without parsing it. Two
// quirks of the hook are handled: rows written before an ALTER TABLE ADD COLUMN lack the
// new fields, which the hook reports as a shared static NULL (recognised by address) and
// which are read as the column's default; REAL columns come back as REAL, as SELECT gives
// them. The full-copy form (snapshot_all, diff_snapshots) stays available as the
// reference definition.
// Requires the pre-update hook (Debian's SQLite has it) and rowid tables.
//
// Everything here runs on the locked read-write connection (inside Store::with_lock) and
// takes no lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "error.hpp"
#include "store/core/deletions.hpp"

namespace hw::store {

class Connection;
class Statement;

namespace papierkorb {

struct RowKeyHash {
  std::size_t operator()(const RowKey& k) const noexcept;
};
using RowKeySet = std::unordered_set<RowKey, RowKeyHash>;

// One cell of a snapshot as its JSON value. Database cells are null, integer, real
// (never non-finite: those are null), text (valid UTF-8) or blob; JSON read from a stored
// entry may hold other values (booleans, integers past the signed 64-bit range, arrays,
// objects), kept as `json`: their compact text with object keys in byte order. A blob
// read back from an entry is `json` too ({"blob":"..."}); json_to_value turns it into bytes.
struct Wert {
  enum class Art { null, integer, real, text, blob, json };
  Art art = Art::null;
  std::int64_t i = 0;
  double r = 0;
  std::string s;               // text, or the compact JSON of Art::json
  std::vector<std::uint8_t> b;  // blob

  static Wert null() { return {}; }
  static Wert integer(std::int64_t v) { return {Art::integer, v, 0, {}, {}}; }
  static Wert real(double v);  // non-finite gives null
  static Wert text(std::string v);  // invalid UTF-8 replaced by U+FFFD
  static Wert blob(std::vector<std::uint8_t> v) { return {Art::blob, 0, 0, {}, std::move(v)}; }

  // JSON equality: same kind and value; an integer never equals a real.
  bool operator==(const Wert& o) const;
  // The compact JSON text.
  std::string to_json() const;
};

// What a deletion did to one table.
struct Tabelle {
  std::vector<std::string> spalten;  // column names before the deletion, declaration order
  // removed rows, ascending rowid: rowid and one value per column of `spalten`
  std::vector<std::pair<std::int64_t, std::vector<Wert>>> geloescht;
  // changed rows, ascending rowid: rowid and, per changed column, [before, after]
  std::vector<std::pair<std::int64_t, std::map<std::string, std::pair<Wert, Wert>>>> geaendert;
};

// The content of one trash entry (column `inhalt`).
struct Inhalt {
  std::map<std::string, Tabelle> tabellen;  // by table name, byte order
  std::vector<RowKey> tot;                  // rows outside the entry deleted later, stored order

  // Compact JSON: "tabellen" (members by name), then "tot" only when not empty. Never
  // fails except for running out of memory.
  std::string serialize() const;
  // Adds one key per removed row of every table to `set` (changed rows are not added).
  void held_rows(RowKeySet& set) const;
};

// Reads an entry's content: "tabellen" required, "tot" optional, unknown keys skipped, a
// key twice in a record refused, later of two equal keys in "tabellen" and in a
// "geaendert" object kept, only white space after it. On failure the reader's message
// with " at line L column C".
Result<Inhalt> read_inhalt(std::string_view text);

// The SQLite value a JSON cell value is put back as: null, integer, real, text or blob
// (booleans as 1/0, integers past the signed range as real, arrays as their JSON text,
// objects as the bytes of their "blob" member read two hex digits at a time).
Wert json_to_value(const Wert& v);
// Binds a value that json_to_value produced (json values are converted first).
void bind_value(Statement& st, int index, const Wert& v);

// ---- deleting into the trash --------------------------------------------------------

// The recording of one deletion (see the top of this header). Move-only; destroying it
// removes the hook without storing anything. Recordings nest: an inner one passes every
// change on to the outer one.
class Mitschnitt {
 public:
  // Reads the list of tables taken into account and installs the hook. With `expected`
  // (the rows the deletion will remove, about) the hook tells the thread's progress watch
  // (util/fortschritt.hpp) how many it has recorded of them.
  static Result<Mitschnitt> start(Connection& conn, std::int64_t expected = 0);
  Mitschnitt(Mitschnitt&&) noexcept;
  Mitschnitt& operator=(Mitschnitt&&) = delete;
  ~Mitschnitt();

  // Removes the hook and stores one entry of kind `art` titled `title` holding the
  // difference the recorded changes made, when it is not empty.
  Result<void> store(std::string_view art, std::string_view title);

  struct Impl;

 private:
  explicit Mitschnitt(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// For tests: while on, a recording's writer thread takes no chunk before the recording
// closes its queue, so that every chunk but the last is still queued at the close.
void hold_writer_until_close(bool on);

// Runs `deletion(conn)` (returning Result<T>) and, when it succeeded and removed or
// changed rows, stores one trash entry of kind `art` titled `title` holding them.
// Returns the deletion's result unchanged; a failed deletion stores nothing and returns
// its error. A failure to record or store comes after the deletion ran and is returned;
// the deletion is not undone here (the caller's transaction decides).
// `expected` as for Mitschnitt::start.
template <class F>
auto delete_with_snapshot(Connection& conn, std::string_view art, std::string_view title, F&& deletion,
                          std::int64_t expected = 0) -> std::invoke_result_t<F&, Connection&> {
  using R = std::invoke_result_t<F&, Connection&>;
  static_assert(std::is_same_v<typename R::error_type, AppError>, "the deletion returns Result<T>");
  auto rec = Mitschnitt::start(conn, expected);
  if (!rec) return std::unexpected(std::move(rec.error()));
  R result = std::invoke(deletion, conn);
  if (!result) return result;
  if (auto stored = rec->store(art, title); !stored) return std::unexpected(std::move(stored.error()));
  return result;
}

// Deletes row `rowid` of `table` into the trash as one statement of its own, when no
// transaction is open: recorded as by delete_with_snapshot, and stored from inside that
// statement by a TEMP trigger on the table, after its cascades. The deletion and its entry
// commit or roll back together, and SQLite keeps no journal for undoing the statement
// alone, which inside a transaction writes each page the deletion changes a second time
// (about a tenth of a large deletion's time). `before`: statements run just before the
// row goes (a trigger body, OLD the row), the same each time for a table, since the
// triggers are made once per connection. A stop asked of the thread's progress watch
// before the entry is stored takes it all back (util::fortschritt::cancelled()).
// false, and nothing done, inside a transaction or when the table has triggers of its
// own besides those marking ids (they would run after the entry is stored); not_found
// when the row is not there.
Result<bool> delete_alone_with_snapshot(Connection& conn, std::string_view art, std::string_view title,
                                        std::string_view table, std::int64_t rowid, std::string_view before = {},
                                        std::int64_t expected = 0);

// ---- the full-copy reference ----------------------------------------------------------

// One table at one moment: its column names and its rows by rowid.
struct TabellenStand {
  std::vector<std::string> spalten;
  std::map<std::int64_t, std::vector<Wert>> zeilen;
};
using Datenbankstand = std::map<std::string, TabellenStand>;

// Every row of `table` ("SELECT rowid, * FROM" the quoted name).
Result<TabellenStand> snapshot_table(Connection& conn, std::string_view table);
// Every table the trash takes into account (see the top of this header).
Result<Datenbankstand> snapshot_all(Connection& conn);
// The removed and changed rows between two states; `tot` stays empty.
Inhalt diff_snapshots(const Datenbankstand& before, const Datenbankstand& after);
// The names of the tables the trash takes into account, ascending.
Result<std::vector<std::string>> snapshot_tables(Connection& conn);

// ---- entries and bookkeeping --------------------------------------------------------

// The first row's text of a one-parameter query (?1 = id); "" on no row, NULL or error.
std::string fetch_title(Connection& conn, std::string_view sql, std::int64_t id);

inline constexpr std::string_view kFristKey = "papierkorb.frist_tage";
// The retention in days (1 to 3650, default 30 for anything missing or unreadable).
std::int64_t get_frist_tage(Connection& conn);
// Stores `tage` when 1 <= tage <= 3650 and returns it; else `invalid`, nothing written.
Result<std::int64_t> set_frist_tage(Connection& conn, std::int64_t tage);

// One loaded entry.
struct Eintrag {
  std::int64_t id = 0;
  std::string titel;
  Inhalt inhalt;
};
// One foreign key of a column: the referenced table and its ON DELETE action.
struct Verweis {
  std::string tabelle;
  bool set_null = false;
  bool cascade = false;
};

// All entries but `except`, ascending id; entries whose content does not read are left out.
Result<std::vector<Eintrag>> load_entries(Connection& conn, std::optional<std::int64_t> except);
// Removes every entry that holds the course `course_id` itself, or a removed session or
// participant row whose `course_id` is that integer, so none of them can come back after
// the course is purged. Returns the number of entries removed; in one savepoint, so that
// an error removes none.
Result<std::int64_t> forget_course(Connection& conn, std::int64_t course_id);
// Rewrites the content of entry `id`.
Result<void> update_entry(Connection& conn, std::int64_t id, const Inhalt& inhalt);
// Column name -> foreign key of `table` (the last row of a column wins); empty for a
// table that does not exist.
Result<std::map<std::string, Verweis>> foreign_keys(Connection& conn, std::string_view table);
Result<bool> row_exists(Connection& conn, std::string_view table, std::int64_t rowid);
// The removed rows of the entry.
RowKeySet own_rows(const Inhalt& inhalt);
// The rows outside the entry that restoring it needs: targets of the foreign keys of its
// removed rows, its changed rows, and the old targets of changed foreign-key columns.
Result<RowKeySet> outside_rows(Connection& conn, const Inhalt& inhalt);
// Ids of `table` that some entry needs and that are not in its `tot`, ascending, unique.
Result<std::vector<std::int64_t>> referenced_ids(Connection& conn, std::string_view table);

// note_deletions (store/core/deletions.hpp) reading every entry.
Result<void> note_deletions(Connection& conn, std::span<const DeletedRow> rows, bool failed);

// ---- the trash list line ------------------------------------------------------------

struct Papierkorbeintrag {
  std::int64_t id = 0;
  std::string art;
  std::string titel;
  std::string geloescht_am;
  std::string endet_am;
  std::int64_t zeilen = 0;
};
// A JSON array of the entries, keys id, art, titel, geloescht_am, endet_am, zeilen.
std::string write_eintraege(std::span<const Papierkorbeintrag> entries);
// The number of removed rows an entry holds.
std::int64_t count_rows(const Inhalt& inhalt);

// ---- restoring, listing, removing ---------------------------------------------------

// Writes the entry's rows back and removes it, all in the savepoint `restore_entry` with
// foreign keys deferred: rowids taken since get new ones (references follow), taken uids
// are cleared, a reference to a row gone for good is set NULL where the key allows or the
// row is skipped for a cascading key; otherwise the restore is refused, naming the entry
// to restore first when one holds the row. Changed values go back only where the column
// still holds what the deletion left. Other entries follow (their `tot`, new rowids,
// changes to rows they hold). Any failure rolls everything back.
Result<void> restore(Connection& conn, std::int64_t id);
// Newest entry first, with the time each expires.
Result<std::vector<Papierkorbeintrag>> list(Connection& conn);
// Removes courses left over from removed sample data ("… (übernommen)") that nothing
// keeps any more: no sessions, playlists, later participant changes or trash entry.
// Defined with the courses (store/courses/courses.cpp), whose deletion it uses.
Result<std::int64_t> prune_taken_over_courses(Connection& conn);
// Drops entries past the retention period, then the tidy-up; the number dropped.
Result<std::int64_t> purge_expired(Connection& conn);

}  // namespace papierkorb

class Store;
Result<std::vector<papierkorb::Papierkorbeintrag>> papierkorb_list(Store& store);
Result<void> papierkorb_restore(Store& store, std::int64_t id);
Result<void> papierkorb_delete(Store& store, std::int64_t id);
Result<std::int64_t> papierkorb_empty(Store& store);
Result<std::int64_t> papierkorb_frist(Store& store);
Result<std::int64_t> papierkorb_frist_set(Store& store, std::int64_t tage);
// The start-up purge under the lock.
Result<std::int64_t> papierkorb_purge_expired(Store& store);
}  // namespace hw::store
