// Two or more simulated computers on one data folder: each has its own application data
// directory, computer and user name and store; all share one clock that tests move by
// hand, and waits only count.
#pragma once

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "../../support/files.hpp"
#include "i18n.hpp"
#include "store/core/sqlite.hpp"
#include "store/core/store.hpp"
#include "store/datenordner/datenordner.hpp"
#include "../../support/temp_dir.hpp"

namespace hw::test {

namespace dn = store::datenordner;
namespace fs = std::filesystem;

struct Clock {
  std::atomic<std::uint64_t> now{1'800'000'000};
  std::atomic<int> waits{0};
  dn::Uhr uhr() {
    return dn::Uhr{[this] { return now.load(); }, [this](std::chrono::milliseconds) { ++waits; }};
  }
};

inline void spit(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// One computer: its App folder, its names, and (once started) its state and store.
struct Computer {
  Computer(std::string name, std::string user, Clock& clock, const fs::path& root)
      : rechner(std::move(name)), benutzer(std::move(user)), clock(clock), app(root / rechner) {
    fs::create_directories(app);
  }
  std::string rechner, benutzer;
  Clock& clock;
  fs::path app;
  std::shared_ptr<dn::DatenordnerZustand> state;
  std::unique_ptr<store::Store> store;
  std::optional<std::string> setup_error;  // what the last start's pending set-up reported

  fs::path db() const { return app / "hallwerk.db"; }

  // Start-up as the set-up step runs it: the folder decides, then the store opens.
  dn::Lage start(const std::optional<fs::path>& folder, dn::Quelle quelle = dn::Quelle::eigen) {
    stop();
    state = dn::open_working_copy(folder, app, rechner, benutzer, clock.uhr());
    state->with_status([&](dn::OrdnerStatus& s) { s.quelle = folder ? std::optional(quelle) : std::nullopt; });
    auto s = store::Store::open(db());
    EXPECT_TRUE(s) << (s ? "" : s.error().message);
    if (s) store = std::move(*s);
    if (store) {
      dn::remember_generation(*state, *store);
      auto r = dn::complete_setup(*state, *store);
      setup_error = r ? std::nullopt : std::optional(r.error().message());
    }
    return status().lage;
  }
  // Exit: the final save and the lock released, the store closed.
  void quit() {
    if (state && store) dn::close(*state, *store);
    stop();
  }
  void stop() {
    store.reset();
    state.reset();
  }
  dn::OrdnerStatus status() { return dn::datenordner_status(*state); }

  // Own material: a topic of its own (not a sample).
  void add_topic(const std::string& name) {
    auto r = store->with_lock([&](store::Connection& c) {
      return c.execute("INSERT INTO topics (parent_id, name, sort_order) VALUES (NULL, ?1, 0)", name);
    });
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
  }
  // A working copy with a topic of its own, closed again.
  void make_own_database(const std::string& topic) {
    auto s = store::Store::open(db());
    ASSERT_TRUE(s);
    store = std::move(*s);
    add_topic(topic);
    store.reset();
  }
  // A working copy with sample material only, closed again.
  void make_sample_database() {
    auto s = store::Store::open(db());
    ASSERT_TRUE(s);
    auto r = (*s)->with_lock([](store::Connection& c) {
      return c.execute("INSERT INTO topics (parent_id, name, sort_order, is_sample) VALUES (NULL, 'Beispiele', 0, 1)");
    });
    ASSERT_TRUE(r);
  }
};

// The topics' names in a database file, opened on its own (the folder's, say).
inline std::vector<std::string> topics_in(const fs::path& db) {
  auto c = store::Connection::open(db, 0x00000001 /* SQLITE_OPEN_READONLY */);
  if (!c) return {"<unreadable>"};
  auto rows = c->query<std::string>("SELECT name FROM topics WHERE is_sample = 0 ORDER BY id");
  if (!rows) return {"<unreadable>"};
  std::vector<std::string> out;
  for (auto& [n] : *rows) out.push_back(n);
  return out;
}

}  // namespace hw::test
