// The XML reader on 32 MB (the largest text the quiz import reads) of the worst shapes we
// could build, beside a plain document of the same size read in the same run: every shape
// should read at a rate of the same order, none falling with its size (each shape is also
// read at 8 MB, to see that the rate holds).
//
//   bench_xml_reader [megabytes]
#include <fmt/core.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "smoke.hpp"
#include "util/xml.hpp"

namespace xml = hw::util::xml;
using Clock = std::chrono::steady_clock;

namespace {

// Repeats `unit` between `head` and `tail` until the whole is about `bytes` long.
std::string fill(const std::string& head, const std::string& unit, const std::string& tail, std::size_t bytes) {
  std::string s = head;
  s.reserve(bytes + unit.size() + tail.size());
  while (s.size() + unit.size() + tail.size() <= bytes) s += unit;
  return s + tail;
}

std::string numbered(const std::string& head, const std::function<std::string(std::size_t)>& unit,
                     const std::string& tail, std::size_t bytes) {
  std::string s = head;
  s.reserve(bytes + 64);
  for (std::size_t i = 0; s.size() + tail.size() + 32 <= bytes; ++i) s += unit(i);
  return s + tail;
}

struct Shape {
  const char* name;
  std::function<std::string(std::size_t)> build;
};

// Reads the whole document; MB/s, or a negative figure when it was refused.
double rate(const std::string& doc, std::size_t& events) {
  const auto t0 = Clock::now();
  xml::Reader r{std::string_view(doc)};
  events = 0;
  for (;;) {
    auto ev = r.next();
    if (!ev) {
      fmt::print(stderr, "  refused: {}\n", ev.error().message());
      return -1;
    }
    if (*ev == xml::Event::done) break;
    ++events;
  }
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  return static_cast<double>(doc.size()) / (1 << 20) / s;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : hw::bench::sized<std::size_t>(32, 2);
  const std::size_t small_mb = hw::bench::sized<std::size_t>(8, 1);
  const std::vector<Shape> shapes = {
      {"plain quiz (reference)",
       [](std::size_t n) {
         return fill("<quiz>", "<question type=\"multichoice\"><name><text>Frage</text></name><questiontext format=\"html\">"
                     "<text>Wie viel ist zwei und zwei?</text></questiontext><answer fraction=\"100\"><text>vier</text>"
                     "</answer><answer fraction=\"0\"><text>drei</text></answer></question>\n",
                     "</quiz>", n);
       }},
      {"elements of 4,096 attributes each (the most one takes)",
       [](std::size_t n) {
         return numbered("<r>", [](std::size_t i) {
           return (i % 4096 == 0 ? std::string(i == 0 ? "" : "/>") + "<e" : std::string()) + " k" + std::to_string(i % 4096) + "=''";
         }, "/></r>", n);
       }},
      {"elements of 4,096 long names alike up to the end",
       [](std::size_t n) {
         const std::string stem(200, 'n');
         return numbered("<r>", [&](std::size_t i) {
           return (i % 4096 == 0 ? std::string(i == 0 ? "" : "/>") + "<e" : std::string()) + " " + stem +
                  std::to_string(i % 4096) + "=''";
         }, "/></r>", n);
       }},
      {"character references in one text", [](std::size_t n) { return fill("<a>", "&#x20AC;&amp;", "</a>", n); }},
      {"entities in one attribute value", [](std::size_t n) { return fill("<a v='", "&lt;&gt;", "'/>", n); }},
      {"empty elements", [](std::size_t n) { return fill("<r>", "<e/>", "</r>", n); }},
      {"nested to the end", [](std::size_t n) {
         std::string open = fill("", "<e>", "", n / 2);
         std::string close;
         close.reserve(open.size() * 4 / 3);
         for (std::size_t i = 0; i < open.size() / 3; ++i) close += "</e>";
         return open + close;
       }},
      {"one comment", [](std::size_t n) { return fill("<a><!--", "- -", "--></a>", n); }},
  };
  fmt::print("{:<54} {:>10} {:>10} {:>12}\n", "shape", fmt::format("{} MB MB/s", small_mb), fmt::format("{} MB MB/s", mb),
             "vs plain");
  double plain = 0;
  for (const auto& s : shapes) {
    std::size_t events = 0;
    const double small = rate(s.build(small_mb << 20), events);
    const double full = rate(s.build(mb << 20), events);
    if (plain == 0) plain = full;
    fmt::print("{:<54} {:>10.1f} {:>10.1f} {:>11.2f}x\n", s.name, small, full, full / plain);
  }
  return 0;
}
