// The recording's writer: the rows the hook copied, written as the entry's text beside
// the deletion (see Mitschnitt::Impl).
#include "store/papierkorb/detail.hpp"

#include <atomic>
#include <cmath>
#include <span>
#include <system_error>

#include "json/json.hpp"
#include "text/text.hpp"
#include "util/decimal.hpp"
#include "util/hex.hpp"
#include "util/processors.hpp"

namespace hw::store::papierkorb {
// The cell captured at `at` of `raw` (its tag read already) as JSON text; `at` moves past it.
void put_cell(std::string& out, char tag, std::string_view raw, std::size_t& at) {
  switch (tag) {
    case 'i': util::append_decimal(out, take_raw<std::int64_t>(raw, at)); break;
    case 'r': {
      const double d = take_raw<double>(raw, at);
      // JSON has no infinity or NaN, so such a value becomes null.
      out += std::isfinite(d) ? json::format_float(d) : "null";
      break;
    }
    case 't':
    case 'b': {
      const auto n = static_cast<std::size_t>(take_raw<std::uint64_t>(raw, at));
      const std::string_view bytes = raw.substr(at, n);
      at += n;
      if (tag == 'b') {
        out += "{\"blob\":\"";
        util::hex_encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), n), out);
        out += "\"}";
      } else if (text::valid_utf8(bytes)) {
        // Text must be valid UTF-8 to stand in JSON, so broken bytes go through make_valid first;
        // blobs avoid the question by being hex.
        put_string(out, bytes);
      } else {
        put_string(out, text::make_valid(bytes));
      }
      break;
    }
    default: out += "null";
  }
}

void Mitschnitt::Impl::write_rows(std::string_view chunk) {
  for (std::size_t at = 0; at < chunk.size();) {
    // Each row starts with two raw pointers, so both objects must stay alive and in place until
    // its chunk has been written.
    auto* t = take_raw<TabelleAuf*>(chunk, at);
    auto* a = take_raw<Alt*>(chunk, at);
    std::string& out = t->piece_for_row();
    a->piece = static_cast<std::uint32_t>(t->pieces.size() - 1);
    a->start = static_cast<std::uint32_t>(out.size());  // a piece stays far below 4 GB: one row is at most 1 GB
    out += '[';
    util::append_decimal(out, a->rowid);
    out += ",[";
    // Offsets count bytes within the piece. In a fresh piece, rowid 7 with cells 1 and null gives
    // "[7,[1,null]],": start 0, begin 4, end 10.
    a->begin = static_cast<std::uint32_t>(out.size());
    a->gaps_begin = static_cast<std::uint32_t>(t->gaps.size());
    for (std::uint32_t c = 0; c < a->count; ++c) {
      if (c) out += ',';
      const char tag = chunk[at++];
      // A gap writes nothing between its commas; its column and offset are noted, and gaps_begin
      // to gaps_end marks this row's share of the list.
      if (tag == 'g') t->gaps.push_back(Luecke{c, static_cast<std::uint32_t>(out.size())});
      else put_cell(out, tag, chunk, at);
    }
    a->end = static_cast<std::uint32_t>(out.size());
    out += "]],";
    a->gaps_end = static_cast<std::uint32_t>(t->gaps.size());
  }
}

namespace {
std::atomic<bool> hold_writer{false};
}  // namespace

void hold_writer_until_close(bool on) { hold_writer = on; }

void Mitschnitt::Impl::write_queued() {
  if (hold_writer) {
    std::unique_lock lock(queue_mutex);
    queue_ready.wait(lock, [&] { return queue_closed; });
  }
  for (;;) {
    std::vector<std::string> chunks;
    {
      std::unique_lock lock(queue_mutex);
      queue_ready.wait(lock, [&] { return !queue.empty() || queue_closed; });
      // An empty queue here means it was closed, so chunks queued before closing are still written
      // before the thread ends.
      if (queue.empty()) return;
      // Taking the whole queue at once keeps its order and leaves the mutex free while the rows
      // are written.
      chunks.swap(queue);
    }
    for (const auto& c : chunks) {
      // After a failure the remaining chunks are skipped, but the loop runs on so that their
      // buffers still return to `spare`.
      if (writer_broken) continue;
      try {
        write_rows(c);
      } catch (...) {
        writer_broken = true;
      }
    }
    std::lock_guard lock(queue_mutex);
    try {
      for (auto& c : chunks) spare.push_back(std::move(c));
    } catch (...) {  // the hook takes fresh ones then
    }
  }
}

void Mitschnitt::Impl::hand_over() {
  if (!writer.joinable() && !no_writer) {
    no_writer = util::usable_processors() < 2;
    if (!no_writer) {
      try {
        writer = std::thread([this] { write_queued(); });
      } catch (const std::system_error&) {
        no_writer = true;
      }
    }
  }
  if (no_writer) {
    write_rows(raw.written());
    raw.used = 0;
    return;
  }
  // write_rows reads up to the string's size, so the unused tail is cut off before the chunk is
  // queued.
  raw.bytes.resize(raw.used);
  std::string next;
  {
    std::lock_guard lock(queue_mutex);
    queue.push_back(std::move(raw.bytes));
    if (!spare.empty()) {
      next = std::move(spare.back());
      spare.pop_back();
    }
  }
  queue_ready.notify_one();
  raw.bytes = std::move(next);
  raw.used = 0;
  raw.grow(kChunk + (kChunk >> 2));
}

void Mitschnitt::Impl::drain() {
  if (writer.joinable()) {
    {
      std::lock_guard lock(queue_mutex);
      queue_closed = true;
    }
    queue_ready.notify_one();
    // The join comes before the last rows are written here, so they follow the queued ones and two
    // threads never write at once. It also makes writer_broken readable without a lock.
    writer.join();
    if (writer_broken) broken = true;
  }
  try {
    write_rows(raw.written());
  } catch (...) {
    broken = true;
  }
  raw.used = 0;
}

Mitschnitt::Impl::~Impl() { drain(); }

}  // namespace hw::store::papierkorb
