#include "live/store_writer.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "fixture.hpp"
#include "live/session_store.hpp"
#include "session/engine/engine.hpp"

namespace {

// fdatasync as SQLite and the writer call it, with the test's stand-in while one is set.
struct SyncStandIn {
  std::mutex m;
  std::function<int(int)> call;
};
SyncStandIn& sync_stand_in() {
  static SyncStandIn s;
  return s;
}
int real_fdatasync(int fd) {
  using Real = int (*)(int);
  static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fdatasync"));
  return real(fd);
}

}  // namespace

extern "C" int fdatasync(int fd) {
  std::function<int(int)> call;
  {
    std::lock_guard lock(sync_stand_in().m);
    call = sync_stand_in().call;
  }
  return call ? call(fd) : real_fdatasync(fd);
}

namespace hw::live {
namespace {

namespace asio = boost::asio;
using session::StoreWrite;
using W = StoreWrite;

// A record the writer must refuse (nothing written, an error given).
struct Refused {
  StoreWrite record;
};
// A step of a case: a record for the writer, one it refuses, or SQL run between records.
using Step = std::variant<StoreWrite, Refused, std::string>;

StoreWrite joined(const std::string& client, const std::string& label, std::optional<std::string> code = {}) {
  return {W::Joined{std::nullopt, client, label, std::move(code)}};
}
StoreWrite answer(std::int64_t sq, const std::string& client, nlohmann::json payload,
                  std::optional<std::string> by = std::nullopt, std::string label = "") {
  return {W::Answer{2.5, client, std::move(by), std::move(payload), sq, std::move(label)}};
}
session::QaItem qa(std::uint32_t id, const std::string& text, std::set<std::string> up, session::QaStatus status,
                   std::set<std::string> down, const std::string& tag, std::optional<nlohmann::json> file = {}) {
  session::QaItem it;
  it.id = id;
  it.label = "Anna";
  it.text = text;
  it.voters = std::move(up);
  it.status = status;
  it.downvoters = std::move(down);
  it.tag = tag;
  it.file = std::move(file);
  return it;
}

class StoreWriterTest : public test::LiveStoreTest {
 protected:
  void SetUp() override {
    LiveStoreTest::SetUp();
    question(1);
    session_ = plain_session();
    sq_rows_ = std::make_shared<SqRowMap>();
    sq_rows_->insert(1, session_question(session_, 1));
    sq_rows_->insert(2, session_question(session_, 1));
    exec("INSERT INTO playlists (id, kind, name) VALUES (1, 'root', 'P')");
    exec("INSERT INTO playlist_time_log (playlist_id, session_id, started_at) VALUES (1, " + std::to_string(session_) +
        ", datetime('now'))");
    writer_.emplace(store_, sq_rows_, ParticipantRows{}, session_, rt::Queue<StoreWrite>::Receiver{});
  }
  // A session of question 1 in a file store (with a log on the disk), its writer anew.
  void writer_on_a_file() {
    open_file("hw-writer-");
    question(1);
    session_ = plain_session();
    sq_rows_ = std::make_shared<SqRowMap>();
    sq_rows_->insert(1, session_question(session_, 1));
    writer_.emplace(store_, sq_rows_, ParticipantRows{}, session_, rt::Queue<StoreWrite>::Receiver{});
  }
  void run_steps(const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      if (const auto* q = std::get_if<std::string>(&s)) {
        exec(*q);
      } else if (const auto* no = std::get_if<Refused>(&s)) {
        EXPECT_FALSE(writer_->apply(no->record)) << "record " << no->record.item.index();
      } else {
        auto r = writer_->apply(std::get<StoreWrite>(s));
        ASSERT_TRUE(r) << r.error().message();
      }
    }
  }
  std::int64_t session_ = 0;
  std::shared_ptr<SqRowMap> sq_rows_;
  std::optional<StoreWriter> writer_;
};

TEST_F(StoreWriterTest, EachRecordLandsInItsRows) {
  const std::string old = "'2020-01-01 00:00:00'";
  const std::string sq1 = "(SELECT id FROM session_questions ORDER BY id LIMIT 1)";
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* query;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"joining again keeps the row and label, writes the code",
       {joined("c1", "Anna"), joined("c1", "Bert", "K7Q2")},
       "SELECT count(*) || '|' || max(display_label) || '|' || max(short_code) FROM session_participants",
       "1|Anna|K7Q2"},
      {"a rebound device answers into its old row",
       {joined("c1", "Anna"), StoreWrite{W::Rebound{"c1", "c2"}}, answer(1, "c2", {{"v", 1}})},
       "SELECT count(*) || '|' || max(sp.client_id) FROM answers a JOIN session_participants sp "
       "ON sp.id = a.session_participant_id",
       "1|c2"},
      {"a rebound of a device without a row changes nothing",
       {joined("c1", "Anna"), StoreWrite{W::Rebound{"zz", "c1b"}}},
       "SELECT group_concat(client_id) FROM session_participants",
       "c1"},
      {"a resubmitted answer counts again and keeps its first time",
       {joined("c1", "Anna"), answer(1, "c1", {{"v", 1}}), StoreWrite{W::AnswerExcluded{"c1", 1, true}},
        StoreWrite{W::AnswerGraded{80, "c1", "gut", 1}}, "UPDATE answers SET submitted_at = " + old,
        answer(1, "c1", {{"v", 2}})},
       "SELECT payload_json || '|' || submitted_at || '|' || (updated_at > submitted_at) || '|' || "
       "coalesce(excluded_at, '-') || coalesce(grade, '-') || coalesce(graded_at, '-') || '[' || grade_comment || "
       "']' || time_taken_s FROM answers",
       R"({"v":2}|2020-01-01 00:00:00|1|---[]2.5)"},
      {"a new answer's times are now, in the form of datetime('now')",
       {joined("c1", "Anna"), answer(1, "c1", {{"v", 1}})},
       "SELECT (abs(unixepoch(submitted_at) - unixepoch('now')) <= 2) || '|' || (updated_at = submitted_at) || '|' || "
       "(submitted_at = datetime(submitted_at)) FROM answers",
       "1|1|1"},
      {"an answer for an unknown question is refused",
       {joined("c1", "Anna"), Refused{answer(99, "c1", 1)}},
       "SELECT count(*) FROM answers",
       "0"},
      {"an answer of a device whose join was lost makes its row",
       {answer(1, "ghost", 1, std::nullopt, "Geist"), answer(2, "ghost", 2, std::nullopt, "Geist")},
       "SELECT group_concat(sp.display_label || ':' || a.payload_json) FROM answers a "
       "JOIN session_participants sp ON sp.id = a.session_participant_id",
       "Geist:1,Geist:2"},
      {"moderation of a device without a row is refused",
       {Refused{StoreWrite{W::AnswerExcluded{"ghost", 1, true}}}, Refused{StoreWrite{W::AnswerGraded{5, "ghost", "", 1}}},
        Refused{StoreWrite{W::AnswerCluster{"ghost", "A", 1}}}},
       "SELECT count(*) FROM session_participants",
       "0"},
      {"a group answer names its member, an unknown member none",
       {joined("g1", "Gruppe 1"), joined("m1", "Anna"), answer(1, "g1", 1, "m1"), answer(2, "g1", 1, "nobody")},
       "SELECT group_concat(coalesce((SELECT client_id FROM session_participants WHERE id = submitted_by_sp_id), "
       "'-')) FROM (SELECT submitted_by_sp_id FROM answers ORDER BY id)",
       "m1,-"},
      {"an answer's uploads are recorded",
       {joined("c1", "Anna"),
        answer(1, "c1", {{"file", {{"ref", std::string(64, 'a') + ".png"}, {"name", "x.png"}}}})},
       "SELECT group_concat(file_ref) FROM uploads",
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.png"},
      {"an exclusion keeps its earlier time, a lift clears it",
       {joined("c1", "Anna"), joined("c2", "Bert"), answer(1, "c1", 1), answer(1, "c2", 1),
        "UPDATE answers SET excluded_at = " + old, StoreWrite{W::AnswerExcluded{"c1", 1, true}},
        StoreWrite{W::AnswerExcluded{"c2", 1, false}}},
       "SELECT group_concat(coalesce(excluded_at, '-')) FROM (SELECT excluded_at FROM answers ORDER BY id)",
       "2020-01-01 00:00:00,-"},
      {"a refused grade or group name writes nothing",
       {joined("c1", "Anna"), answer(1, "c1", 1), Refused{StoreWrite{W::AnswerGraded{101, "c1", "zu viel", 1}}},
        Refused{StoreWrite{W::AnswerCluster{"c1", std::string(61, 'x'), 1}}}},
       "SELECT coalesce(grade, '-') || '[' || grade_comment || '][' || cluster || ']' FROM answers",
       "-[][]"},
      {"grade and group name are written",
       {joined("c1", "Anna"), answer(1, "c1", 1), StoreWrite{W::AnswerGraded{50, "c1", "halb", 1}},
        StoreWrite{W::AnswerCluster{"c1", "  Idee   A ", 1}}},
       "SELECT grade || '[' || grade_comment || '][' || cluster || ']' || (graded_at IS NOT NULL) FROM answers",
       "50[halb][Idee A]1"},
      {"a question exclusion keeps its earlier time; unknown numbers are refused",
       {"UPDATE session_questions SET excluded_at = " + old + " WHERE id = " + sq1,
        StoreWrite{W::QuestionExcluded{1, true}}, StoreWrite{W::QuestionExcluded{2, true}},
        StoreWrite{W::QuestionExcluded{2, false}}, Refused{StoreWrite{W::QuestionExcluded{42, true}}}},
       "SELECT group_concat(coalesce(excluded_at, '-')) FROM (SELECT excluded_at FROM session_questions ORDER BY id)",
       "2020-01-01 00:00:00,-"},
      {"stamps set their column; reopening keeps close and reveal; other kinds do nothing",
       {StoreWrite{W::QuestionStamp{"closed", 1}}, StoreWrite{W::QuestionStamp{"revealed", 1}},
        "UPDATE session_questions SET closed_at = " + old + ", revealed_at = " + old + ", opened_at = " + old,
        StoreWrite{W::QuestionStamp{"open", 1}}, StoreWrite{W::QuestionStamp{"shown", 2}},
        Refused{StoreWrite{W::QuestionStamp{"open", 42}}}},
       "SELECT group_concat((opened_at > closed_at) || ',' || closed_at || ',' || revealed_at, ';') FROM "
       "(SELECT * FROM session_questions ORDER BY id)",
       "1,2020-01-01 00:00:00,2020-01-01 00:00:00;0,2020-01-01 00:00:00,2020-01-01 00:00:00"},
      {"a wall entry keeps its first text; votes, status, downvotes and tag follow",
       {StoreWrite{W::QaPosted{qa(3, "Warum?", {"a"}, session::QaStatus::pending, {}, "")}},
        StoreWrite{W::QaPosted{qa(3, "Anders", {"a", "b"}, session::QaStatus::answered, {"c"}, "wichtig")}}},
       "SELECT count(*) || '|' || qa_no || text || '|' || votes || status || downvotes || tag || '|' || reach || "
       "coalesce(file_json, '-') FROM session_qa",
       "1|3Warum?|2answered1wichtig|all-"},
      {"a wall entry's file is stored and its upload recorded",
       {StoreWrite{W::QaPosted{qa(1, "Bild", {}, session::QaStatus::open, {}, "",
                                  nlohmann::json{{"ref", "b.png"}, {"size", 3}})}}},
       "SELECT file_json || '|' || (SELECT group_concat(file_ref) FROM uploads) FROM session_qa",
       R"({"ref":"b.png","size":3}|b.png)"},
      {"suspending stores the state and closes the timing row",
       {StoreWrite{W::Suspended{nlohmann::json{{"phase", "lobby"}, {"n", 1}}}}},
       "SELECT suspend_json || (suspended_at IS NOT NULL) || coalesce(ended_at, 'open') || "
       "(SELECT count(*) FROM playlist_time_log WHERE ended_at IS NULL) FROM sessions",
       R"({"n":1,"phase":"lobby"}1open0)"},
      {"ending closes the session and its timing row",
       {joined("c1", "Anna"), StoreWrite{W::Ended{}}},
       "SELECT (ended_at IS NOT NULL) || (SELECT count(*) FROM playlist_time_log WHERE ended_at IS NULL) || "
       "(SELECT count(*) FROM session_participants) FROM sessions",
       "101"},
      {"ending a rehearsal removes it with what it created",
       {"UPDATE sessions SET probe = 1, probe_basis = '{\"items\":0,\"nodes\":1,\"questions\":1}'",
        "INSERT INTO questions (id, qtype, title, tags, created_at, updated_at) "
        "VALUES (2, 'open', 'Q', 'sofort', datetime('now'), datetime('now'))",
        "UPDATE session_questions SET question_id = 2 WHERE id = " + sq1, joined("c1", "Anna"),
        answer(1, "c1", 1), StoreWrite{W::Ended{}}},
       "SELECT (SELECT count(*) FROM sessions) || (SELECT count(*) FROM answers) || "
       "(SELECT count(*) FROM session_participants) || (SELECT group_concat(id) FROM questions) || "
       "(SELECT count(*) FROM playlist_time_log)",
       "00010"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    run_steps(c.steps);
    EXPECT_EQ(text(c.query), c.expected);
  }
}

TEST_F(StoreWriterTest, AFailingStepUndoesTheWholeRecord) {
  // The short code cannot be written: the new row must not stay without the device's map entry.
  exec("CREATE TEMP TRIGGER no_code BEFORE UPDATE OF short_code ON session_participants "
      "BEGIN SELECT RAISE(ABORT, 'kein Code'); END");
  auto r = writer_->apply(joined("c1", "Anna", "K7Q2"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "kein Code");
  EXPECT_EQ(integer("SELECT count(*) FROM session_participants"), 0);
  EXPECT_FALSE(writer_->participant_rows().contains("c1"));

  // The device's answer still lands, in a row of its own; a later join finds that row.
  ASSERT_TRUE(writer_->apply(answer(1, "c1", 1, std::nullopt, "Anna")));
  EXPECT_EQ(text("SELECT display_label || count(*) FROM session_participants JOIN answers"), "Anna1");
  ASSERT_TRUE(writer_->apply(joined("c1", "Anna")));
  EXPECT_EQ(integer("SELECT count(*) FROM session_participants"), 1);
  EXPECT_TRUE(writer_->participant_rows().contains("c1"));
  EXPECT_TRUE(store_->with_lock([](store::Connection& c) -> store::DbResult<bool> { return c.autocommit(); }).value());
}

TEST_F(StoreWriterTest, AFailedReboundKeepsTheOldMapping) {
  ASSERT_TRUE(writer_->apply(joined("old", "Anna")));
  exec("CREATE TEMP TRIGGER no_move BEFORE UPDATE OF client_id ON session_participants "
      "BEGIN SELECT RAISE(ABORT, 'kein Umzug'); END");
  EXPECT_FALSE(writer_->apply(StoreWrite{W::Rebound{"old", "new"}}));
  EXPECT_TRUE(writer_->participant_rows().contains("old"));
  EXPECT_FALSE(writer_->participant_rows().contains("new"));
  ASSERT_TRUE(writer_->apply(answer(1, "old", 1)));

  exec("DROP TRIGGER no_move");
  ASSERT_TRUE(writer_->apply(StoreWrite{W::Rebound{"old", "new"}}));
  ASSERT_TRUE(writer_->apply(answer(2, "new", 2)));
  EXPECT_EQ(text("SELECT group_concat(sp.client_id || ':' || a.payload_json) FROM answers a "
                 "JOIN session_participants sp ON sp.id = a.session_participant_id"),
            "new:1,new:2");
  EXPECT_EQ(writer_->participant_rows().size(), 1u);
}

TEST_F(StoreWriterTest, ADrainIsOneTransactionAndAFailingRecordIsUndoneAlone) {
  exec("CREATE TEMP TRIGGER boom BEFORE INSERT ON answers WHEN NEW.payload_json LIKE '%boom%' "
      "BEGIN SELECT RAISE(ABORT, 'boom'); END");
  // Each record that lands adds a row to session_participants or answers; a failing one
  // must take its own new device row with it. A's second answer is one statement, run
  // without a savepoint: failing, it leaves the first answer as it was.
  const std::vector<StoreWrite> records = {joined("a", "A"), answer(1, "a", 1), answer(1, "a", "boom"),
                                           answer(1, "b", "boom", std::nullopt, "B"), answer(1, "c", 3, std::nullopt, "C"),
                                           StoreWrite{W::QuestionStamp{"open", 7}}};
  auto results = writer_->apply_all(records);
  ASSERT_EQ(results.size(), records.size());
  std::string shape;
  for (const auto& r : results) shape += r ? '+' : '-';
  EXPECT_EQ(shape, "++--+-");
  EXPECT_EQ(text("SELECT payload_json FROM answers ORDER BY id LIMIT 1"), "1");
  EXPECT_EQ(text("SELECT group_concat(client_id) FROM (SELECT client_id FROM session_participants ORDER BY id)"), "a,c");
  EXPECT_EQ(integer("SELECT count(*) FROM answers"), 2);
  EXPECT_FALSE(writer_->participant_rows().contains("b"));
  EXPECT_TRUE(store_->with_lock([](store::Connection& c) -> store::DbResult<bool> { return c.autocommit(); }).value());
}

TEST_F(StoreWriterTest, AnAnswersFilesAreRecordedWithItAndUndoneWithIt) {
  exec("CREATE TEMP TRIGGER boom BEFORE INSERT ON answers WHEN NEW.payload_json LIKE '%boom%' "
      "BEGIN SELECT RAISE(ABORT, 'boom'); END");
  auto ref = [](char c) { return std::string(64, c) + ".png"; };
  ASSERT_TRUE(writer_->apply(joined("c1", "Anna")));
  ASSERT_TRUE(writer_->apply(answer(1, "c1",
                                    {{"file", {{"ref", ref('a')}}},
                                     {"more_files", {{{"ref", ref('b')}}, "not a file", {{"ref", 7}}, {{"ref", ref('c')}}}}})));
  // The failing answer's upload row goes with it.
  EXPECT_FALSE(writer_->apply(answer(2, "c1", {{"boom", true}, {"file", {{"ref", ref('d')}}}})));
  EXPECT_EQ(text("SELECT group_concat(substr(file_ref, 1, 1)) FROM (SELECT file_ref FROM uploads ORDER BY file_ref)"),
            "a,b,c");
  EXPECT_TRUE(store_->with_lock([](store::Connection& c) -> store::DbResult<bool> { return c.autocommit(); }).value());
}

TEST_F(StoreWriterTest, RunAppliesEverythingInOrderAfterTheSendersAreGone) {
  exec("CREATE TEMP TRIGGER boom BEFORE INSERT ON answers WHEN NEW.payload_json LIKE '%boom%' "
      "BEGIN SELECT RAISE(ABORT, 'boom'); END");
  asio::thread_pool pool(2);
  auto [tx, rx] = rt::Queue<StoreWrite>::make(pool.get_executor(), session::kStoreWriteCapacity);
  auto counts = std::make_shared<session::WriteCounts>();
  StoreWriter writer(store_, sq_rows_, ParticipantRows{}, session_, std::move(rx), counts);

  constexpr int kDevices = 20;
  for (int d = 0; d < kDevices; ++d) ASSERT_EQ(tx.try_send(joined("c" + std::to_string(d), "P")), rt::TrySend::sent);
  for (int n = 0; n < 100; ++n) {
    for (int d = 0; d < kDevices; ++d) {
      nlohmann::json payload = n == 50 && d == 3 ? nlohmann::json("boom") : nlohmann::json{{"n", n}};
      ASSERT_EQ(tx.try_send(answer(1 + n % 2, "c" + std::to_string(d), std::move(payload))), rt::TrySend::sent);
    }
  }
  ASSERT_EQ(tx.try_send(StoreWrite{W::Ended{}}), rt::TrySend::sent);

  testing::internal::CaptureStderr();
  auto done = asio::co_spawn(pool, writer.run(), asio::use_future);
  { auto gone = std::move(tx); }
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  done.get();
  const std::string err = testing::internal::GetCapturedStderr();
  pool.join();

  EXPECT_EQ(err, "StoreWriter: answer of device c3 to question 1 not stored: boom\n");
  EXPECT_EQ(counts->failed.load(), 1u);
  EXPECT_EQ(integer("SELECT count(*) FROM answers"), 2 * kDevices);
  // The last record of each question is the one that stays.
  EXPECT_EQ(integer("SELECT count(*) FROM answers WHERE json_extract(payload_json, '$.n') IN (98, 99)"), 2 * kDevices);
  EXPECT_EQ(text("SELECT ended_at IS NOT NULL FROM sessions"), "1");
  EXPECT_EQ(writer.participant_rows().size(), static_cast<std::size_t>(kDevices));
}

// What an answer's ticket was told, and how many answers another connection to the
// file could read at that moment: only what is committed is visible there.
struct Told {
  std::mutex m;
  std::vector<std::pair<bool, std::int64_t>> calls;
};
class Probe final : public session::WriteDone {
 public:
  Probe(std::filesystem::path db, Told& told) : db_(std::move(db)), told_(told) {}
  void settle(bool stored) noexcept override {
    std::int64_t visible = -1;
    sqlite3* c = nullptr;
    if (sqlite3_open_v2(db_.c_str(), &c, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(c, "SELECT count(*) FROM answers", -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW)
        visible = sqlite3_column_int64(st, 0);
      sqlite3_finalize(st);
    }
    sqlite3_close(c);
    std::lock_guard lock(told_.m);
    told_.calls.emplace_back(stored, visible);
  }

 private:
  std::filesystem::path db_;
  Told& told_;
};

// An acknowledgement means stored: the ticket is told after the commit, when another
// connection already reads the row; a failing record is told so, and a writer held up
// by a lock on the file tells nothing while it waits.
TEST_F(StoreWriterTest, AnAnswerIsSettledOnlyOnceItsTransactionHasCommitted) {
  open_file("hw-writer-");  // a file a second connection can read and lock
  question(1);
  session_ = plain_session();
  sq_rows_ = std::make_shared<SqRowMap>();
  sq_rows_->insert(1, session_question(session_, 1));
  sq_rows_->insert(2, session_question(session_, 1));
  writer_.emplace(store_, sq_rows_, ParticipantRows{}, session_, rt::Queue<StoreWrite>::Receiver{});
  exec("CREATE TEMP TRIGGER boom BEFORE INSERT ON answers WHEN NEW.payload_json LIKE '%boom%' "
      "BEGIN SELECT RAISE(ABORT, 'boom'); END");
  Told told;
  auto with_probe = [&](StoreWrite w) {
    std::get<W::Answer>(w.item).done = std::make_shared<Probe>(dir_ / "hallwerk.db", told);
    return w;
  };
  const std::vector<StoreWrite> records = {joined("a", "A"), with_probe(answer(1, "a", 1)),
                                           with_probe(answer(1, "b", "boom", std::nullopt, "B")),
                                           with_probe(answer(2, "a", 2))};
  auto results = writer_->apply_all(records);
  ASSERT_EQ(results.size(), 4u);
  {
    std::lock_guard lock(told.m);
    EXPECT_EQ(told.calls, (std::vector<std::pair<bool, std::int64_t>>{{true, 2}, {false, 2}, {true, 2}}));
    told.calls.clear();
  }

  // Another connection holds the file's write lock: the writer waits for it, and its
  // answer is told nothing until the lock is gone and the commit has happened.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "hallwerk.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::atomic<bool> applied{false};
  std::thread writing([&] {
    const std::vector<StoreWrite> held = {with_probe(answer(1, "c", 3, std::nullopt, "C"))};
    EXPECT_TRUE(writer_->apply_all(held).front());
    applied = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    std::lock_guard lock(told.m);
    EXPECT_TRUE(told.calls.empty()) << "told while the write lock was held";
  }
  EXPECT_FALSE(applied.load());
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  writing.join();
  std::lock_guard lock(told.m);
  EXPECT_EQ(told.calls, (std::vector<std::pair<bool, std::int64_t>>{{true, 3}}));
}

// Settled elsewhere, the tickets of one commit are told there in commit order, and a
// drain whose acknowledgements are still on their way does not hold up the next one.
TEST_F(StoreWriterTest, TicketsSettledOnAnotherExecutorNeverHoldUpTheNextDrain) {
  writer_on_a_file();
  exec("CREATE TEMP TRIGGER boom BEFORE INSERT ON answers WHEN NEW.payload_json LIKE '%boom%' "
      "BEGIN SELECT RAISE(ABORT, 'boom'); END");
  asio::thread_pool acks(2);
  writer_->settle_on(acks.get_executor());

  // The first ticket is told only once the test lets it go; the others record their turn.
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  struct Recorder final : session::WriteDone {
    Recorder(std::string n, std::shared_future<void> g, std::mutex& m, std::vector<std::string>& o)
        : name(std::move(n)), gate(std::move(g)), mutex(m), order(o) {}
    void settle(bool stored) noexcept override {
      if (gate.valid()) gate.wait_for(std::chrono::seconds(5));  // settled inline, the test fails, not hangs
      std::lock_guard lock(mutex);
      order.push_back(name + (stored ? "+" : "-"));
      if (std::this_thread::get_id() == writer_thread) order.push_back("on the writer's thread");
    }
    std::string name;
    std::shared_future<void> gate;
    std::mutex& mutex;
    std::vector<std::string>& order;
    std::thread::id writer_thread = std::this_thread::get_id();
  };
  std::mutex m;
  std::vector<std::string> order;
  auto with = [&](StoreWrite w, std::string name, std::shared_future<void> g = {}) {
    std::get<W::Answer>(w.item).done = std::make_shared<Recorder>(std::move(name), std::move(g), m, order);
    return w;
  };
  const std::vector<StoreWrite> first = {with(answer(1, "a", 1, std::nullopt, "A"), "a", gate),
                                         with(answer(1, "b", "boom", std::nullopt, "B"), "b")};
  const std::vector<StoreWrite> second = {with(answer(1, "c", 3, std::nullopt, "C"), "c")};
  EXPECT_TRUE(writer_->apply_all(first).front());
  EXPECT_TRUE(writer_->apply_all(second).front());
  EXPECT_EQ(integer("SELECT count(*) FROM answers"), 2) << "the second drain waited for the first one's tickets";
  {
    std::lock_guard lock(m);
    EXPECT_TRUE(order.empty());
  }
  go.set_value();
  acks.join();
  EXPECT_EQ(order, (std::vector<std::string>{"a+", "b-", "c+"}));
  // The writer's strand belongs to this pool's service: it goes before the pool does.
  writer_.reset();
}

// A large commit's tickets are told a few at a time: work queued meanwhile on the
// settling executor (a frame read while the acknowledgements go out) runs between
// them, and the tickets keep their order, across commits too.
TEST_F(StoreWriterTest, ALargeCommitsTicketsAreToldInTurnsWithOtherWorkBetween) {
  writer_on_a_file();
  asio::io_context acks;
  writer_->settle_on(acks.get_executor());
  std::vector<std::string> order;
  struct Told final : session::WriteDone {
    Told(std::string n, std::vector<std::string>& o, asio::io_context& io) : name(std::move(n)), order(o), io(io) {}
    void settle(bool stored) noexcept override {
      order.push_back(name + (stored ? "+" : "-"));
      if (order.size() == 1) asio::post(io, [&o = order] { o.push_back("other work"); });
    }
    std::string name;
    std::vector<std::string>& order;
    asio::io_context& io;
  };
  std::vector<StoreWrite> large, after;
  std::vector<std::string> expected;
  for (int k = 0; k < 100; ++k) {
    const std::string c = "c" + std::to_string(k);
    large.push_back(answer(1, c, k, std::nullopt, c));
    std::get<W::Answer>(large.back().item).done = std::make_shared<Told>(c, order, acks);
    expected.push_back(c + "+");
  }
  after.push_back(answer(1, "last", 100, std::nullopt, "last"));
  std::get<W::Answer>(after.back().item).done = std::make_shared<Told>("last", order, acks);
  expected.push_back("last+");
  EXPECT_TRUE(writer_->apply_all(large).back());
  EXPECT_TRUE(writer_->apply_all(after).back());
  EXPECT_TRUE(order.empty());
  acks.run();
  auto other = std::find(order.begin(), order.end(), "other work");
  ASSERT_NE(other, order.end());
  EXPECT_LT(other - order.begin(), 99) << "the other work waited for the whole commit's tickets";
  order.erase(other);
  EXPECT_EQ(order, expected);
  writer_.reset();  // its strand belongs to the context's service
}


// The file a descriptor names, for telling the log's syncs from the database's.
std::string file_of(int fd) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

// The writer's log syncs, seen through the stand-in: each is recorded (the file's
// kind, the thread), and a test may hold the next one of the log or let it fail.
class SyncWatch {
 public:
  struct Call {
    std::string file;  // "log" or "database"
    std::thread::id thread;
  };
  SyncWatch() {
    std::lock_guard lock(sync_stand_in().m);
    sync_stand_in().call = [this](int fd) {
      const std::string name = file_of(fd);
      const bool log = name.ends_with("-wal");
      std::shared_future<void> hold;
      bool fail = false;
      {
        std::lock_guard l(m_);
        calls_.push_back({log ? "log" : "database", std::this_thread::get_id()});
        if (log && hold_next_.valid()) hold = std::exchange(hold_next_, {});
        if (log && fail_next_) fail = std::exchange(fail_next_, false);
      }
      if (hold.valid()) hold.wait_for(std::chrono::seconds(10));
      if (fail) {
        errno = EIO;
        return -1;
      }
      return real_fdatasync(fd);
    };
  }
  ~SyncWatch() {
    std::lock_guard lock(sync_stand_in().m);
    sync_stand_in().call = nullptr;
  }
  void hold_next_log_sync(std::shared_future<void> until) {
    std::lock_guard l(m_);
    hold_next_ = std::move(until);
  }
  void fail_next_log_sync() {
    std::lock_guard l(m_);
    fail_next_ = true;
  }
  std::vector<Call> calls() {
    std::lock_guard l(m_);
    return calls_;
  }

 private:
  std::mutex m_;
  std::vector<Call> calls_;
  std::shared_future<void> hold_next_;
  bool fail_next_ = false;
};

// A ticket that records when it was told and how.
struct ToldInOrder final : session::WriteDone {
  ToldInOrder(std::string n, std::mutex& m, std::vector<std::string>& o, std::condition_variable& cv)
      : name(std::move(n)), mutex(m), order(o), changed(cv) {}
  void settle(bool stored) noexcept override {
    {
      std::lock_guard lock(mutex);
      order.push_back(name + (stored ? "+" : "-"));
    }
    changed.notify_all();
  }
  std::string name;
  std::mutex& mutex;
  std::vector<std::string>& order;
  std::condition_variable& changed;
};

class PipelinedWriterTest : public StoreWriterTest {
 protected:
  void SetUp() override {
    StoreWriterTest::SetUp();
    writer_on_a_file();  // a log on a disk
    writer_->sync_on(syncs_.get_executor());
    if (settled_elsewhere()) writer_->settle_on(settles_.get_executor());  // as the program runs it
  }
  void TearDown() override {
    writer_.reset();  // its strands belong to the pools' services
    syncs_.join();
    settles_.join();
    StoreWriterTest::TearDown();
  }
  virtual bool settled_elsewhere() const { return false; }
  std::size_t calls_before_next_ = 0;  // the syncs seen before the drain after the failure

  // A sync of the log fails while a later drain has committed behind it: both drains'
  // answers (`burst` of them in the first) are told not stored, and the next commit's
  // answer stored again.
  void a_failed_sync_tells_its_answers_not_stored(int burst = 1) {
    ASSERT_TRUE(writer_->apply_all(drain({{"warm", 0}})).front());
    ASSERT_EQ(told(1).size(), 1u);
    std::promise<void> go;
    watch_.hold_next_log_sync(go.get_future().share());
    watch_.fail_next_log_sync();
    std::vector<std::pair<std::string, nlohmann::json>> first;
    std::vector<std::string> expected{"warm+"};
    for (int k = 0; k < burst; ++k) {
      const std::string client = burst == 1 ? "a" : "a" + std::to_string(k);
      first.emplace_back(client, k + 1);
      expected.push_back(client + "-");
    }
    ASSERT_TRUE(writer_->apply_all(drain(std::move(first))).front());
    ASSERT_TRUE(writer_->apply_all(drain({{"b", 2}})).front());  // committed while the failing sync is held
    go.set_value();
    expected.push_back("b-");
    EXPECT_EQ(told(expected.size()), expected);
    calls_before_next_ = watch_.calls().size();
    ASSERT_TRUE(writer_->apply_all(drain({{"c", 3}})).front());
    expected.push_back("c+");
    EXPECT_EQ(told(expected.size()), expected);
  }
  std::vector<StoreWrite> drain(std::vector<std::pair<std::string, nlohmann::json>> answers) {
    std::vector<StoreWrite> out;
    for (auto& [client, payload] : answers) {
      out.push_back(answer(1, client, std::move(payload), std::nullopt, client));
      std::get<W::Answer>(out.back().item).done = std::make_shared<ToldInOrder>(client, m_, told_, changed_);
    }
    return out;
  }
  // What the tickets were told once `n` of them were (or after 10 s).
  std::vector<std::string> told(std::size_t n) {
    std::unique_lock lock(m_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return told_.size() >= n; });
    return told_;
  }
  std::vector<std::string> told_now() {
    std::lock_guard lock(m_);
    return told_;
  }

  SyncWatch watch_;
  asio::thread_pool syncs_{1};
  asio::thread_pool settles_{1};
  std::mutex m_;
  std::condition_variable changed_;
  std::vector<std::string> told_;
};

// A drain commits without waiting for the disk, its answers are told stored only after a
// sync of the log that began once its commit had returned, and the next drain is
// written meanwhile; the connection is left syncing its commits for everyone else.
TEST_F(PipelinedWriterTest, AnAnswerIsToldStoredOnlyAfterTheLogIsSyncedAndTheNextDrainGoesOnMeanwhile) {
  ASSERT_TRUE(writer_->apply_all(drain({{"warm", 0}})).front());  // the log exists from the first commit on
  ASSERT_EQ(told(1).size(), 1u);
  const auto synchronous = integer("PRAGMA synchronous");
  const auto every = integer("PRAGMA wal_autocheckpoint");
  std::promise<void> go;
  watch_.hold_next_log_sync(go.get_future().share());
  const auto before = watch_.calls().size();
  ASSERT_TRUE(writer_->apply_all(drain({{"a", 1}, {"b", 2}})).front());
  ASSERT_TRUE(writer_->apply_all(drain({{"c", 3}})).front());
  EXPECT_EQ(integer("SELECT count(*) FROM answers"), 4) << "the second drain waited for the first one's sync";
  EXPECT_EQ(told_now().size(), 1u) << "told before the log was synced";
  EXPECT_EQ(integer("PRAGMA synchronous"), synchronous);
  EXPECT_EQ(integer("PRAGMA wal_autocheckpoint"), every);
  for (std::size_t k = before; k < watch_.calls().size(); ++k)
    EXPECT_NE(watch_.calls()[k].thread, std::this_thread::get_id()) << "a commit synced on the writer's thread";
  go.set_value();
  EXPECT_EQ(told(4), (std::vector<std::string>{"warm+", "a+", "b+", "c+"}));
  std::size_t log_syncs = 0;
  for (const auto& c : watch_.calls()) log_syncs += c.file == "log" && c.thread != std::this_thread::get_id();
  EXPECT_GE(log_syncs, 2u) << "c was committed after the held sync began, so another one covers it";
}

// A failed sync of the log tells its answers, and those committed after them, not
// stored; from then on every commit syncs itself, as without the pipeline.
TEST_F(PipelinedWriterTest, AFailedSyncTellsItsAnswersAndLaterOnesNotStoredAndCommitsSyncThemselvesThen) {
  a_failed_sync_tells_its_answers_not_stored();
  const auto before = calls_before_next_;
  bool synced_in_commit = false;
  const auto calls = watch_.calls();
  for (std::size_t k = before; k < calls.size(); ++k)
    synced_in_commit |= calls[k].file == "log" && calls[k].thread == std::this_thread::get_id();
  EXPECT_TRUE(synced_in_commit) << "after a failed sync a commit must sync itself";
}

// The same with the acknowledgements told on a strand of their own, as the program does,
// a burst's many in turns.
class SettledPipelinedWriterTest : public PipelinedWriterTest {
 protected:
  bool settled_elsewhere() const override { return true; }
};

TEST_F(SettledPipelinedWriterTest, AFailedSyncTellsItsAnswersNotStoredThroughTheSettlingStrand) {
  a_failed_sync_tells_its_answers_not_stored();
}

TEST_F(SettledPipelinedWriterTest, AFailedSyncTellsABurstNotStoredThroughTheSettlingStrand) {
  a_failed_sync_tells_its_answers_not_stored(40);
}

// Run from its queue, a drain with nothing queued behind it and no commit on its way is
// synced on the writer's own thread (no sync thread wakes for a trickle's answer), and
// told only once that sync of the log has returned; without a settling strand, there.
TEST_F(PipelinedWriterTest, ADrainWithNothingBehindItIsSyncedAndToldOnTheWritersThread) {
  ASSERT_TRUE(writer_->apply_all(drain({{"warm", 0}})).front());  // the log exists from the first commit on
  ASSERT_EQ(told(1).size(), 1u);
  asio::thread_pool writer_pool(1);
  auto [tx, rx] = rt::Queue<StoreWrite>::make(writer_pool.get_executor(), 16);
  StoreWriter writer(store_, sq_rows_, writer_->participant_rows(), session_, std::move(rx));
  writer.sync_on(syncs_.get_executor());
  std::thread::id writer_thread, told_on;
  struct OnThread final : session::WriteDone {
    explicit OnThread(std::thread::id& t) : at(t) {}
    void settle(bool) noexcept override { at = std::this_thread::get_id(); }
    std::thread::id& at;
  };
  asio::post(writer_pool, [&] { writer_thread = std::this_thread::get_id(); });
  auto ran = asio::co_spawn(writer_pool, writer.run(), asio::use_future);

  std::promise<void> go;
  watch_.hold_next_log_sync(go.get_future().share());
  const auto before = watch_.calls().size();
  auto lone = drain({{"a", 1}});
  ASSERT_EQ(tx.try_send(std::move(lone.front())), rt::TrySend::sent);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(told_now().size(), 1u) << "told before the log was synced";
  go.set_value();
  EXPECT_EQ(told(2), (std::vector<std::string>{"warm+", "a+"}));

  auto other = answer(1, "b", 2, std::nullopt, "B");
  std::get<W::Answer>(other.item).done = std::make_shared<OnThread>(told_on);
  ASSERT_EQ(tx.try_send(std::move(other)), rt::TrySend::sent);
  { auto gone = std::move(tx); }
  ASSERT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ran.get();
  writer_pool.join();
  EXPECT_EQ(told_on, writer_thread);
  std::vector<std::thread::id> log_syncs;
  const auto calls = watch_.calls();
  for (std::size_t k = before; k < calls.size(); ++k)
    if (calls[k].file == "log") log_syncs.push_back(calls[k].thread);
  EXPECT_EQ(log_syncs, (std::vector<std::thread::id>{writer_thread, writer_thread}));
  EXPECT_EQ(integer("SELECT count(*) FROM answers"), 3);
}

// The log is never checkpointed by a drain's own commits (they do not sync); once it
// has passed the checkpoint size, it is checkpointed after the drain with the
// connection's syncs: the log first, then the database.
TEST_F(PipelinedWriterTest, ALongLogIsCheckpointedAfterTheDrainWithTheLogSyncedFirst) {
  exec("PRAGMA wal_autocheckpoint=20");
  ASSERT_TRUE(writer_->apply_all(drain({{"warm", 0}})).front());
  ASSERT_EQ(told(1).size(), 1u);
  const auto before = watch_.calls().size();
  std::vector<std::pair<std::string, nlohmann::json>> many;
  for (int i = 0; i < 400; ++i) many.emplace_back("d" + std::to_string(i), std::string(900, 'x'));
  ASSERT_TRUE(writer_->apply_all(drain(many)).front());
  std::vector<std::string> on_writer;
  const auto calls = watch_.calls();
  for (std::size_t k = before; k < calls.size(); ++k)
    if (calls[k].thread == std::this_thread::get_id()) on_writer.push_back(calls[k].file);
  EXPECT_EQ(on_writer, (std::vector<std::string>{"log", "database"}));
  EXPECT_EQ(integer("PRAGMA wal_autocheckpoint"), 20);
  EXPECT_EQ(told(401).size(), 401u);
}

}  // namespace
}  // namespace hw::live
