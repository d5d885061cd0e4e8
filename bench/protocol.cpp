// Figures for the participant protocol: encoding the per-participant state,
// decoding client frames, and sealing relay payloads of message and file size.
#include "session/crypto.hpp"
#include "session/protocol.hpp"
#include "session/qa.hpp"

#include "util/base64.hpp"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace hw::session;
using Clock = std::chrono::steady_clock;

namespace {

// steady_clock does not jump when the system time is set, so a difference cannot turn negative.
double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The primitives alone: one AES-256-GCM pass straight through OpenSSL into a buffer, then
// one base64url encoding of it; what sealing cannot undercut.
std::string raw_seal(const crypto::Key& key, const std::string& plain) {
  // The layout is a 12-byte nonce, the ciphertext and a 16-byte tag. GCM does not pad, so the
  // ciphertext is as long as the text: 1,024 bytes make 12 + 1,024 + 16 = 1,052.
  std::vector<unsigned char> out(12 + plain.size() + 16);
  // GCM must not use a nonce twice under one key, so each pass draws a new one, and its cost
  // counts in the figure.
  crypto::random_bytes({out.data(), 12});
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  // 12 bytes is OpenSSL's default nonce length for GCM, so no call sets it; the nonce is read from
  // the front of the buffer.
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), out.data());
  // With no output buffer the eight bytes of "device-1" are only authenticated, not encrypted.
  // Such data must go in before the text.
  EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>("device-1"), 8);
  EVP_EncryptUpdate(ctx, out.data() + 12, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  // In GCM this writes no further bytes but completes the tag, so it must come before the tag is
  // fetched.
  EVP_EncryptFinal_ex(ctx, out.data() + 12 + plain.size(), &len);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + 12 + plain.size());
  EVP_CIPHER_CTX_free(ctx);
  return hw::util::base64url_encode(std::span<const std::uint8_t>(out.data(), out.size()));
}

// A state as a participant sees it mid-session: an open multiple-choice question,
// two earlier solutions, a handout, the wall with a dozen entries, score and tempo.
StateMsg representative_state(int i, const RawJson& qa) {
  StateMsg s;
  s.label = "Teilnehmer " + std::to_string(i);
  s.phase = "running";
  QuestionOpen q;
  q.sq_id = 41;
  q.qtype = "mc_single";
  q.title = "Welche Aussage über die Ableitung stimmt?";
  q.body_md = "Gegeben sei $f(x) = x^2 \\sin x$. Welche der folgenden Aussagen ist **richtig**?";
  q.options = RawJson{R"({"choices":[{"id":"a","text_md":"$f'(x) = 2x \\sin x$"},{"id":"b","text_md":"$f'(x) = 2x \\sin x + x^2 \\cos x$"},{"id":"c","text_md":"$f'(x) = x^2 \\cos x$"},{"id":"d","text_md":"Keine der Aussagen"}],"shuffle":true})"};
  q.round = 1;
  // The deadline lies 60 seconds after server_now_ms. Both are constants, so the encoded size does
  // not change from run to run.
  q.deadline_ms = 1700000060000;
  q.server_now_ms = 1700000000000;
  q.lang = "de";
  s.active = q;
  s.answered = {11, 12, 13, 21, 22, 31, 32, 33, 34, 40};
  s.server_now_ms = 1700000000000;
  for (int k = 0; k < 2; ++k) {
    RevealMsg r;
    r.sq_id = 39 + k;
    r.solution_md = "Die Produktregel liefert $2x \\sin x + x^2 \\cos x$.";
    r.chart = RawJson{R"({"counts":{"a":31,"b":402,"c":57,"d":10},"total":500})"};
    s.reveals.push_back(r);
  }
  s.lang = "de";
  // The remainder keeps the code at three digits: i = 0 gives K100, i = 499 gives K599, i = 900
  // K100 again.
  s.my_code = "K" + std::to_string(100 + i % 900);
  s.files = {FilesMsg{1, "Folien zur Vorlesung", {FileItem{"datei/" + std::string(64, 'a') + ".pdf", "folien.pdf", "application/pdf", 1843200}}}};
  s.qa = qa;
  s.tempo = RawJson{R"({"enabled":true,"mine":"ok"})"};
  s.score = RawJson{R"({"graded":8,"right":6,"verdicts":{"11":true,"12":false,"13":true}})"};
  s.run = 1;
  return s;
}

std::vector<std::string> typical_frames() {
  const std::string frames[] = {
      R"({"v":2,"t":"answer_submit","d":{"sq_id":41,"submit_id":"6f1c2a9e-3b7d-4d2e-9a51-0c8e7f3b2d14","payload":{"choice":"b"},"client_time_taken_s":12.5}})",
      R"({"v":2,"t":"pong"})",
      R"({"v":2,"t":"qa_vote","d":{"id":7,"up":true}})",
      R"({"v":2,"t":"tempo","d":{"value":"slow"}})",
      R"({"v":2,"t":"join","d":{"client_id":"0b6a1f3e-5c2d-4e8f-9a7b-3d1c5e9f2a40","session_code":"482913","name":"Anna","resume":true,"rejoin_code":"K123","caps":["media_table","app_1_17"]}})",
      R"({"v":2,"t":"qa_ask","d":{"text":"Könnten Sie die Kettenregel noch einmal erklären?","reach":"all"}})",
      R"({"v":2,"t":"answer_submit","d":{"sq_id":42,"submit_id":"a3e1","payload":{"order":["c","a","d","b"]}}})",
      R"({"v":2,"t":"pong"})",
  };
  std::vector<std::string> out;
  // 10,000 frames over eight patterns are 1,250 of each. The pong stands in the list twice and so
  // makes up a quarter of the mix.
  for (int i = 0; i < 10000; ++i) out.push_back(frames[i % std::size(frames)]);
  return out;
}

}  // namespace

