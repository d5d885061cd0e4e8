// The interface language and the German/English text picker.
#pragma once

#include <string>
#include <string_view>

namespace hw::i18n {

// The language code of the interface: "de" by default.
std::string language();

// Sets the interface language from a code such as "de", "en" or "en-GB". Any code is
// kept as given; tr() shows German for "de" (and its regional forms), English otherwise.
void set_language(std::string_view code);

// The interface language the system asks for: from LC_ALL, LC_MESSAGES, LANGUAGE or
// LANG (first set wins). English when that names English, else German.
std::string system_language();

// Picks the German or the English text by the interface language. Thread-safe;
// the returned view is one of the two arguments.
std::string_view tr(std::string_view de, std::string_view en);

// True while the interface language is German.
bool is_german();

}  // namespace hw::i18n
