#include "i18n.hpp"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>

namespace hw::i18n {
namespace {

std::shared_mutex g_mutex;
std::string g_language = "de";
bool g_german = true;

bool names_german(std::string_view code) {
  return code == "de" || code.starts_with("de-") || code.starts_with("de_");
}

}  // namespace

std::string language() {
  std::shared_lock lock(g_mutex);
  return g_language;
}

void set_language(std::string_view code) {
  std::unique_lock lock(g_mutex);
  g_language = code.empty() ? std::string("de") : std::string(code);
  g_german = g_language == "de" || names_german(g_language);
}

std::string system_language() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANGUAGE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v == nullptr || *v == '\0') continue;
    std::string_view s(v);
    if (s == "C" || s == "POSIX" || s.starts_with("C.")) continue;
    return s.starts_with("en") ? "en" : "de";
  }
  return "de";
}

std::string_view tr(std::string_view de, std::string_view en) {
  std::shared_lock lock(g_mutex);
  return g_german ? de : en;
}

bool is_german() {
  std::shared_lock lock(g_mutex);
  return g_german;
}

}  // namespace hw::i18n
