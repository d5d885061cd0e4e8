// The relay writer and the forwarding of engine output, with a socket that
// records what it is given.
#include <filesystem>
#include <fstream>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "session/relay/forward.hpp"
#include "session/relay/frames.hpp"
#include "session/relay/writer.hpp"

namespace hw::session::relay {
namespace {

namespace asio = boost::asio;
using nlohmann::json;

// Checks what send_to_peers puts on a socket, which media references inner_text builds, and how
// forward_engine_events fills the message lane. RecordingSocket takes the place of a connection
// and keeps successful writes as strings, so that order and content can be compared. WriterTest
// queues items into the lanes, lets go of the senders, runs the io_context until the writer
// returns and opens the recorded frames with the shared key. ForwardTest needs no socket: it hands
// events straight to the forwarder and then empties the lane into short strings.
class RecordingSocket final : public RelaySocket {
 public:
  explicit RecordingSocket(asio::any_io_executor ex) : ex_(std::move(ex)) {}
  asio::any_io_executor executor() const override { return ex_; }
  asio::awaitable<std::optional<std::string>> write_text(std::string text) override {
    // A refused text is not recorded, so the size stays at the threshold and later texts fail as
    // well. Pings and closes count towards it but are themselves still recorded.
    if (fail_from >= 0 && static_cast<int>(writes.size()) >= fail_from) co_return std::string("broken pipe");
    writes.push_back(std::move(text));
    co_return std::nullopt;
  }
  asio::awaitable<bool> write_ping() override {
    writes.push_back("<ping>");
    co_return true;
  }
  asio::awaitable<void> close() override {
    writes.push_back("<close>");
    co_return;
  }
  asio::awaitable<Incoming> read() override { co_return Incoming{}; }
  void on_control(std::function<void(Control)>) override {}
  void drop() override {}

  std::vector<std::string> writes;
  int fail_from = -1;

 private:
  asio::any_io_executor ex_;
};

// A fixed key with differing bytes, shared by the writer, open_frame and the blob ids, so that
// expected values can be computed in the test. The cast keeps the low eight bits of the product.
const crypto::Key kKey = [] {
  crypto::Key k;
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(7 * i);
  return k;
}();

// The opened payload of a written msg frame, and its "to".
struct Written {
  json inner;
  // Taken from the frame outside the encrypted payload. Empty when the frame has no such entry,
  // which is how a message for all looks.
  std::optional<std::string> to;
};
Written open_frame(const std::string& text) {
  auto f = read_frame(text).value();
  EXPECT_EQ(f.t, "msg");
  auto plain = crypto::open_text(kKey, f.d["payload"].get<std::string>(), "").value();
  Written w{json::parse(std::string(plain.begin(), plain.end())), std::nullopt};
  if (f.d.contains("to")) w.to = f.d["to"];
  return w;
}

class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory,
    // which TearDown removes as a whole.
    media_ = std::filesystem::temp_directory_path() / ("hw-relay-writer-" + std::to_string(::getpid()));
    std::filesystem::create_directories(media_);
    img_ = std::string(64, 'a') + ".png";
    // The temporary stream is destroyed at the end of the statement, so the bytes are on file
    // before a test reads them.
    std::ofstream(media_ / img_, std::ios::binary) << "PNGDATA";
  }
  void TearDown() override { std::filesystem::remove_all(media_); }

