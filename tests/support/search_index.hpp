// The questions' full-text index as tests compare it: what a search finds, and every
// entry of the index.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "store/core/sqlite.hpp"
#include "store/questions/questions.hpp"

namespace hw::test {

// The titles a search for `words` lists, sorted.
inline Result<std::vector<std::string>> found_titles(store::Connection& c, const std::string& words) {
  store::questions::QuestionFilter f;
  f.query = words;
  HW_TRY(hits, store::questions::search_questions(c, f));
  std::vector<std::string> titles;
  for (const auto& q : hits) titles.push_back(q.title);
  std::sort(titles.begin(), titles.end());
  return titles;
}

// Every entry of the index (document, column, offset, term); with `rebuilt`, as a rebuild
// from the questions as they are makes it (undone again).
inline Result<std::vector<std::string>> index_entries(store::Connection& c, bool rebuilt) {
  HW_CHECK(c.exec("SAVEPOINT index_words;"
                  "CREATE VIRTUAL TABLE temp.index_words USING fts5vocab(main, questions_fts, instance)"));
  auto words = [&]() -> Result<std::vector<std::string>> {
    if (rebuilt) HW_CHECK(store::questions::reindex_search(c));
    HW_TRY(out, c.query_column<std::string>("SELECT doc || '|' || col || '|' || \"offset\" || '|' || term"
                                            " FROM temp.index_words ORDER BY doc, col, \"offset\""));
    return out;
  }();
  HW_CHECK(c.exec("ROLLBACK TO index_words; RELEASE index_words"));
  return words;
}

}  // namespace hw::test
