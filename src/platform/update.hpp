// The update check: the feed latest.json names the newest published version; the
// check compares it with this program's version. Nothing is downloaded or installed.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace hw::platform::update {

// The built-in feed: latest.json at the root of the product web site.
inline constexpr std::string_view kFeedUrl = "https://hallwerk.example/latest.json";
// Whether the web site publishes that feed. Its name lies under the reserved top-level
// name `.example`, which resolves nowhere: a check of it can only fail.
inline constexpr bool kFeedPublished = false;

struct UpdateInfo {
  std::string version;                    // as published, suffix included
  std::string url;                        // the download page
  std::optional<std::string> notes;
  std::map<std::string, std::string> news;  // language code -> address
  bool operator==(const UpdateInfo&) const = default;
};

// Trimmed, cut at the first "-" or "+", split at "."; a piece that is no decimal
// number counts as 0.
std::vector<std::uint64_t> version_parts(std::string_view version);
// Whether `feed` is a later version than `own` (a missing position counts as 0).
bool is_newer(std::string_view feed, std::string_view own);

// Reads the feed document: none when it names no later version than `own`; the
// error "latest.json: unerwarteter Inhalt" (or its English form) when it is not as
// required.
Result<std::optional<UpdateInfo>> read_feed(std::string_view body, std::string_view own);

// $HW_UPDATE_URL when set (as it stands), else kFeedUrl.
std::string feed_url();
// Whether a check has a feed to ask: $HW_UPDATE_URL is set, or kFeedPublished. The pages
// check by themselves only then; asked by the user, the check runs and says what failed.
bool feed_configured();

// The whole check: one GET of the feed (8 s for everything, "Cache-Control:
// no-cache", "User-Agent: HallWerk/<own>"), then read_feed. A network or HTTP failure
// is its user-facing text. Blocking.
Result<std::optional<UpdateInfo>> check_update(std::string_view own);

}  // namespace hw::platform::update