  // Runs the writer over what `fill` queues, until both lanes end.
  RelaySendContext run(std::function<void(OutLanes::Sender&, OutLanes::Sender&)> fill, bool* failed = nullptr) {
    auto lanes = OutLanes::make(io_.get_executor());
    fill(lanes.control, lanes.messages);
    // The writer finishes only once both lanes have ended, and a lane ends when its senders are
    // gone. With a sender kept here it would wait for more and never reach its close.
    lanes.control = {};
    lanes.messages = {};
    auto [done, wait] = WriterDone::make(io_.get_executor());
    RelaySendContext ctx;
    ctx.media_dir = media_;
    // The cache goes into the context and comes back to the caller in the returned one; cache_
    // itself is not refilled.
    ctx.data_urls = std::move(cache_);
    // Nothing of the coroutine runs before io_.run() below, so the complete content of both lanes
    // is there when the writer takes its first item.
    auto f = asio::co_spawn(io_, send_to_peers(socket_, std::move(ctx), kKey, std::move(lanes.receiver), std::move(done)),
                            asio::use_future);
    io_.run();
    // An io_context that ran out of work counts as stopped, and a second run() would return at
    // once. A test that calls this helper twice depends on the restart.
    io_.restart();
    // The signal carries a value only after a failed write. It is taken only if it is ready, so a
    // writer that never signalled reads as not failed.
    if (failed) *failed = wait.ready() && wait.take().has_value();
    return f.get();
  }
  // Level 0 puts an image's data URL into the body itself, level 1 keeps the reference and adds
  // the data under "m", and level 2 names a stored blob under "mf" when there is a blob store.
  static RelayOut msg(ServerMsg m, std::optional<std::string> to = std::nullopt, MediaLevel level = 0) {
    return RelayOut{RelayOut::Msg{std::move(m), std::move(to), level}};
  }
  ServerMsg with_image() const {
    QuestionOpen q;
    q.sq_id = 4;
    // Two references to the same existing file, one as a Markdown image and one bare, then one to
    // a file that was never written.
    q.body_md = "![x](media/" + img_ + ") and media/" + img_ + " and media/" + std::string(64, 'b') + ".png";
    return ServerMsg{std::move(q)};
  }

  asio::io_context io_;
  // Built from io_'s executor, so it has to be declared after io_; it is also destroyed before it.
  std::shared_ptr<RecordingSocket> socket_ = std::make_shared<RecordingSocket>(io_.get_executor());
  std::filesystem::path media_;
  std::string img_;
  upload::media::DataUrlCache cache_;
};

TEST_F(WriterTest, ImagesTravelByTheAddresseesLevel) {
  // Base64 of the seven bytes PNGDATA: two groups of three give eight characters, and the single
  // byte left over gives QQ and two padding signs.
  const std::string url = "data:image/png;base64,UE5HREFUQQ==";
  auto ctx = run([&](OutLanes::Sender&, OutLanes::Sender& m) {
    m.try_send(msg(with_image(), "p0", 0));
    m.try_send(msg(with_image(), "p1", 1));
    m.try_send(msg(with_image(), std::nullopt, 2));  // no blob store: as level 1
    m.try_send(msg(ServerMsg{ServerMsg::Ping{}}, std::nullopt, 1));
  });
  ASSERT_EQ(socket_->writes.size(), 5u);
  const Written l0 = open_frame(socket_->writes[0]);
  EXPECT_EQ(l0.to, "p0");
  const std::string body0 = l0.inner["d"]["body_md"];
  EXPECT_EQ(body0.find("media/" + img_), std::string::npos);
  EXPECT_NE(body0.find(url), std::string::npos);
  EXPECT_NE(body0.find("media/" + std::string(64, 'b') + ".png"), std::string::npos) << "a missing file stays a reference";

  const Written l1 = open_frame(socket_->writes[1]);
  // Equality with the whole object also shows that the missing file gets no entry.
  EXPECT_EQ(l1.inner["m"], json({{"media/" + img_, url}}));
  EXPECT_NE(l1.inner["d"]["body_md"].get<std::string>().find("media/" + img_), std::string::npos);
  const Written all = open_frame(socket_->writes[2]);
  EXPECT_FALSE(all.to);
  EXPECT_EQ(all.inner["m"], l1.inner["m"]);
  EXPECT_FALSE(all.inner.contains("mf"));
  // Nothing to resolve: exactly the message's own text.
  auto f = read_frame(socket_->writes[3]).value();
  auto plain = crypto::open_text(kKey, f.d["payload"].get<std::string>(), "").value();
  EXPECT_EQ(std::string(plain.begin(), plain.end()), ServerMsg{ServerMsg::Ping{}}.to_json());
  EXPECT_EQ(socket_->writes[4], "<close>");
  // The file was read once and kept for the next connection.
  EXPECT_EQ(ctx.data_urls.size(), 1u);
  // The URL is counted once although three messages used it: 22 characters of prefix and 12 of
  // Base64 make 34.
  EXPECT_EQ(ctx.data_url_bytes, url.size());
}

