// The collation HW_NAME and the SQL function hw_cloze_body.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "store/core/functions.hpp"
#include "store/core/store.hpp"

namespace hw::store {

namespace {

// Each call opens a new in-memory database, so no test sees another's tables. A failed open
// throws, which GoogleTest reports as a failure of the calling test.
std::unique_ptr<Store> memory_store() {
  auto s = Store::open_in_memory();
  if (!s) throw std::runtime_error(s.error().message);
  return std::move(*s);
}

// The first value of `sql` as text ("NULL" for NULL), or the error's message.
std::string eval(Store& s, const std::string& sql) {
  auto r = s.with_lock([&](Connection& c) -> DbResult<std::string> {
    auto st = c.prepare(sql);
    if (!st) return std::unexpected(st.error());
    auto has = st->step();
    // An error raised by an SQL function while it runs comes out of the step, not the prepare;
    // both end up behind the same "error: " prefix.
    if (!has) return std::unexpected(has.error());
    // NULL is tested before the text is read, so that it stays distinct from an empty string.
    return st->is_null(0) ? std::string("NULL") : st->text(0);
  });
  return r ? *r : "error: " + r.error().message;
}

}  // namespace

TEST(NameCollation, FoldsCaseAndLatinDiacritics) {
  struct Case {
    const char* name;
    const char* key;
  };
  // One Latin letter may fold to two (Æ to ae, Þ to th). Greek is lowered but keeps its accent,
  // ĳŋſ stays unchanged, and the invalid byte FF becomes U+FFFD, written EF BF BD.
  const Case cases[] = {
      {"Ärger", "arger"},  {"STRASSE", "strasse"}, {"Straße", "strasse"}, {"Øre", "ore"},
      {"Łódź", "lodz"},     {"Æsir", "aesir"},      {"Þór", "thor"},       {"Œuvre", "oeuvre"},
      {"Ţară Șes", "tara ses"}, {"İz", "i\xCC\x87z"},  // İ lowers to i + combining dot above
      {"ĳŋſ", "ĳŋſ"},       {"Ελένη", "ελένη"},      {"R2-D2!", "r2-d2!"},   {"a\xFF", "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_name(c.name), c.key) << c.name;

  // ü folds to u, not ue, so the keys part at the third letter, where e sorts before l.
  EXPECT_TRUE(compare_names("Mueller", "Müller") < 0);  // mueller < muller
  EXPECT_EQ(fold_name("Strasse"), fold_name("Straße"));
  EXPECT_TRUE(compare_names("Strasse", "Straße") < 0);  // equal keys: the raw bytes decide
  // Both keys are "apfel"; the byte 0x41 of A sorts before the 0x61 of a.
  EXPECT_TRUE(compare_names("Apfel", "apfel") < 0);
  EXPECT_TRUE(compare_names("Ost", "Ost") == 0);
  // Numbers inside names by value, as the pages order them.
  const std::vector<std::pair<std::string_view, std::string_view>> before{
      {"Teilnehmer 2", "Teilnehmer 18"}, {"Luca 2", "Luca 10"}, {"Woche 9b", "Woche 10a"},
      {"Gruppe 2", "gruppe 10"},         {"R2-D2", "R10"},       {"Raum 007", "Raum 7"},  // equal value: bytes decide
      {"Teil 2", "Teil 2a"},             {"9", "a"}};
  // Plain byte order would put "Luca 10" before "Luca 2". Both directions are checked because
  // SQLite requires a collation to reverse its sign when the operands are swapped.
  for (const auto& [a, b] : before) {
    EXPECT_TRUE(compare_names(a, b) < 0) << a << " before " << b;
    EXPECT_TRUE(compare_names(b, a) > 0) << b << " after " << a;
  }
}

TEST(NameCollation, OrdersNamesInSql) {
  auto s = memory_store();
  auto order = s->with_lock([](Connection& c) -> DbResult<std::vector<std::string>> {
    if (auto r = c.exec("CREATE TABLE n (name TEXT); INSERT INTO n VALUES "
                        "('Zoe'), ('Ärger'), ('apfel'), ('Apfel'), ('Özil'), ('Ost')");
        !r) {
      return std::unexpected(r.error());
    }
    auto st = c.prepare("SELECT name FROM n ORDER BY name COLLATE HW_NAME");
    if (!st) return std::unexpected(st.error());
    std::vector<std::string> out;
    // The outer result is false on an error, the inner value once no row is left.
    while (auto has = st->step()) {
      if (!*has) break;
      out.push_back(st->text(0));
    }
    return out;
  });
  ASSERT_TRUE(order);
  // "apfel" was inserted before "Apfel", so their order here comes from the byte tie-break and not
  // from insertion.
  EXPECT_EQ(*order, (std::vector<std::string>{"Apfel", "apfel", "Ärger", "Ost", "Özil", "Zoe"}));
  // An invalid byte compares as U+FFFD.
  EXPECT_EQ(eval(*s, "SELECT CAST(x'61FF' AS TEXT) = ('a' || char(65533)) COLLATE HW_NAME"), "1");
  // Both sides fold to "strasse", yet the tie-break keeps them unequal, so equality under this
  // collation still tells the spellings apart.
  EXPECT_EQ(eval(*s, "SELECT 'Straße' = 'Strasse' COLLATE HW_NAME"), "0");
}

TEST(ClozeFunction, FollowsTheArgumentRules) {
  auto s = memory_store();
  struct Case {
    std::string sql;
    std::string want;
  };
  // Argument types are checked before a NULL body yields NULL: (NULL, 7) is an error, while (NULL,
  // 'kein JSON') is NULL. Unreadable JSON leaves the body unchanged.
  const Case cases[] = {
      {"SELECT hw_cloze_body('{{Rom~Paris}}', '{\"en\":{\"body_md\":\"{{Rome}}\"}}')", "{{Rom|Rome}}"},
      {"SELECT hw_cloze_body('{{Rom~Paris}}', NULL)", "{{Rom~Paris}}"},
      {"SELECT hw_cloze_body('{{Rom~Paris}}', 'kein JSON')", "{{Rom~Paris}}"},
      {"SELECT hw_cloze_body(NULL, '{\"en\":{}}')", "NULL"},
      {"SELECT hw_cloze_body(NULL, 'kein JSON')", "NULL"},
      {"SELECT hw_cloze_body(NULL, NULL)", "NULL"},
      {"SELECT hw_cloze_body(7, NULL)", "error: hw_cloze_body: argument 1 must be text or NULL"},
      {"SELECT hw_cloze_body(NULL, 7)", "error: hw_cloze_body: argument 2 must be text or NULL"},
      {"SELECT hw_cloze_body(x'00', NULL)", "error: hw_cloze_body: argument 1 must be text or NULL"},
      {"SELECT hw_cloze_body(CAST(x'FF' AS TEXT), NULL)", "error: hw_cloze_body: argument 1 is not valid UTF-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(*s, c.sql), c.want) << c.sql;
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the message's wording open.
  EXPECT_EQ(eval(*s, "SELECT hw_cloze_body('{{a}}')").rfind("error:", 0), 0u);
}

}  // namespace hw::store
