// What a large exchange file's import makes the other commands wait: the largest files
// the record limits let in (200,000 short questions in 200 topics, within the document's
// size limit; 20,000 sibling topics),
// each imported from a .hwx into a store file as the file import does it (outline, then
// the import), once on the store's connection under the lock for the whole import (the
// old way) and once applied on a stage file and copied into the store in pieces.
// Meanwhile another thread asks `course_list` and the pool's topic tree in turn,
// 2 ms apart; their waits are printed (p50, p99, largest) beside the import's whole time,
// and the longest wait of either is the longest hold of the lock by the import. The
// figures before the last paragraph are of the copy in one transaction, as it was.
//
// One run on a shared machine (15 processors, load about 30, files on ext4): 200,000
// questions 11,553 ms on the store's connection, every other command waiting up to
// 11,024 ms; staged 13,599 ms, course_list's p99 0.1 ms. 20,000 sibling topics 453 ms,
// waits up to 427 ms on the store's connection.
// The copy's lock, three runs each way in turn (load 15 to 23), the copy as before and
// with its pages in a larger cache and its log's checkpoint outside the lock: 200,000
// questions waited up to 5,027 / 6,967 / 4,733 ms before, 3,763 / 4,362 / 3,728 ms now
// (import 13.4 to 15.5 s); 20,000 sibling topics 230 / 169 / 149 ms before, 104 / 161 /
// 98 ms now. What remains is SQLite's own work under the lock, measured in thread CPU
// time as well as on the clock: the rows into the table and its five indexes 2.9 to 3.8 s,
// the search index 1.1 to 1.3 s, the commit 0.4 to 0.6 s; the checkpoint afterwards, on
// its own connection, 0.7 to 1.5 s that nobody waits for.
// The copy in pieces of their own transactions (about 60 ms each, the lock handed to
// waiting commands between them, the rows under a pending mark until the publish, the
// readers leaving them out), three runs in turn: 200,000 questions waited up to 107 / 155
// / 99 ms (on the store's connection 10,004 / 8,173 / 7,204 ms), the import 17.6 / 16.0 /
// 15.5 s (10.4 / 8.5 / 7.5 s); 20,000 sibling topics 84 / 54 / 63 ms (253 / 326 / 500 ms).
// The tree's own reading of 200,000 questions is some 60 ms of each of its waits.
// With the guards that keep the pending rows from every other write, three runs in turn
// (processors 12-14, load 6.5 to 12.9): 200,000 questions waited up to 91 / 84 / 89 ms
// (on the store's connection 8,428 / 7,539 / 6,795 ms), the import 16.2 / 15.2 / 12.8 s
// (9.1 / 7.9 / 7.1 s); 20,000 sibling topics 58 / 76 / 66 ms (295 / 242 / 287 ms).
//
//   [TMPDIR=folder] bench_import_hold [questions] [topics]
#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "hwx/hwx.hpp"
#include "raw_sqlite.hpp"
#include "store/courses/courses.hpp"
#include "store/questions/questions.hpp"
#include "store/transfer/transfer.hpp"

using namespace hw;
namespace fs = std::filesystem;

