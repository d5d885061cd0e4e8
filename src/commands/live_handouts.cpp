// Hand-outs: files stored for handing out (picked by path, or dropped onto the page as
// base64) and the hand-out itself, sent to everybody, to groups or to persons.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/live.hpp"
#include "commands/table.hpp"
#include "live/session_store.hpp"
#include "session/relay/marks.hpp"
#include "store/core/store.hpp"
#include "text/text.hpp"
#include "upload/upload.hpp"
#include "util/base64.hpp"

namespace hw::commands {

using namespace live_cmd;

namespace {

using S = std::string;

// Most files in one hand-out. The refusal text in session_send_files spells the number out in both
// languages, so it has to change along with this.
constexpr std::size_t kMaxFiles = 10;
// A longer message is cut to this many characters, not refused.
constexpr std::size_t kMaxTextChars = 500;
// The relay_file_mode() value at which a hand-out with files is refused; text alone still goes
// out.
constexpr std::uint8_t kRelayWithoutFiles = 1;

// The whole file, or "<path>: <the system's reason>".
Result<std::string> read_whole(const std::string& path) {
  // Takes the error number as an argument, because later calls may overwrite errno.
  auto refusal = [&](int e) { return fail(AppError::invalid(path + ": " + std::strerror(e))); };
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return refusal(errno);
  std::string bytes;
  // Read in pieces of 65536 bytes: a file of 100000 bytes gives 65536, then 34464, then 0, which
  // ends the loop. An empty file gives an empty string, not an error.
  char buf[1 << 16];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  // fread returns 0 at the end of the file and on an error alike, so ferror has to decide. The
  // number is kept before fclose can change errno, and EIO stands in for a 0, which would
  // otherwise read as success.
  const int e = std::ferror(f) ? (errno ? errno : EIO) : 0;
  std::fclose(f);
  if (e) return refusal(e);
  return bytes;
}

// A stored file as upload::save_file describes it.
struct UploadFileShape {
  // session_send_files reads these same four keys from its `files`, so names and types have to
  // match there.
  static json::Type describe(json::Schema& s) {
    using json::key;
    return json::shape_record(s, "UploadFile",
                              {key<std::string>("mime"), key<std::string>("name"), key<std::string>("ref"),
                               key<std::uint64_t>("size")});
  }
};

Result<json::Shaped<UploadFileShape>> save(App& app, store::Store& store, std::string_view bytes,
                                            std::string_view name) {
  // If there is no media directory the call ends here with that error, before anything is stored.
  HW_TRY(media, media_dir(app));
  return shaped<UploadFileShape>(live::handout_save_file(store, media, bytes, name));
}

}  // namespace

void add_live_handout_commands(Table& t) {
  t.add(async("session_send_files", {"mgr", "files", "text", "groups", "clients"},
              [](SessionManager& mgr, std::vector<nlohmann::json> files, std::optional<S> text, std::vector<S> groups,
                 std::vector<S> clients) -> Task<Result<std::uint64_t>> {
                auto engine = mgr.engine();
                if (!engine) co_return fail(engine.error());
                if (!files.empty() && session::relay::relay_file_mode() == kRelayWithoutFiles)
                  co_return fail(invalid_tr("Über dieses Relay lassen sich noch keine Dateien senden",
                                            "Files cannot be sent through this relay yet"));
                // Trimmed before it is cut, so outer blanks do not use up the limit: three blanks
                // and 500 letters keep all 500 letters. A missing text counts as empty.
                const S body = text::truncate_chars(text::trim(text.value_or("")), kMaxTextChars);
                // An empty text is fine as long as there are files.
                if (files.empty() && body.empty()) co_return fail(invalid_tr("Nachricht ist leer", "Message is empty"));
                const auto no_valid_files = [] {
                  return invalid_tr("Keine gültigen Dateien (höchstens 10)", "No valid files (10 at most)");
                };
                if (files.size() > kMaxFiles) co_return fail(no_valid_files());
                std::vector<session::FileItem> items;
                for (const auto& f : files) {
                  // One bad entry refuses the whole hand-out. The check has to come before the
                  // lines below, which rely on the four keys being there with the right types.
                  if (!upload::is_valid_file_ref(f)) co_return fail(no_valid_files());
                  items.push_back({"datei/" + f["ref"].get<S>(), f["name"].get<S>(), f["mime"].get<S>(),
                                   f["size"].get<std::uint64_t>()});
                }
                // Persons win over groups, and two empty lists mean everybody. With one client and
                // two groups given, only the client is addressed.
                session::HandoutAn an = !clients.empty() ? session::HandoutAn::personen(std::move(clients))
                                        : !groups.empty() ? session::HandoutAn::gruppen(std::move(groups))
                                                          : session::HandoutAn::alle();
                auto r = co_await live::ask_engine_with<std::uint64_t>(std::move(*engine), [&](auto reply) {
                  return EngineMsg::SendFiles{std::move(an), body, std::move(items), std::move(reply)};
                });
                co_return r;
              }));
  t.add(async("handout_add_path", {"app", "store", "path"},
              [](App& app, store::Store& store, S path) -> Task<Result<json::Shaped<UploadFileShape>>> {
                auto bytes = read_whole(path);
                if (!bytes) co_return fail(bytes.error());
                co_return save(app, store, *bytes, path);
              }));
  t.add(async("handout_add_bytes", {"app", "store", "name", "dataBase64"},
              [](App& app, store::Store& store, S name, S data) -> Task<Result<json::Shaped<UploadFileShape>>> {
                auto bytes = util::base64_decode_described(data);
                // The name in front tells the user which file could not be decoded.
                if (!bytes) co_return fail(AppError::invalid(name + ": " + bytes.error().message()));
                // A view into `bytes`, not a copy, so `bytes` has to live until save returns.
                const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
                co_return save(app, store, view, name);
              }));
}

}  // namespace hw::commands
