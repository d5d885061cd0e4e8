/*
 * Turns a session and a question id into a repeatable order of choices. session_seed reads the
 * session's start text and passes it to seed_from; the seed and the question id go to permutation,
 * whose index list shuffle_choices applies to the JSON. No clock or random source takes part, so
 * changing a constant or a step here changes the order shown for sessions that already exist.
 */
#include "question/mischen.hpp"

#include <bit>
#include <utility>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "question/types.hpp"

namespace hw::mischen {
namespace {

constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

DbError db_error(sqlite3* db, int rc) {
  return DbError{rc, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
}

}  // namespace

// Each step can be undone modulo 2^64 (the multiplier is odd), so two ids with the same text give
// different seeds. Empty text returns the id itself.
std::uint64_t seed_from(std::int64_t session_id, std::string_view started_at) {
  std::uint64_t h = static_cast<std::uint64_t>(session_id);
  // The bytes must be unsigned: a negative char would be sign-extended and alter the upper bits of
  // h.
  for (unsigned char byte : started_at) {
    h ^= byte;
    h *= kFnvPrime;
  }
  return h;
}

std::expected<std::uint64_t, DbError> session_seed(sqlite3* db, std::int64_t session_id) {
  static constexpr char kSql[] = "SELECT started_at FROM sessions WHERE id = ?1";
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db, kSql, sizeof kSql - 1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    // The message is fetched before finalize, as later calls on the connection may replace it.
    DbError e = db_error(db, rc);
    sqlite3_finalize(stmt);
    return std::unexpected(std::move(e));
  }
  sqlite3_bind_int64(stmt, 1, session_id);
  rc = sqlite3_step(stmt);
  std::expected<std::uint64_t, DbError> out;
  if (rc == SQLITE_ROW) {
    // The text is fetched before its byte count, so the count belongs to the UTF-8 form. The
    // pointer dies with the statement, hence the seed is computed before finalize. A NULL start
    // counts as empty text.
    const auto* txt = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    const int len = sqlite3_column_bytes(stmt, 0);
    out = seed_from(session_id, txt != nullptr ? std::string_view(txt, static_cast<std::size_t>(len))
                                               : std::string_view());
  } else if (rc == SQLITE_DONE) {
    out = std::unexpected(DbError{SQLITE_DONE, "Query returned no rows"});
  } else {
    out = std::unexpected(db_error(db, rc));
  }
  sqlite3_finalize(stmt);
  return out;
}

std::vector<std::size_t> permutation(std::size_t n, std::uint64_t a, std::uint64_t b) {
  std::vector<std::size_t> p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = i;
  // Without this return, n - 1 would wrap around for n = 0.
  if (n < 2) return p;
  std::uint64_t state = (a * kFnvPrime) ^ std::rotl(b, 32);
  for (std::size_t j = n - 1; j >= 1; --j) {
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // k lies in 0 .. j, j included, so an entry may stay in place. For n = 3, k is drawn from 0 ..
    // 2 and then from 0 .. 1.
    const std::size_t k = static_cast<std::size_t>(z % (static_cast<std::uint64_t>(j) + 1));
    std::swap(p[j], p[k]);
  }
  return p;
}

// Works on the order it finds, so a second call on the same object permutes again instead of
// restoring the first result.
void shuffle_choices(nlohmann::json& options, std::string_view qtype, std::uint64_t seed,
                     std::int64_t question_id) {
  if (!question::is_choice(qtype)) return;
  if (!options.is_object()) return;
  auto shuffle = options.find("shuffle");
  if (shuffle == options.end() || !shuffle->is_boolean() || !shuffle->get<bool>()) return;
  auto choices = options.find("choices");
  if (choices == options.end() || !choices->is_array()) return;
  const auto p = permutation(choices->size(), seed, static_cast<std::uint64_t>(question_id));
  nlohmann::json reordered = nlohmann::json::array();
  // p[k] is the old place of the new entry k: p = {2, 0, 1} turns A, B, C into C, A, B. Each index
  // occurs once, so no moved-from entry is read.
  for (std::size_t k = 0; k < p.size(); ++k) reordered.push_back(std::move((*choices)[p[k]]));
  *choices = std::move(reordered);
}

}  // namespace hw::mischen