namespace {

store::transfer::Bundle questions_file(int questions) {
  store::transfer::Bundle b{.format = "hallwerk-export", .version = 2};
  const int topics = std::max(1, questions / 1000);
  for (int t = 0; t < topics; ++t) {
    store::transfer::TopicX topic{.name = "Kapitel " + std::to_string(t)};
    for (int q = t; q < questions; q += topics) {
      const std::string n = std::to_string(q);
      store::transfer::QuestionX x;
      x.qtype = "open";
      x.title = "Frage " + n;
      x.body_md = "Was gilt für **" + n + "**?";
      x.options_json = nlohmann::json::object();
      x.tags = "import";
      x.i18n = nlohmann::json::parse(R"({"en":{"title":"Question )" + n + R"("}})");
      topic.questions.push_back(std::move(x));
    }
    b.topics.push_back(std::move(topic));
  }
  return b;
}

store::transfer::Bundle siblings_file(int topics) {
  store::transfer::Bundle b{.format = "hallwerk-export", .version = 2};
  for (int i = 0; i < topics; ++i) b.topics.push_back({.name = "Thema " + std::to_string(i)});
  return b;
}

struct Waits {
  std::vector<double> ms;
  double at(double q) const {
    if (ms.empty()) return 0;
    std::vector<double> s = ms;
    std::sort(s.begin(), s.end());
    return s[std::min(s.size() - 1, static_cast<std::size_t>(q * static_cast<double>(s.size())))];
  }
};

struct Figures {
  double import_ms = 0;
  Waits courses, tree;
};

Figures measure(const fs::path& dir, const std::string& name, const store::transfer::Bundle& b, bool staged) {
  const fs::path file = dir / (name + ".hwx");
  if (!fs::exists(file)) {
    auto written = hwx::write_file(file, b, dir);
    if (!written) bench::die("write", written.error().message());
  }
  const fs::path db = dir / (name + (staged ? "-staged" : "-locked") + ".db");
  fs::remove(db);
  auto s = bench::open_store(db);
  if (auto c = store::course_create(*s, "Vorlesung", "WS", "", std::nullopt, std::nullopt); !c) bench::die("course", c.error().message());

  Figures f;
  std::atomic<bool> done{false};
  std::thread probe([&] {
    bool tree = false;
    while (!done.load()) {
      const auto t0 = bench::Clock::now();
      if (tree) {
        if (auto r = store::topics_tree(*s); !r) bench::die("topics_tree", r.error().message());
        f.tree.ms.push_back(bench::ms_since(t0));
      } else {
        if (auto r = store::course_list(*s); !r) bench::die("course_list", r.error().message());
        f.courses.ms.push_back(bench::ms_since(t0));
      }
      tree = !tree;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const auto t0 = bench::Clock::now();
  auto opened = hwx::open_file(file);
  if (!opened) bench::die("open", opened.error().message());
  if (auto read = opened->read_outline(); !read) bench::die("outline", read.error().message());
  const auto& outline = *opened->outline();
  Result<store::transfer::TransferImportResult> result;
  if (staged) {
    result = store::transfer_import_staged(
        *s, true, std::nullopt,
        [&](store::Connection& c, std::optional<std::int64_t> into, const store::transfer::FileSteps& steps) {
          return store::transfer::import_outline(c, opened->text(), outline, into, name + ".hwx", steps);
        });
  } else {
    result = store::transfer_import(*s, opened->text(), outline, std::nullopt, name + ".hwx");
  }
  f.import_ms = bench::ms_since(t0);
  done = true;
  probe.join();
  if (!result) bench::die("import", result.error().message());
  s.reset();
  fs::remove(db);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int questions = argc > 1 ? std::atoi(argv[1]) : bench::sized(200'000, 2'000);
  const int topics = argc > 2 ? std::atoi(argv[2]) : bench::sized(20'000, 200);
  const fs::path dir = bench::fresh_dir("hw-bench-import-hold");
  fmt::print("{:<22} {:>7} {:>10} {:>9} {:>11} {:>11} {:>11} {:>11} {:>11}\n", "file", "way", "import ms",
             "longest ms", "courses p50", "courses p99", "courses max", "tree p99", "tree max");
  const std::vector<std::pair<std::string, store::transfer::Bundle>> files = {
      {fmt::format("{} questions", questions), questions_file(questions)},
      {fmt::format("{} sibling topics", topics), siblings_file(topics)}};
  for (const auto& [label, bundle] : files) {
    const std::string name = label.substr(label.find(' ') + 1) == "questions" ? "fragen" : "themen";
    for (const bool staged : {false, true}) {
      const Figures f = measure(dir, name, bundle, staged);
      fmt::print("{:<22} {:>7} {:>10.0f} {:>9.0f} {:>11.1f} {:>11.1f} {:>11.1f} {:>11.1f} {:>11.1f}\n", label,
                 staged ? "staged" : "locked", f.import_ms,
                 std::max(f.courses.at(1.0), f.tree.at(1.0)), f.courses.at(0.5), f.courses.at(0.99),
                 f.courses.at(1.0), f.tree.at(0.99), f.tree.at(1.0));
    }
  }
  fs::remove_all(dir);
  return 0;
}