// The ping overtakes a message that was queued before it, because the control lane is served
// first. The close mark then discards what follows in the control lane, while the message lane is
// still written out, and the socket is closed only after that.
TEST_F(WriterTest, ControlFirstCloseMarkEndsOnlyTheControlLane) {
  run([&](OutLanes::Sender& c, OutLanes::Sender& m) {
    m.try_send(msg(ServerMsg{ServerMsg::Ping{}}, "late"));
    c.try_send(RelayOut{RelayOut::Raw{RelayOut::Raw::Kind::ping, {}}});
    c.try_send(RelayOut{RelayOut::Raw{RelayOut::Raw::Kind::close, {}}});
    c.try_send(RelayOut{RelayOut::Raw{RelayOut::Raw::Kind::text, "never"}});
    m.try_send(RelayOut{RelayOut::Raw{RelayOut::Raw::Kind::text, release_frame()}});
  });
  ASSERT_EQ(socket_->writes.size(), 4u);
  EXPECT_EQ(socket_->writes[0], "<ping>");
  EXPECT_EQ(open_frame(socket_->writes[1]).to, "late");
  EXPECT_EQ(socket_->writes[2], R"({"d":{},"t":"release","v":1})");
  EXPECT_EQ(socket_->writes[3], "<close>");
}

// The first ping message is written, the second fails. As close() is recorded even on a failing
// socket, a single entry also proves that the writer did not close it.
TEST_F(WriterTest, AFailedWriteEndsAtOnceAndSignals) {
  socket_->fail_from = 1;
  bool failed = false;
  cache_["x.png"] = "data:cached";
  auto ctx = run(
      [&](OutLanes::Sender&, OutLanes::Sender& m) {
        for (int i = 0; i < 3; ++i) m.try_send(msg(ServerMsg{ServerMsg::Ping{}}));
      },
      &failed);
  EXPECT_TRUE(failed);
  EXPECT_EQ(socket_->writes.size(), 1u) << "no further frame, no close";
  EXPECT_EQ(ctx.data_urls.count("x.png"), 1u) << "the cache goes on to the next connection";
  // A normal end completes without a value.
  socket_ = std::make_shared<RecordingSocket>(io_.get_executor());
  // The pointer is written on every run it is passed to, so the true from the run before cannot
  // remain. Two empty lanes still end in a close.
  run([](OutLanes::Sender&, OutLanes::Sender&) {}, &failed);
  EXPECT_FALSE(failed);
  EXPECT_EQ(socket_->writes, std::vector<std::string>{"<close>"});
}