// The exit code depends on the decoded frames alone; the times are for reading.
int main() {
  // The wall view is built once and shared, as the engine does for a broadcast.
  QaWall wall;
  wall.set_switches(true, false, true);
  for (int i = 0; i < 12; ++i)
    (void)wall.ask("dev" + std::to_string(i), "Teilnehmer", "Frage Nummer " + std::to_string(i) + " zur heutigen Vorlesung?",
                   QaReach::all, std::nullopt, nullptr, 1700000000000);
  const RawJson qa = RawJson::of(wall.participant_view("dev0", std::nullopt));

  std::vector<ServerMsg> states;
  // The states are built before the clock starts, so the loop below times only to_json().
  for (int i = 0; i < 500; ++i) states.emplace_back(representative_state(i, qa));
  std::size_t bytes = 0;
  const int rounds = 20;
  auto t0 = Clock::now();
  // Summing the sizes uses every encoded text, so the compiler cannot drop the work, and gives the
  // mean size printed below.
  for (int r = 0; r < rounds; ++r)
    for (const auto& m : states) bytes += m.to_json().size();
  // t is the time of one round of 500 messages: 5 ms per round would print as 5 * 1000 / 500 = 10
  // us per message.
  double t = ms_since(t0) / rounds;
  std::printf("state for 500 participants: %.3f ms per round (%.2f us per message, %zu bytes each)\n", t,
              t * 1000 / 500, bytes / rounds / 500);

  const auto frames = typical_frames();
  std::size_t ok = 0;
  t0 = Clock::now();
  // has_value() adds 1 for each frame that decodes; the sum also decides the exit code.
  for (const auto& f : frames) ok += Envelope::from_ws_json(f).has_value();
  t = ms_since(t0);
  std::printf("10000 typical client frames: %.3f ms (%.2f us per frame, %zu decoded)\n", t, t * 1000 / 10000, ok);

  const auto key = crypto::random_key();
  for (std::size_t size : {std::size_t{1024}, std::size_t{5} * 1024 * 1024}) {
    const std::string plain(size, 'x');
    // Small payloads need many repetitions for a steady mean; 20 passes over 5 MiB already move
    // 100 MiB.
    const int n = size < 4096 ? 10000 : 20;
    std::string sealed;
    // Both loops run once untimed first, so that neither pays for the first touch of memory.
    sealed = crypto::seal_text(key, plain, "device-1");
    (void)raw_seal(key, plain);
    t0 = Clock::now();
    for (int i = 0; i < n; ++i) sealed = crypto::seal_text(key, plain, "device-1");
    const double seal = ms_since(t0) / n;
    std::size_t opened = 0;
    t0 = Clock::now();
    // Opens the text left by the last sealing pass, which needs the same key and the same
    // "device-1".
    for (int i = 0; i < n; ++i) opened += crypto::open_text(key, sealed, "device-1").has_value();
    const double open = ms_since(t0) / n;
    std::size_t raw_len = 0;
    t0 = Clock::now();
    // The lengths are summed so that the result is used; raw_len / n is then the length of one
    // encoded text.
    for (int i = 0; i < n; ++i) raw_len += raw_seal(key, plain).size();
    const double raw = ms_since(t0) / n;
    std::printf("seal %zu bytes: %.4f ms, open: %.4f ms (%zu of %d opened); raw AES-GCM + base64: %.4f ms, "
                "sealing %.2fx that (%zu)\n",
                size, seal, open, opened, n, raw, seal / raw, raw_len / n);
  }
  return ok == frames.size() ? 0 : 1;
}
