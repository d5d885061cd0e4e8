// The documents installed beside the program (manual, exchange-format guide, sample
// lecture script and its sample result, in the resource folder's "handbuch") and the
// built-in privacy-notice template.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace hw::shell {

struct PdfDoc {
  std::string_view german_file;
  std::string_view english_base;
};
inline constexpr PdfDoc kManual{"HallWerk-Handbuch.pdf", "HallWerk-Manual"};
inline constexpr PdfDoc kFormatGuide{"HallWerk-Austauschformat.pdf", "HallWerk-Exchange-Format"};
inline constexpr PdfDoc kSampleScript{"HallWerk-Beispielskript.pdf", "HallWerk-Sample-Lecture"};

// The resource folder, or the reason it is unknown.
using ResourceDir = Result<std::filesystem::path>;

// "handbuch/<German file>" for a language whose part before "-" is exactly "de"; else
// "handbuch/<base>-<part>.pdf" when that file is shipped; else the English file.
std::string localized_pdf_path(const ResourceDir& res, std::string_view lang, const PdfDoc& doc);

// The relative path inside the resource folder (not checked for existence); `invalid`
// "Mitgeliefertes PDF nicht gefunden: <cause>" without a resource folder.
Result<std::filesystem::path> resource_path(const ResourceDir& res, std::string_view relative);

// Opens a file with the desktop's handler; answers the system's text when that handler
// cannot be started.
using Opener = std::function<Result<void>(const std::filesystem::path&)>;

// Opens the document's PDF in the language; `invalid` "PDF lässt sich nicht öffnen: ..."
// when the opener cannot start.
Result<void> open_pdf(const ResourceDir& res, std::string_view lang, const PdfDoc& doc, const Opener& open);

// Copies the document's PDF to `target`, replacing it; `invalid` "PDF lässt sich nicht
// speichern: <reason>" when the copy fails (also for a missing source).
Result<void> save_pdf(const ResourceDir& res, std::string_view lang, const PdfDoc& doc, const std::string& target);

// The sample result file unchanged, or with `ohne_playlist` its member "playlists"
// removed and the value written indented by two spaces.
Result<std::string> ki_example_result_text(const ResourceDir& res, std::optional<bool> ohne_playlist);

// The privacy-notice template in the interface language (Markdown, CRLF line ends).
std::string dsgvo_info_text();

}  // namespace hw::shell