TEST_F(WriterTest, BlobReferencesFailedImagesAndHandoutFiles) {
  // A store whose uploads never run: ids are known before any upload.
  auto store = std::make_shared<RelayBlobStore>();
  store->base = "http://127.0.0.1:1/d/r/";
  store->key = kKey;
  // Nobody calls run() on this context, so an upload handed to it stays queued. The references
  // below therefore come from the key and the file name alone.
  asio::io_context never;
  store->blocking = never.get_executor();
  const std::string failed_img = std::string(64, 'c') + ".png", doc = std::string(64, 'd') + ".pdf";
  std::ofstream(media_ / failed_img, std::ios::binary) << "FAILED";
  std::ofstream(media_ / doc, std::ios::binary) << "%PDF";
  {
    // The inner scope gives the mutex back before inner_text looks at the failed uploads.
    std::lock_guard lock(store->shared->failed_m);
    store->shared->failed.insert(failed_img);
  }
  store->shared->inline_list = {{"a.png", "data:a"}, {"b.png", "data:b"}, {"c.png", "data:c"}};
  RelaySendContext ctx;
  ctx.media_dir = media_;
  ctx.blobs = store;
  QuestionOpen q;
  // One reference for each case: an image that can be stored, an image whose upload failed, an
  // existing handout file and a missing one.
  q.body_md = "media/" + img_ + " media/" + failed_img + " datei/" + doc + " datei/" + std::string(64, 'e') + ".pdf";
  const std::string inner = inner_text(ServerMsg{q}, 2, ctx);
  const json v = json::parse(inner);
  EXPECT_EQ(v["mf"]["media/" + img_], json({{"id", blob_id(kKey, img_)}, {"t", "image/png"}}));
  EXPECT_EQ(v["mf"]["datei/" + doc], json({{"id", blob_id(kKey, doc)}, {"t", "application/pdf"}}));
  EXPECT_EQ(v["mf"].size(), 2u) << "a handout file that is missing is left out";
  // An image whose upload failed falls back to inline data, even for an addressee at level 2.
  EXPECT_EQ(v["m"].size(), 1u);
  EXPECT_TRUE(v["m"].contains("media/" + failed_img));
  // The second reference to the same file starts no second upload.
  EXPECT_EQ(store->known.size(), 2u);
  EXPECT_EQ(upload_media_for(*store, media_, img_, true), v["mf"]["media/" + img_]);
  EXPECT_EQ(store->known.size(), 2u);
  // Without a store a handout reference is left as it is.
  RelaySendContext plain;
  plain.media_dir = media_;
  EXPECT_EQ(json::parse(inner_text(ServerMsg{q}, 2, plain)).count("mf"), 0u);
  // Taking the list empties it: the first call returns the three entries set above, the second
  // finds none.
  EXPECT_EQ(take_inline_list(*store).size(), 3u);
  EXPECT_TRUE(take_inline_list(*store).empty());
}

// ---- forwarding --------------------------------------------------------------

class ForwardTest : public ::testing::Test {
 protected:
  using Received = rt::Broadcast<EngineOut>::Received;
  // The second value is the number of events the receiver missed and the third says that the
  // stream has ended. An ordinary event has neither.
  static Received item(EngineOut out) { return Received{std::make_shared<const EngineOut>(std::move(out)), 0, false}; }
  static Received to_all(ServerMsg m) { return item(EngineOut{EngineOut::ToAll{std::move(m)}}); }
  static Received to(std::string client, ServerMsg m) {
    return item(EngineOut{EngineOut::ToClient{std::move(client), std::move(m)}});
  }
  static ServerMsg open_q(std::int64_t sq, bool closed = false) {
    QuestionOpen q;
    q.sq_id = sq;
    q.closed = closed;
    return ServerMsg{std::move(q)};
  }
  // What the message lane holds, as (to or "*", level, tag or raw text).
  std::vector<std::string> drain() {
    // Giving up the senders lets next() report the end once the lane is empty. Nothing can be
    // forwarded afterwards, so this has to be the last step of a test.
    lanes_.messages = {};
    lanes_.control = {};
    std::vector<std::string> out;
    auto f = asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          for (;;) {
            auto n = co_await lanes_.receiver.next(false, true);
            if (!n.item) co_return;
            if (auto* m = std::get_if<RelayOut::Msg>(&n.item->item))
              out.push_back(m->to.value_or("*") + " " + std::to_string(m->media) + " " + std::string(m->msg.tag()));
            else
              out.push_back(std::get<RelayOut::Raw>(n.item->item).text);
          }
        },
        asio::use_future);
    io_.run();
    f.get();
    return out;
  }
  // An empty result means that forwarding goes on; a RunEnd says why the run is over.
  std::optional<RunEnd> fwd(const Received& r) { return forward_engine_events(r, lanes_.messages, peers_, counted_); }

  asio::io_context io_;
  // The last argument is the room in the message lane. The test of the full lane counts on exactly
  // eight places.
  OutLanes::Made lanes_ = OutLanes::make(io_.get_executor(), 64, 8);
  PeerTable peers_;
  CountedQuestions counted_;
};

