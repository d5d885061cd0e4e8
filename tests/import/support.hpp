// What the import tests share: the German interface for every test unless it switches,
// and one-line views of a row's options.
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "i18n.hpp"
#include "import/import.hpp"

namespace hw::import::test {

class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_language("de"); }
  void TearDown() override { i18n::set_language("de"); }
};

inline nlohmann::json options_of(const ImportPreviewRow& r) { return nlohmann::json::parse(r.options_json); }

// The row in one line, for failure messages.
inline std::string show(const ImportPreviewRow& r) {
  return r.qtype + " | " + r.title + " | " + r.body_md + " | " + r.options_json + " | " + r.solution_md + " | " +
         (r.error ? *r.error : std::string("valid"));
}

}  // namespace hw::import::test
