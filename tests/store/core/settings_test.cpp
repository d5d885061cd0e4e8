// Reading and writing the numeric settings.
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "i18n.hpp"
#include "store/core/settings.hpp"
#include "store/core/store.hpp"
#include "store/stats/stats.hpp"

namespace hw::store {

namespace {

// Checks how the numeric settings are read back and written, against a fresh in-memory store that
// holds the einstellungen table. The helpers put and stored work on the raw rows, so a test can
// plant text that the range checks of a setter would refuse and can see exactly what a setter left
// behind. The last test leaves this fixture aside and uses a bare connection without the table.
// German is chosen before each fixture test because error texts are compared word for word.
class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::set_language("de");
    auto s = Store::open_in_memory();
    ASSERT_TRUE(s);
    store_ = std::move(*s);
    ASSERT_TRUE(store_->with_lock([](Connection& c) { return c.exec(hw::testing::kEinstellungen); }));
  }

  void put(std::string_view key, std::optional<std::string> value) {
    auto r = store_->with_lock([&](Connection& c) -> Result<void> {
      // No value means no row at all, which is a different case for the readers than a row holding
      // the empty string.
      if (!value) {
        if (auto d = c.execute("DELETE FROM einstellungen WHERE schluessel = ?1", key); !d) {
          return fail(AppError::db(d.error()));
        }
        return {};
      }
      return write_setting(c, key, *value);
    });
    ASSERT_TRUE(r) << r.error().message();
  }

  std::vector<std::string> stored(std::string_view key) {
    auto r = store_->with_lock([&](Connection& c) -> DbResult<std::vector<std::string>> {
      auto st = c.prepare("SELECT wert FROM einstellungen WHERE schluessel = ?1");
      if (!st) return std::unexpected(st.error());
      st->bind(1, key);
      std::vector<std::string> out;
      while (auto has = st->step()) {
        if (!*has) break;
        out.push_back(st->text(0));
      }
      return out;
    });
    // A failed query becomes the single entry "error", so the comparison in the test fails
    // visibly.
    return r.value_or(std::vector<std::string>{"error"});
  }

  std::unique_ptr<Store> store_;
};

}  // namespace

TEST_F(Settings, TheReadingRuleFallsBackToTheDefault) {
  struct Case {
    std::optional<std::string> stored;
    std::int64_t min_group, relay;
  };
  // Each case gives the stored text, then the group size and the relay days it must read as. 101
  // is above the group limit of 100 and gives 5, yet is a valid number of days; 367 is too large
  // for both. Outer blanks, the no-break space included, and one leading plus are accepted.
  const Case cases[] = {
      {std::nullopt, 5, 180}, {" 7 ", 7, 7},     {"\u00A07\t", 7, 7}, {"+12", 12, 12}, {"7.5", 5, 180},
      {"abc", 5, 180},        {"0", 5, 180},     {"-3", 5, 180},      {"101", 5, 101}, {"366", 5, 366},
      {"367", 5, 180},        {"", 5, 180},      {"+", 5, 180},       {"+-5", 5, 180}, {"1 0", 5, 180},
      {"99999999999999999999", 5, 180},
  };
  for (const auto& c : cases) {
    put(kMinGroupSizeKey, c.stored);
    put(kRelayReserveKey, c.stored);
    EXPECT_EQ(stats_mindestgroesse(*store_).value(), c.min_group) << c.stored.value_or("(none)");
    EXPECT_EQ(relay_reserve_days(*store_).value(), c.relay) << c.stored.value_or("(none)");
  }
}

TEST_F(Settings, MinimumGroupSizeIsCheckedBeforeItIsWritten) {
  ASSERT_EQ(stats_mindestgroesse_set(*store_, 8).value(), 8);
  for (std::int64_t bad : {0, 101, -1}) {
    auto r = stats_mindestgroesse_set(*store_, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AppError::invalid("Die Mindestgröße muss zwischen 1 und 100 Personen liegen"));
  }
  EXPECT_EQ(stored(kMinGroupSizeKey), std::vector<std::string>{"8"});
  ASSERT_EQ(stats_mindestgroesse_set(*store_, 100).value(), 100);
  EXPECT_EQ(stored(kMinGroupSizeKey), std::vector<std::string>{"100"});  // one row, the second value

  i18n::set_language("en");
  EXPECT_EQ(stats_mindestgroesse_set(*store_, 0).error().message(),
            "The minimum group size must be between 1 and 100 people");
  // The language is not part of the store, so it is put back for whatever runs next.
  i18n::set_language("de");
}

TEST_F(Settings, RelayDaysAreStoredAsGiven) {
  ASSERT_EQ(relay_reserve_days_set(*store_, 30).value(), 30);
  EXPECT_EQ(relay_reserve_days(*store_).value(), 30);
  // The range is the command's check; an out-of-range value stored anyway reads as the default.
  ASSERT_EQ(relay_reserve_days_set(*store_, 400).value(), 400);
  EXPECT_EQ(stored(kRelayReserveKey), std::vector<std::string>{"400"});
  EXPECT_EQ(relay_reserve_days(*store_).value(), 180);
}

TEST(SettingsWithoutTable, ReadersGiveTheDefaultsAndWritesFail) {
  // Opened directly, so no step has created einstellungen and a read meets a missing table, not a
  // missing row.
  auto c = Connection::open(":memory:", 0x6);
  ASSERT_TRUE(c);
  EXPECT_EQ(read_min_group_size(*c), 5);
  EXPECT_EQ(read_relay_reserve_days(*c), 180);
  auto w = write_min_group_size(*c, 10);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().code(), ErrorCode::db);
}

}  // namespace hw::store