// pa is in both sets and gets level 2, pb only in table_peers and gets level 1, so a message for
// all goes out at 1; pz belongs to no client and changes nothing. A message for an unknown client
// and a presence event put nothing into the lane.
TEST_F(ForwardTest, AddressingLevelsAndQuestionCounts) {
  peers_.peer_of = {{"A", "pa"}, {"B", "pb"}};
  peers_.table_peers = {"pa", "pb"};
  peers_.files_peers = {"pa", "pz"};
  EXPECT_FALSE(fwd(to("A", open_q(1))));
  EXPECT_FALSE(fwd(to("B", open_q(1))));             // the same question: counted once
  EXPECT_FALSE(fwd(to_all(open_q(2, true))));        // closed: not counted
  EXPECT_FALSE(fwd(to_all(open_q(2))));
  EXPECT_FALSE(fwd(to("nobody", ServerMsg{ServerMsg::Ping{}})));
  EXPECT_FALSE(fwd(item(EngineOut{PresenceEvent{"A", "x", true}})));
  // The number is an increment, not a total: the frame for question 2 says 1 again. It goes out
  // ahead of the question it counts.
  const std::string stat = R"({"d":{"fragen":1},"t":"stat","v":1})";
  EXPECT_EQ(drain(), (std::vector<std::string>{stat, "pa 2 question_open", "pb 1 question_open", "* 1 question_open",
                                               stat, "* 1 question_open"}));
}

// With no peers there is nobody to hold the level down, so it is 2. Later pb is in files_peers but
// not in table_peers, which gives 0, and that decides for all.
TEST_F(ForwardTest, LevelForAllIsTheLowestAndTwoWithoutPeers) {
  EXPECT_FALSE(fwd(to_all(ServerMsg{ServerMsg::Ping{}})));
  peers_.peer_of = {{"A", "pa"}, {"B", "pb"}};
  peers_.table_peers = {"pa"};
  peers_.files_peers = {"pa", "pb"};
  EXPECT_FALSE(fwd(to_all(ServerMsg{ServerMsg::Ping{}})));
  EXPECT_EQ(drain(), (std::vector<std::string>{"* 2 ping", "* 0 ping"}));
}

TEST_F(ForwardTest, EndsAndResynchronisations) {
  testing::internal::CaptureStderr();
  auto end = fwd(to_all(ServerMsg{ServerMsg::SessionEnd{}}));
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, RunEnd::Kind::finished);
  end = fwd(to_all(ServerMsg{ServerMsg::SessionSuspended{}}));
  EXPECT_EQ(end->kind, RunEnd::Kind::finished);
  EXPECT_EQ(fwd(Received{nullptr, 0, true})->kind, RunEnd::Kind::finished);
  EXPECT_EQ(fwd(Received{nullptr, 12, false})->kind, RunEnd::Kind::lost);
  // A full lane: a message for all goes nowhere and no release frame follows it.
  for (int i = 0; i < 5; ++i) fwd(to_all(ServerMsg{ServerMsg::Ping{}}));
  // Session end, its release frame, session suspended and five pings fill the eight places. The
  // end of the session cannot be queued now, so the run counts as lost instead of finished.
  EXPECT_EQ(fwd(to_all(ServerMsg{ServerMsg::SessionEnd{}}))->kind, RunEnd::Kind::lost);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Relay: 12 Ereignisse verpasst — Geräte werden neu synchronisiert\n"), std::string::npos);
  EXPECT_NE(err.find("Relay: Schreibkanal voll — Geräte werden neu synchronisiert\n"), std::string::npos);
  EXPECT_EQ(drain(), (std::vector<std::string>{"* 2 session_end", R"({"d":{},"t":"release","v":1})",
                                               "* 2 session_suspended", "* 2 ping", "* 2 ping", "* 2 ping",
                                               "* 2 ping", "* 2 ping"}));
}

}  // namespace
}  // namespace hw::session::relay
