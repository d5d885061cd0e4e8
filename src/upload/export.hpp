// Exporting a session's uploaded files into a new folder of the lecturer's choice:
// one subfolder per question, one for the question wall, readable and safe names.
//
// Two steps, so that no file is copied under the store's lock: plan_export reads
// everything the export needs (under the lock), write_export creates the folders and
// copies the files (without it). The media folder and the database stay unchanged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"

namespace hw::store {
class Connection;
}

namespace hw::upload {

// The result as the page reads it: the new folder ("" when there was nothing to
// export), the files copied and those the media folder lacks.
struct UploadsSaved {
  std::string ordner;
  std::uint64_t dateien = 0;
  std::uint64_t fehlend = 0;
};
nlohmann::ordered_json to_json(const UploadsSaved& s);

// One file to copy.
struct ExportEntry {
  std::string folder;  // subfolder name, already safe
  std::string file;    // file name, already safe
  std::string ref;
};
struct ExportPlan {
  std::string folder_name;  // of the export folder, already safe
  std::vector<ExportEntry> entries;
};

// The answer files of the session (of one of its questions when `session_question_id`
// is given; then no wall files) and its wall files, in export order, with the names
// they get; participant labels are numbers when `anonym`, question titles in `lang`.
// A session that is missing or has no start time: not_found. Other database errors
// are returned. Run inside the store's lock; touches no file.
Result<ExportPlan> plan_export(store::Connection& conn, std::int64_t session_id,
                               std::optional<std::int64_t> session_question_id, bool anonym,
                               std::optional<std::string_view> lang);

// Creates the export folder below `ziel` (a new one, never an existing one) and copies
// the planned files from `media_dir` into it. Nothing planned: nothing is created. A
// file that is not in the media folder counts in `fehlend`. A folder or copy that
// fails stops the export with an `io` error naming the export folder; the files copied
// whole stay, the one cut short goes. Without the store's lock.
Result<UploadsSaved> write_export(const std::filesystem::path& media_dir, const std::filesystem::path& ziel,
                                  const ExportPlan& plan);

// One file or folder name that every common file system accepts: at most `limit`
// characters, control characters and / \ : * ? " < > | as "_", white space and points
// trimmed from both ends, "_" for nothing, and a reserved device name (CON, PRN, AUX,
// NUL, COM0-9, LPT0-9 before the first point, any case) prefixed with "_".
std::string safe_component(std::string_view text, std::size_t limit);

// "<label> – <stem>.<ext>" for a cleaned participant's file name: the name's own
// extension (its case kept) when it names the reference's kind ("jpeg" for "jpg"),
// else the whole name as stem and the reference's extension.
std::string export_file_name(std::string_view label, std::string_view cleaned_name, std::string_view ref);

// `folder / name` when that does not exist, else the first free "stem (k).suffix",
// k = 2, 3, ... (the suffix from the last point that is not the first character).
std::filesystem::path unique_path(const std::filesystem::path& folder, std::string_view name);

}  // namespace hw::upload
