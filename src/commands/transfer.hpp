// The exchange-file commands' shared steps, for the table and for the baton hand-over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "store/transfer/bundle.hpp"

namespace hw::commands {

class Table;

// What an export command answers: the written document's counts (notes after their
// removal) and the media figures of the writing.
struct TransferExportResult {
  std::uint64_t topics = 0;
  std::uint64_t scenarios = 0;
  std::uint64_t questions = 0;
  std::uint64_t media = 0;
  std::vector<std::string> missing_media;
  std::uint64_t notes = 0;
};

// What the check of pasted text answers: the first reason it cannot be imported (reading
// or trial import) or none, the preview (none when the text is no document), and one
// check row per question.
struct TransferCheck {
  std::optional<std::string> error;
  std::optional<store::transfer::TransferPreview> preview;
  std::vector<store::transfer::TransferPreviewRow> questions;
};

// The final step of every export: notes removed unless `notes` is true, the file written
// with the media from `media_dir`, the counts taken. Errors of the writing are returned.
Result<TransferExportResult> write_package(const std::filesystem::path& media_dir, store::transfer::Bundle bundle,
                                           const std::filesystem::path& path, std::optional<bool> notes);

// Reads pasted text, checks its questions and tries the import in a scratch store in
// memory; the lecturer's database is never reached. Never fails.
TransferCheck check_json(std::string_view text);

// The last component of `path` (invalid UTF-8 replaced), or none.
std::optional<std::string> import_file_name(const std::filesystem::path& path);

void add_transfer_commands(Table& t);

}  // namespace hw::commands
