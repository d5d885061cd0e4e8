// Microseconds per call for reading and validating typical option records of each
// question type, beside the same-run reference: nlohmann's parse of the same text
// into a plain JSON value, the bare work our strict reader wraps with its checks.
#include "i18n.hpp"
#include "question/options.hpp"
#include "smoke.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace {

struct Sample {
  const char* qtype;
  std::string options;
  // A plain function pointer gives the differing record types one signature, so that all samples
  // fit in one list and the timing loop needs no knowledge of R.
  bool (*read)(std::string_view);
};

// Reduces the result to whether reading succeeded; the record itself is dropped within the timed
// call, so its construction and destruction both count.
template <class R>
bool read_as(std::string_view text) {
  return hw::options::read<R>(text).has_value();
}

// A path of 74 bytes: 6 for the folder, 64 for the name, 4 for the ending.
std::string img() { return "media/" + std::string(64, 'c') + ".png"; }

// The texts are put together once, before any clock starts. Several types share a record:
// mc_single, mc_multi and poll are all read as McOptions. The matching sample gives one region as
// an object and the other as an array of four numbers, so both spellings are exercised.
std::vector<Sample> samples() {
  // A std::string rather than a literal, because the pieces below are joined with +, which two
  // literals do not offer.
  const std::string four_choices =
      R"([{"id":"a","text_md":"Berlin"},{"id":"b","text_md":"Bonn"},{"id":"c","text_md":"Köln","explain":"Nein"},{"id":"d","text_md":"Hamburg"}])";
  // The order sample lists these five ids again in correct_order, so a change to the ids here has
  // to be made there too.
  const std::string items =
      R"([{"id":"a","text_md":"eins"},{"id":"b","text_md":"zwei"},{"id":"c","text_md":"drei"},{"id":"d","text_md":"vier"},{"id":"e","text_md":"fünf"}])";
  return {
      {"mc_single", R"({"choices":)" + four_choices + R"(,"correct":["a"],"shuffle":true,"confidence":true})", read_as<hw::options::McOptions>},
      {"mc_multi", R"({"choices":)" + four_choices + R"(,"correct":["a","b"],"all_or_nothing":true})", read_as<hw::options::McOptions>},
      {"poll", R"({"choices":[{"id":"a","text_md":"Ja"},{"id":"b","text_md":"Nein"},{"id":"c","text_md":"Anders","free_text":true}],"live_result":true,"segment":true})", read_as<hw::options::McOptions>},
      {"open", R"({"max_len":800,"upload":true,"upload_types":["pdf","png"],"upload_max_mb":10,"upload_max_files":3,"accept":["Photosynthese","photosynthesis"]})", read_as<hw::options::OpenOptions>},
      {"numeric", R"({"answer":9.81,"tolerance":0.05,"unit":"m/s²","confidence":true})", read_as<hw::options::NumericOptions>},
      {"estimate", R"({"unit":"km","reference":384400})", read_as<hw::options::EstimateOptions>},
      {"order", R"({"items":)" + items + R"(,"correct_order":["a","b","c","d","e"]})", read_as<hw::options::OrderOptions>},
      {"ranking", R"({"items":)" + items + R"(,"live_result":true})", read_as<hw::options::RankingOptions>},
      {"budget", R"({"items":)" + items + R"(,"total":100})", read_as<hw::options::BudgetOptions>},
      {"grid", R"({"items":[{"id":"a","text_md":"Kaffee"},{"id":"b","text_md":"Tee"}],"x_min":"billig","x_max":"teuer","y_min":"kalt","y_max":"heiß","quadrants":["1","2","3","4"]})", read_as<hw::options::GridOptions>},
      {"scale", R"({"statements":[{"id":"s1","text_md":"Tempo"},{"id":"s2","text_md":"Inhalt"}],"min":1,"max":5,"label_min":"schlecht","label_max":"gut"})", read_as<hw::options::ScaleOptions>},
      {"ideas", R"({"max_ideas":3,"max_len":140})", read_as<hw::options::IdeasOptions>},
      {"wordcloud", R"({"max_words":3,"max_len":30,"max_terms":50,"live_result":true})", read_as<hw::options::WordcloudOptions>},
      {"formula", R"({"answers":["2x+1","1+2*x"],"variables":["x"],"confidence":true})", read_as<hw::options::FormulaOptions>},
      {"cloze", R"({"confidence":true})", read_as<hw::options::ClozeOptions>},
      {"info", R"({"url":"https://example.org","url_label":"Mehr dazu","ack":"yesno","ack_yes":"Ja","ack_no":"Nein"})", read_as<hw::options::InfoOptions>},
      {"matching", R"({"categories":[{"id":"k1","text_md":"Säugetier","region":{"x":0.1,"y":0.1,"w":0.3,"h":0.3}},{"id":"k2","text_md":"Vogel","region":[0.5,0.5,0.4,0.4]}],"items":[{"id":"i1","text_md":"Hund","category":"k1"},{"id":"i2","text_md":"Amsel","category":"k2"}],"image":")" + img() + R"(","alt":"Tiere"})", read_as<hw::options::MatchingOptions>},
      {"hotspot", R"({"image":")" + img() + R"(","alt":"Karte","regions":[{"x":0.1,"y":0.2,"w":0.1,"h":0.1},{"x":0.5,"y":0.5,"w":0.2,"h":0.2}],"confidence":true})", read_as<hw::options::HotspotOptions>},
  };
}

}  // namespace

