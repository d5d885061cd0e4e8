/*
 * Carries outgoing items from any number of producers to one relay socket. Senders push into the
 * two bounded queues of a shared State and ring its bell; send_to_peers, the one consumer, takes
 * items through Receiver::next, control before messages. A participant message is built by
 * inner_text, sealed with the key and written as a `msg` frame, while raw items skip both steps.
 * The sender counts tell when a lane has ended, and the receiver's end makes later sends fail. The
 * send context is passed in and returned, so the image cache outlasts a connection.
 */
#include "session/relay/writer.hpp"

#include <set>

#include <fmt/core.h>

#include "json/json.hpp"
#include "json/lenient.hpp"
#include "log.hpp"
#include "session/relay/frames.hpp"

namespace hw::session::relay {

// Shared by the senders and the receiver; m guards the queues, the counts and receiver_gone. A
// lane has ended when its sender count is 0 and its queue is empty.
struct OutLanes::State {
  State(const boost::asio::any_io_executor& ex, std::size_t c, std::size_t m) : bell(ex), control_cap(c), message_cap(m) {}
  std::mutex m;
  std::deque<RelayOut> control, messages;
  std::size_t control_senders = 0, message_senders = 0;
  bool receiver_gone = false;
  rt::Doorbell bell;
  std::size_t control_cap, message_cap;
};

OutLanes::Sender::Sender(std::shared_ptr<State> s, Lane lane) : s_(std::move(s)), lane_(lane) {
  std::lock_guard lock(s_->m);
  ++(lane_ == Lane::control ? s_->control_senders : s_->message_senders);
}
OutLanes::Sender::Sender(const Sender& o) : s_(o.s_), lane_(o.lane_) {
  if (!s_) return;
  std::lock_guard lock(s_->m);
  ++(lane_ == Lane::control ? s_->control_senders : s_->message_senders);
}
// Takes over the other sender's place in the count: its s_ is null afterwards, so its destructor
// counts nothing down.
OutLanes::Sender::Sender(Sender&& o) noexcept : s_(std::move(o.s_)), lane_(o.lane_) {}
// The by-value parameter is already counted. After the swap it holds the old state and gives up
// the old place when it is destroyed.
OutLanes::Sender& OutLanes::Sender::operator=(Sender o) noexcept {
  std::swap(s_, o.s_);
  std::swap(lane_, o.lane_);
  return *this;
}
OutLanes::Sender::~Sender() {
  if (!s_) return;
  {
    std::lock_guard lock(s_->m);
    --(lane_ == Lane::control ? s_->control_senders : s_->message_senders);
  }
  // Rings although no item was added: if this was the last sender, a waiting next() has to wake up
  // to report the lane's end.
  s_->bell.ring();
}

rt::TrySend OutLanes::Sender::try_send(RelayOut item) {
  if (!s_) return rt::TrySend::closed;
  {
    std::lock_guard lock(s_->m);
    if (s_->receiver_gone) return rt::TrySend::closed;
    auto& q = lane_ == Lane::control ? s_->control : s_->messages;
    if (q.size() >= (lane_ == Lane::control ? s_->control_cap : s_->message_cap)) return rt::TrySend::full;
    q.push_back(std::move(item));
  }
  s_->bell.ring();
  return rt::TrySend::sent;
}

OutLanes::Receiver::~Receiver() {
  if (!s_) return;
  std::lock_guard lock(s_->m);
  s_->receiver_gone = true;
  s_->control.clear();
  s_->messages.clear();
}

boost::asio::awaitable<OutLanes::Next> OutLanes::Receiver::next(bool read_control, bool read_messages) {
  // One bell serves both lanes, so a wake-up may concern a lane that is not being read; each round
  // looks at the queues afresh. The lock ends before the wait, or no sender could push.
  for (;;) {
    {
      std::lock_guard lock(s_->m);
      if (read_control) {
        if (!s_->control.empty()) {
          Next n{Next::Kind::control, std::move(s_->control.front())};
          s_->control.pop_front();
          co_return n;
        }
        // Checked after the queue, so items left by senders already gone are still delivered
        // first.
        if (s_->control_senders == 0) co_return Next{Next::Kind::control_ended, std::nullopt};
      }
      if (read_messages) {
        if (!s_->messages.empty()) {
          Next n{Next::Kind::message, std::move(s_->messages.front())};
          s_->messages.pop_front();
          co_return n;
        }
        if (s_->message_senders == 0) co_return Next{Next::Kind::messages_ended, std::nullopt};
      }
    }
    co_await s_->bell.wait();
  }
}

OutLanes::Made OutLanes::make(const boost::asio::any_io_executor& ex, std::size_t control_capacity,
                              std::size_t message_capacity) {
  auto s = std::make_shared<State>(ex, control_capacity, message_capacity);
  return Made{Sender(s, Lane::control), Sender(s, Lane::messages), Receiver(s)};
}

namespace {

nlohmann::json parse_own(const std::string& text) {
  // Our own serialisation: always one object.
  auto v = hw::json::parse_lenient_or(text, nullptr);
  // Callers set keys on the result, which nlohmann refuses for a string or an array.
  if (!v.is_object()) {
    log_line("Relay: Umschlag ist JSON");
    return nlohmann::json::object();
  }
  return v;
}

using hw::json::dump;

std::uint64_t cache_bytes(const upload::media::DataUrlCache& cache) {
  std::uint64_t n = 0;
  for (const auto& [name, url] : cache) n += url.size();
  return n;
}

}  // namespace

// Without a blob store level 2 falls back to level 1. With one, an image that yields no blob
// reference goes under "m", so a message can carry both "m" and "mf". If no image is found, the
// serialised text is passed on as it is.
std::string inner_text(const ServerMsg& msg, MediaLevel media, RelaySendContext& ctx) {
  const std::string text = msg.to_json();
  std::string result;
  if (media == 0) {
    result = upload::media::inline_refs(text, ctx.media_dir, ctx.data_urls);
  } else if (media == 1 || !ctx.blobs) {
    nlohmann::json m = upload::media::collect_data_urls(text, ctx.media_dir, ctx.data_urls);
    if (m.empty()) {
      result = text;
    } else {
      nlohmann::json v = parse_own(text);
      v["m"] = std::move(m);
      result = dump(v);
    }
  } else {
    nlohmann::json mf = nlohmann::json::object();
    std::string as_urls;  // "media/<name>" references for the data: URL collection
    for (const auto& name : upload::media::find_refs(text)) {
      if (auto ref = upload_media_for(*ctx.blobs, ctx.media_dir, name, true)) {
        mf["media/" + name] = std::move(*ref);
      } else {
        as_urls += "media/" + name + " ";
      }
    }
    nlohmann::json m = as_urls.empty() ? nlohmann::json::object()
                                       : upload::media::collect_data_urls(as_urls, ctx.media_dir, ctx.data_urls);
    if (m.empty() && mf.empty()) {
      result = text;
    } else {
      nlohmann::json v = parse_own(text);
      if (!mf.empty()) v["mf"] = std::move(mf);
      if (!m.empty()) v["m"] = std::move(m);
      result = dump(v);
    }
  }
  // Independent of the media level. The names come from the original text, not from the result,
  // and join the "mf" entries already there: "media/a.png" and "datei/b.pdf" can stand side by
  // side. A file without a reference is skipped.
  if (ctx.blobs && text.find("datei/") != std::string::npos) {
    nlohmann::json v = parse_own(result);
    for (const auto& name : find_datei_refs(text)) {
      auto ref = upload_media_for(*ctx.blobs, ctx.media_dir, name, false);
      if (!ref) continue;
      auto it = v.find("mf");
      if (it == v.end() || !it->is_object()) v["mf"] = nlohmann::json::object();
      v["mf"]["datei/" + name] = std::move(*ref);
    }
    result = dump(v);
  }
  return result;
}

boost::asio::awaitable<std::optional<std::string>> send_frame(RelaySocket& sink, std::string_view t,
                                                              const nlohmann::json& d) {
  std::string text = frame_text(t, d);
  co_return co_await sink.write_text(std::move(text));
}

namespace {

// One participant message: the image pushes waiting, then its own frame. False
// when a write failed.
boost::asio::awaitable<bool> write_msg(RelaySocket& sink, RelaySendContext& ctx, const crypto::Key& key,
                                       const RelayOut::Msg& out) {
  if (ctx.blobs) {
    for (auto& [name, url] : take_inline_list(*ctx.blobs)) {
      // Has no "to", so each image goes to the whole room even if the message behind it has one
      // addressee.
      nlohmann::json push = {{"v", 1}, {"t", "media"}, {"d", nlohmann::json::object()}, {"m", {{"media/" + name, url}}}};
      const nlohmann::json d = {{"payload", crypto::seal_text(key, dump(push), "")}};
      if (auto err = co_await send_frame(sink, "msg", d)) co_return false;
    }
  }
  if (ctx.data_url_bytes > kDataUrlCacheBytes) {
    ctx.data_urls.clear();
    ctx.data_url_bytes = 0;
  }
  // The byte total is worked out again only if the number of entries changed, which saves walking
  // the cache for every message.
  const std::size_t entries = ctx.data_urls.size();
  const std::string result = inner_text(out.msg, out.media, ctx);
  if (ctx.data_urls.size() != entries) ctx.data_url_bytes = cache_bytes(ctx.data_urls);
  std::string sealed = crypto::seal_text(key, result, "");
  // The limit applies to the sealed text. Beyond it the plain message is sealed anew, so image
  // data and blob references are both left out.
  if (sealed.size() > kMaxSealedChars) {
    log_line("Relay: Nachricht mit Bildern zu groß ({} MB) — geht ohne eingebettete Bilder",
               sealed.size() / 1'048'576);
    sealed = crypto::seal_text(key, out.msg.to_json(), "");
  }
  nlohmann::json d = {{"payload", std::move(sealed)}};
  if (out.to) d["to"] = *out.to;
  auto err = co_await send_frame(sink, "msg", d);
  co_return !err;
}

}  // namespace

boost::asio::awaitable<RelaySendContext> send_to_peers(std::shared_ptr<RelaySocket> sink, RelaySendContext ctx,
                                                       crypto::Key key, OutLanes::Receiver lanes,
                                                       WriterDone::Reply done) {
  bool control = true, messages = true;
  while (control || messages) {
    OutLanes::Next next = co_await lanes.next(control, messages);
    using K = OutLanes::Next::Kind;
    if (next.kind == K::control_ended) {
      control = false;
      continue;
    }
    if (next.kind == K::messages_ended) {
      messages = false;
      continue;
    }
    bool ok = true;
    if (auto* raw = std::get_if<RelayOut::Raw>(&next.item->item)) {
      // In the control lane the mark ends reading even while senders of it remain; messages go on
      // until their own lane ends. In the message lane a close writes a Close at once and the loop
      // continues.
      if (raw->kind == RelayOut::Raw::Kind::close) {
        // The closing mark of the control lane is not written.
        if (next.kind == K::control) control = false;
        else co_await sink->close();
      } else if (raw->kind == RelayOut::Raw::Kind::ping) {
        ok = co_await sink->write_ping();
      } else {
        std::string text = raw->text;
        ok = !(co_await sink->write_text(std::move(text)));
      }
    } else {
      ok = co_await write_msg(*sink, ctx, key, std::get<RelayOut::Msg>(next.item->item));
    }
    if (!ok) {
      // Reports the failure before returning; no Close is attempted on a socket whose write
      // failed.
      done.send(std::monostate{});
      co_return ctx;
    }
  }
  co_await sink->close();
  co_return ctx;  // `done` is dropped without a value
}

}  // namespace hw::session::relay
