// The relay's frames, addresses, ids and the sealing vectors shared with the
// participants' app.
#include "../../support/fixtures.hpp"
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "session/crypto.hpp"
#include "session/relay/blobs.hpp"
#include "session/relay/fetch.hpp"
#include "session/relay/frames.hpp"
#include "util/base64.hpp"
#include "util/hex.hpp"

namespace hw::session::relay {
namespace {

using nlohmann::json;

TEST(RelayFrames, ReadsOnlyObjectsWithOneStringType) {
  struct Case {
    std::string text;
    std::optional<std::string> t;
    json d;
  };
  // Keys other than t and d are ignored, and a missing d reads as null. A repeated t or d refuses
  // the whole frame instead of letting one of the two win. Blanks around the object are accepted,
  // other text after it is not.
  const Case cases[] = {
      {R"({"v":1,"t":"hello_ok","d":{"files":true}})", "hello_ok", {{"files", true}}},
      {R"({"t":"peer_rejected"})", "peer_rejected", nullptr},
      {R"({"x":[1,{"y":2}],"t":"msg","d":1,"v":"any"})", "msg", 1},
      {R"( {"t":"a"} )", "a", nullptr},
      {R"({"t":"a","t":"b"})", std::nullopt, nullptr},
      {R"({"t":"a","d":1,"d":2})", std::nullopt, nullptr},
      {R"({"t":5})", std::nullopt, nullptr},
      {R"({"d":{}})", std::nullopt, nullptr},
      {R"(["t","a"])", std::nullopt, nullptr},
      {R"({"t":"a"} x)", std::nullopt, nullptr},
      {"", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    auto f = read_frame(c.text);
    ASSERT_EQ(f.has_value(), c.t.has_value()) << c.text;
    // Both sides are empty here, as the assertion above has compared them; reading f->t would
    // dereference an empty optional.
    if (!f) continue;
    EXPECT_EQ(f->t, *c.t) << c.text;
    EXPECT_EQ(f->d, c.d) << c.text;
  }
}

TEST(RelayFrames, HostFramesAndWhatTheHostTakesFromTheRelay) {
  // The 500 is not passed in by the caller, it comes from hello_data itself. The text is compared
  // whole, with the keys in sorted order.
  EXPECT_EQ(frame_text("hello", hello_data("482915", "tok", 180)),
            R"({"d":{"host_token":"tok","max_participants":500,"reserve_days":180,"role":"host","room":"482915"},"t":"hello","v":1})");
  // Without a reservation the key is left out altogether, not sent as null.
  EXPECT_EQ(hello_data("1", "t", std::nullopt).count("reserve_days"), 0u);

  struct Case {
    json d;
    bool files;
    std::uint64_t max;
  };
  // A field of the wrong type falls back to its default and does not fail the handshake: the
  // string "true" gives no files, and -5 or 12.5 gives 300. Zero is a valid count and is kept.
  const Case cases[] = {
      {nullptr, false, 300},
      {{{"files", "true"}}, false, 300},
      {{{"files", true}, {"max_participants", 50}}, true, 50},
      {{{"max_participants", -5}}, false, 300},
      {{{"max_participants", 12.5}}, false, 300},
      {{{"max_participants", 0}}, false, 0},
  };
  for (const auto& c : cases) {
    const HelloOk ok = read_hello_ok(c.d);
    EXPECT_EQ(ok.files, c.files) << c.d;
    EXPECT_EQ(ok.max_participants, c.max) << c.d;
  }
  // A missing code and one that is no string both read as "?", so callers have a text to show in
  // either case.
  EXPECT_EQ(error_code(json::object()), "?");
  EXPECT_EQ(error_code({{"code", 3}}), "?");
  EXPECT_EQ(error_code({{"code", "room_taken"}}), "room_taken");
  // Both from and payload must be present, and a payload that is no string is refused. Extra keys
  // do no harm, so the relay can add some without breaking the host.
  EXPECT_FALSE(read_peer_msg({{"from", "p"}, {"payload", 5}}));
  EXPECT_FALSE(read_peer_msg({{"payload", "x"}}));
  EXPECT_EQ(read_peer_msg({{"from", "p"}, {"payload", "x"}, {"extra", 1}})->from, "p");
  EXPECT_FALSE(read_peer_leave({{"cid", 7}}));
}

TEST(RelayFrames, PlainRelayAddressesOnlyForThisComputer) {
  struct Case {
    std::string url;
    bool ok;
    bool tls;
    std::string host, port, target;
  };
  // A missing port becomes 443 for wss and 80 for ws, and the brackets of an IPv6 address are not
  // part of the host. Plain ws is accepted for localhost, ::1 and 127.x addresses, judged on the
  // whole host: 127.0.0.1.example.org merely starts like one. User names, an empty host and a port
  // above 65535 are refused.
  const Case cases[] = {
      {"wss://relay.example.org/relay?role=host", true, true, "relay.example.org", "443", "/relay?role=host"},
      {"wss://relay.example.org:8443/x/relay?role=host", true, true, "relay.example.org", "8443", "/x/relay?role=host"},
      {"ws://127.0.0.1:9000/relay?role=host", true, false, "127.0.0.1", "9000", "/relay?role=host"},
      {"ws://localhost/relay", true, false, "localhost", "80", "/relay"},
      {"ws://[::1]:81/relay", true, false, "::1", "81", "/relay"},
      {"ws://127.9.0.1/relay", true, false, "127.9.0.1", "80", "/relay"},
      {"ws://192.0.2.10/relay?role=host", false, false, "", "", ""},
      {"ws://127.0.0.1.example.org/relay", false, false, "", "", ""},
      {"ws://localhost.example.org/relay", false, false, "", "", ""},
      {"https://relay.example.org/relay", false, false, "", "", ""},
      {"wss://user@relay.example.org/relay", false, false, "", "", ""},
      {"wss:///relay", false, false, "", "", ""},
      {"wss://host:99999/relay", false, false, "", "", ""},
  };
  for (const auto& c : cases) {
    auto e = read_endpoint(c.url);
    ASSERT_EQ(e.has_value(), c.ok) << c.url;
    if (!e) continue;
    EXPECT_EQ(e->tls, c.tls) << c.url;
    EXPECT_EQ(e->host, c.host) << c.url;
    EXPECT_EQ(e->port, c.port) << c.url;
    EXPECT_EQ(e->target, c.target) << c.url;
  }
  // A plain address on another machine gets its own message, the same one a connection attempt
  // reports.
  EXPECT_EQ(read_endpoint("ws://192.0.2.10/relay").error().message(), plain_relay_refusal());
}

TEST(RelayFrames, PresetRelayAddress) {
  // Surrounding blanks and all trailing slashes go, so that a path can be appended directly. The
  // scheme is required and must be in lower case.
  EXPECT_EQ(preset_relay_url("  https://relay.example.org//  "), "https://relay.example.org");
  EXPECT_EQ(preset_relay_url("http://127.0.0.1:9000/"), "http://127.0.0.1:9000");
  EXPECT_FALSE(preset_relay_url("relay.example.org"));
  EXPECT_FALSE(preset_relay_url("HTTPS://relay.example.org"));
  EXPECT_FALSE(preset_relay_url("///"));
  EXPECT_FALSE(preset_relay_url(std::nullopt));
}

TEST(RelayBlobs, DownloadBaseIdsAndReferences) {
  // The scheme changes from wss to https or from ws to http, the query is dropped, and the final
  // "relay" of the path gives way to "d/", the room and a slash. A prefix such as /pre is kept. A
  // path that does not end in /relay has no download base.
  EXPECT_EQ(download_base("wss://relay.example.org/relay?role=host", "r1"), "https://relay.example.org/d/r1/");
  EXPECT_EQ(download_base("ws://127.0.0.1:9000/pre/relay?role=host", "r1"), "http://127.0.0.1:9000/pre/d/r1/");
  EXPECT_FALSE(download_base("wss://relay.example.org/other", "r1"));
  EXPECT_FALSE(download_base("wss:///relay?role=host", "r1"));

  // A reference needs exactly 64 hex digits, in either case, and an extension. The lengths 63 and
  // 65 miss by one on each side, and the run of D is followed by a full stop with no extension
  // after it.
  const std::string h64(64, 'a'), h63(63, 'b'), h65(65, 'c');
  const std::string text = "see datei/" + h64 + ".pdf and datei/" + h64 + ".pdf, datei/" + h63 + ".txt, datei/" + h65 +
                           ".txt, datei/" + std::string(64, 'D') + ". and datei/" + std::string(64, 'E') + ".tar2x";
  // The repeated name is listed once, and the order is that of the text: sorting would put the
  // capital E before the a.
  EXPECT_EQ(find_datei_refs(text), (std::vector<std::string>{h64 + ".pdf", std::string(64, 'E') + ".tar2x"}));

  // The two images appear in the body, in the nested options, in the solution and in a
  // translation. Each name appears twice across the questions and must come out once.
  const std::string img1 = std::string(64, '1') + ".png", img2 = std::string(64, '2') + ".svg";
  std::vector<LiveQuestion> qs(2);
  qs[0].body_md = "![](media/" + img1 + ")";
  qs[0].options = {{"choices", {{{"image", "media/" + img2}}}}};
  qs[1].solution_md = "media/" + img1;
  qs[1].i18n = {{"en", {{"body_md", "media/" + img2}}}};
  EXPECT_EQ(collect_media_refs(qs), (std::vector<std::string>{img1, img2}));

  // An upload id has 16 to 64 letters or digits. The last two examples are 17 and 20 characters
  // long, so it is their hyphen, dots and slashes that refuse them, not their length.
  EXPECT_TRUE(valid_up(std::string(16, 'a')));
  EXPECT_TRUE(valid_up(std::string(64, 'Z')));
  EXPECT_FALSE(valid_up(std::string(15, 'a')));
  EXPECT_FALSE(valid_up(std::string(65, 'a')));
  EXPECT_FALSE(valid_up("abcdefgh-ijklmnop"));
  EXPECT_FALSE(valid_up("../../../etc/passwd0"));
}

// One table, checked here and by the participants' app: what either side seals,
// the other opens; blob ids are the same on both.
TEST(RelayVectors, SealingInteroperates) {
  std::ifstream in(std::string(HW_TEST_FIXTURES) + "/relay_vectors.json");
  const json v = json::parse(in);
  std::map<std::string, crypto::Key> keys;
  for (auto& [name, text] : v["keys"].items()) keys[name] = crypto::key_from_b64(text.get<std::string>()).value();
  // A table that lost its keys fails here, not further down as a lookup error.
  ASSERT_EQ(keys.size(), 2u);
  for (const auto& t : v["texts"]) {
    const crypto::Key& k = keys.at(t["key"]);
    auto plain = crypto::open_text(k, t["sealed"].get<std::string>(), "");
    ASSERT_TRUE(plain) << t["plain"];
    EXPECT_EQ(std::string(plain->begin(), plain->end()), t["plain"].get<std::string>());
    const auto raw = util::base64url_decode(t["sealed"].get<std::string>()).value();
    std::string nonce;
    // The first 12 bytes of the decoded text are the nonce. Comparing them with the table pins the
    // layout as well as the cipher, since both sides must cut the message at the same place.
    util::hex_encode(std::span<const std::uint8_t>(raw.data(), 12), nonce);
    EXPECT_EQ(nonce, t["nonce_hex"].get<std::string>());
    // And back: what this side seals opens to the same text.
    auto again = crypto::open_text(k, crypto::seal_text(k, t["plain"].get<std::string>(), ""), "");
    EXPECT_EQ(std::string(again->begin(), again->end()), t["plain"].get<std::string>());
  }
  // Reads two digits per byte, so "0aff" becomes 0x0a and 0xff. With an odd length the last digit
  // is dropped.
  auto unhex = [](const std::string& h) {
    crypto::Bytes b;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<std::uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
  };
  for (const auto& b : v["bytes"]) {
    auto plain = crypto::open_bytes(keys.at(b["key"]), unhex(b["sealed_hex"]));
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, unhex(b["plain_hex"]));
  }
  // A blob id depends on the key and the file name alone, which is what lets host and app work it
  // out separately without sending it.
  for (const auto& id : v["blob_ids"]) EXPECT_EQ(blob_id(keys.at(id["key"]), id["name"].get<std::string>()), id["id"].get<std::string>());
  for (const auto& bad : v["must_fail"])
    EXPECT_FALSE(crypto::open_text(keys.at(bad["key"]), bad["sealed"].get<std::string>(), "")) << bad["why"];
}

}  // namespace
}  // namespace hw::session::relay