int main() {
  using clock = std::chrono::steady_clock;
  const int kRounds = hw::bench::sized(20000, 500);
  // Counts rejected samples as well as single failed calls inside the timed loops; either makes
  // the exit code 1.
  int failures = 0;
  fmt::print("{:<12} {:>10} {:>12} {:>10} {:>8} {:>8}\n", "qtype", "µs/read", "µs/validate", "µs/parse", "read/p",
             "valid/p");
  // The list is a temporary, but the range-for keeps it alive until the loop ends, so the
  // references into it hold.
  for (const auto& s : samples()) {
    // Checked once before timing: a rejected sample would otherwise be measured on its error path,
    // which says nothing about typical records. It is reported and skipped, and the other types
    // still run.
    if (auto r = hw::options::validate(s.qtype, s.options); !r) {
      fmt::print("{}: {}\n", s.qtype, r.error().message());
      ++failures;
      continue;
    }
    auto start = clock::now();
    // Testing each result also gives the call a visible use, so the loop does not merely discard
    // its work. The same holds for the two loops below.
    for (int i = 0; i < kRounds; ++i)
      if (!s.read(s.options)) ++failures;
    const std::chrono::duration<double, std::micro> read = clock::now() - start;
    start = clock::now();
    for (int i = 0; i < kRounds; ++i)
      if (!hw::options::validate(s.qtype, s.options)) ++failures;
    const std::chrono::duration<double, std::micro> validate = clock::now() - start;
    // No callback and no exceptions: on bad text the parser returns a discarded value, which the
    // loop tests like the other two results.
    start = clock::now();
    for (int i = 0; i < kRounds; ++i)
      if (nlohmann::json::parse(s.options, nullptr, false).is_discarded()) ++failures;
    const std::chrono::duration<double, std::micro> parse = clock::now() - start;
    // The ratios divide total times, which works because all three loops run the same number of
    // rounds. With 20,000 rounds, 40,000 µs of reading is 2.00 µs per call, and beside 20,000 µs
    // of parsing it prints as 2.00x.
    fmt::print("{:<12} {:>10.2f} {:>12.2f} {:>10.2f} {:>7.2f}x {:>7.2f}x\n", s.qtype, read.count() / kRounds,
               validate.count() / kRounds, parse.count() / kRounds, read.count() / parse.count(),
               validate.count() / parse.count());
  }
  return failures == 0 ? 0 : 1;
}
