// Merging a second database file into the open one: the other file's private copy is
// checked, migrated and attached read-only as `zweit`; its rows are copied into `main`
// with new ids and rewritten references (rows `main` already has are matched instead of
// copied) inside one savepoint, and the duplicates the copy made (above all sample sets
// that each installation put in by itself) are removed in a nested savepoint that may
// fail without harm.
//
// The other file is outside input. Before anything is attached, its copy is opened
// read-only, defensive and with trusted_schema off, its version must not be newer than
// ours, its integrity check must pass, and it must declare no generated columns; the
// store's open then refuses triggers and views we did not create. Table and column
// names written into SQL come only from `main`'s own catalogue; values are bound.
//
// Everything here runs on the locked read-write connection (inside Store::with_lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "error.hpp"
#include "store/core/sqlite.hpp"

namespace hw::store {

class Store;

namespace zusammenfuehren {

// ---- the report ------------------------------------------------------------------

struct TabellenZaehlung {
  std::uint64_t neu = 0;            // inserted as new rows
  std::uint64_t gleich = 0;         // found already present, not inserted
  std::uint64_t uebersprungen = 0;  // not taken over (unmappable reference, constraint)
  bool operator==(const TabellenZaehlung&) const = default;
};

struct Zusammenfuehrung {
  std::map<std::string, TabellenZaehlung> tabellen;  // byte order of the names
  std::uint64_t entdoppelt = 0;
};

// ---- tables, order, sample rows ----------------------------------------------------

// One taking-part table as `main` declares it.
struct TabellenAufbau {
  std::string name;
  std::vector<std::string> spalten;       // declaration order, without the id key
  std::unordered_set<std::string> pflicht;  // NOT NULL columns
  // child column -> parent table, in the order the foreign keys are declared (a later
  // declaration for the same column replaces the parent, keeping the first position)
  std::vector<std::pair<std::string, std::string>> fremd;
  bool hat_id = false;  // "id" is the first column of the primary key

  // The parent table of `column`, or null.
  const std::string* parent_of(std::string_view column) const;
};

// The tables of `main` that take part, by name: not SQLite's own, the search index, the
// virtual tables, our helper tables (`hw_*`: id marks, run totals), nor the tables that
// belong to this database alone (`sample_stand`, `papierkorb`, `einstellungen`,
// `staffelstab`, `staffelstab_verlauf`).
Result<std::vector<TabellenAufbau>> table_list(const Connection& conn);

using NameSet = std::unordered_set<std::string>;
// The references of `table` to listed, not yet placed tables other than itself
// (`sample_sets` refers to topics, courses and playlists without declaring it).
std::size_t open_parent_count(const TabellenAufbau& table, const NameSet& all_names, const NameSet& placed);
// Positions of `tables`, each once, parents before children as far as cycles allow.
std::vector<std::size_t> table_order(const std::vector<TabellenAufbau>& tables);

// Table name -> ids of the rows of `schema` ("main" or "zweit") that are sample data.
using SampleRows = std::unordered_map<std::string, std::unordered_set<std::int64_t>>;
Result<SampleRows> sample_rows(Connection& conn, std::string_view schema);

// Topics outside sample subtrees, own courses and own top-level playlists of the
// connection's main database: above 0 when it holds material of its own.
Result<std::int64_t> own_content_count(const Connection& conn);

// ---- values ------------------------------------------------------------------------

// One SQLite value, kept exactly as stored (storage class and bytes).
struct Zelle {
  ColumnType art = ColumnType::null;
  std::int64_t i = 0;
  double r = 0;
  std::string s;  // text or blob bytes
  static Zelle integer(std::int64_t v) { return {ColumnType::integer, v, 0, {}}; }
  bool is_int() const { return art == ColumnType::integer; }
};
Zelle read_cell(const Statement& st, int col);
void bind_cell(Statement& st, int index, const Zelle& z);

// ---- matching ----------------------------------------------------------------------

// The 15 columns that change with use and are left out when sample rows are compared.
bool volatile_column(std::string_view name);

using Mask = std::vector<char>;
// `mask` with the volatile columns cleared.
Mask sample_compare_mask(const Mask& mask, const std::vector<std::string>& spalten);

// Prepared matching statements of one table, by mask; valid for one table's copy.
class MatchCache {
 public:
  Statement* get(const Connection& conn, const TabellenAufbau& table, std::int64_t bound, const Mask& mask, bool all);

 private:
  std::map<std::pair<std::string, bool>, std::optional<Statement>> st_;
};

// Ids of `main` rows of the table up to `bound` whose flagged columns equal `values`
// (SQL IS), ascending; at most one unless `all`. A failure is an empty list.
std::vector<std::int64_t> matching_rows(const Connection& conn, MatchCache& cache, const TabellenAufbau& table,
                                        std::int64_t bound, const std::vector<Zelle>& values, const Mask& mask,
                                        bool all);

// What the search for one row of `zweit` is given.
struct Suche {
  const TabellenAufbau& table;
  const std::vector<Zelle>& values;  // after the references were rewritten
  const Mask& mask;                  // deferred references cleared
  std::optional<std::int64_t> old_id;
  bool sample_row = false;
  const std::unordered_map<std::string, std::int64_t>& size_before;
  const std::unordered_set<std::int64_t>* main_samples = nullptr;  // null: none
  const std::unordered_set<std::int64_t>& claimed;
  std::optional<std::int64_t> sample_offset;
  // Per table, the rows of `main` that rows of `zweit` were found equal to only without
  // their uid: copies an earlier merge made of records edited on one side.
  const std::unordered_map<std::string, std::unordered_set<std::int64_t>>* uid_copies = nullptr;
};

std::optional<std::int64_t> match_sample_row(const Connection& conn, MatchCache& cache, const Suche& s,
                                             const Mask& mask);
// The `main` row the row already is, or none.
std::optional<std::int64_t> find_existing_row(const Connection& conn, MatchCache& cache, const Suche& s);

// ---- the steps ----------------------------------------------------------------------

// Copies every taking-part table of `zweit` into `main` (see the header's top); the
// counts per table, `entdoppelt` 0. The caller holds the savepoint.
Result<Zusammenfuehrung> copy_tables(Connection& conn);

// Removes the rows of `main` that only repeat another row that stays, redirecting the
// references to it; the number of rows deleted. The caller holds the savepoint.
Result<std::uint64_t> deduplicate(Connection& conn);

// The whole merge of the database file `path` into the connection's main database.
// Any failure leaves `main` as it was, `zweit` detached and no temporary file behind; from
// outside a transaction also the write-ahead log truncated, so that the space a failed merge
// took is free again. One that ran out of room is an `io` error naming the full place.
Result<Zusammenfuehrung> merge_database(Connection& conn, const std::filesystem::path& path);

// The file of the connection's main database (empty for one in memory).
Result<std::filesystem::path> main_file(const Connection& conn);

}  // namespace zusammenfuehren

// The store's locked operation around merge_database: the rows the de-duplication
// deleted reach the trash bookkeeping before the lock is released.
Result<zusammenfuehren::Zusammenfuehrung> bestand_zusammenfuehren(Store& store, const std::filesystem::path& path);
// The same for "hallwerk.db" in the folder of the data folder's other state.
Result<zusammenfuehren::Zusammenfuehrung> datenordner_zusammenfuehren(Store& store, const std::filesystem::path& folder);

}  // namespace hw::store
