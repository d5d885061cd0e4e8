// The exchange-file commands: exports of topics, questions, playlists and courses into
// files, the note count, and the preview, check and import of files and pasted text.
#include "commands/transfer.hpp"

#include "commands/async.hpp"
#include "commands/einlesen.hpp"
#include "commands/table.hpp"
#include "hwx/hwx.hpp"
#include "session/protocol_types.hpp"
#include "store/core/store.hpp"
#include "store/transfer/transfer.hpp"
#include "text/text.hpp"

namespace hw::json {

HW_JSON_RECORD(store::transfer::TransferPreview, "TransferPreview", put("source_path", &T::source_path),
               put("exported_at", &T::exported_at), put("app_version", &T::app_version), put("topics", &T::topics),
               put("scenarios", &T::scenarios), put("questions", &T::questions), put("media", &T::media),
               put("media_missing", &T::media_missing), put("courses", &T::courses),
               put("participants", &T::participants), put("playlists", &T::playlists),
               put("topic_names", &T::topic_names), put("playlist_names", &T::playlist_names), put("items", &T::items),
               put("notes", &T::notes));

HW_JSON_RECORD(store::transfer::TransferPreviewRow, "TransferPreviewRow", put("topic", &T::topic),
               put("title", &T::title), put_as<session::QuestionTypeName>("qtype", &T::qtype), put("time_budget_s", &T::time_budget_s),
               put("error", &T::error));

HW_JSON_RECORD(store::transfer::TransferImportResult, "TransferImportResult", put("topics", &T::topics),
               put("scenarios", &T::scenarios), put("questions", &T::questions), put("courses", &T::courses),
               put("participants", &T::participants), put("playlists", &T::playlists), put("items", &T::items),
               put("first_topic_id", &T::first_topic_id), put("first_playlist_id", &T::first_playlist_id),
               put("media_missing", &T::media_missing));

HW_JSON_RECORD(commands::TransferExportResult, "TransferExportResult", put("topics", &T::topics),
               put("scenarios", &T::scenarios), put("questions", &T::questions), put("media", &T::media),
               put("missing_media", &T::missing_media), put("notes", &T::notes));

HW_JSON_RECORD(commands::TransferCheck, "TransferCheck", put("error", &T::error), put("preview", &T::preview),
               put("questions", &T::questions));

}  // namespace hw::json

namespace hw::commands {

namespace fs = std::filesystem;
using store::transfer::Bundle;

Result<TransferExportResult> write_package(const fs::path& media_dir, Bundle bundle, const fs::path& path,
                                           std::optional<bool> notes) {
  if (!notes.value_or(false)) store::transfer::clear_notes(bundle);
  HW_TRY(written, hwx::write_file(path, bundle, media_dir));
  const auto p = store::transfer::preview(bundle, {});
  return TransferExportResult{p.topics, p.scenarios, p.questions, written.written, std::move(written.missing), p.notes};
}

TransferCheck check_json(std::string_view text) {
  TransferCheck out;
  auto b = hwx::parse_json(text);
  if (!b) {
    out.error = b.error().message();
    return out;
  }
  out.questions = store::transfer::check_questions(*b);
  auto scratch = store::Store::open_in_memory();
  if (!scratch) {
    out.error = AppError(std::move(scratch.error())).message();
  } else if (auto tried = store::transfer_check_json(**scratch, *b); !tried) {
    out.error = tried.error().message();
  }
  out.preview = store::transfer::preview(*b, {});
  return out;
}

std::optional<std::string> import_file_name(const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty()) return std::nullopt;
  return text::make_valid(name.string());
}

namespace {

using store::Store;
using I = std::int64_t;
using S = std::string;
using OB = std::optional<bool>;
using OI = std::optional<std::int64_t>;

// The document is built under the store lock; media are read and the file written after.
template <class Build>
Result<TransferExportResult> export_with(App& app, Build&& build, const S& path, OB notes) {
  HW_TRY(bundle, build());
  HW_TRY(media, media_dir(app));
  return write_package(media, std::move(bundle), path, notes);
}

// Topic trees are written while they are read (under the store lock), one question at a
// time; the media are packed after.
Result<TransferExportResult> export_topics(Store& s, App& app, OI topic, const S& path, OB notes) {
  auto media = media_dir(app);  // refused after the document, as the other exports do
  store::transfer::WrittenTopics counts;
  HW_TRY(written, hwx::write_file(
                      path,
                      [&](store::transfer::DocumentWriter& w) -> Result<std::vector<std::string>> {
                        HW_TRY(c, store::transfer_write_topics(s, topic, notes.value_or(false), w));
                        if (!media) return fail(media.error());
                        counts = std::move(c);
                        return counts.media;
                      },
                      media ? *media : fs::path()));
  return TransferExportResult{counts.topics,   counts.scenarios, counts.questions,
                              written.written, std::move(written.missing), counts.notes};
}

// From this many records a file is applied on a stage beside the store and copied in:
// the whole import on the store's connection holds the other commands for about 0.2 s
// here, and below it a stage's fresh file and the copy cost more than they spare. A
// baton package is looked up in the store while applied, so it never is.
constexpr std::uint64_t kStageFrom = 5'000;
bool on_stage(const store::transfer::Bundle& head, std::uint64_t records) {
  return !head.staffelstab && records >= kStageFrom;
}

}  // namespace

void add_transfer_commands(Table& t) {
  t.add(sync("transfer_export_topic", {"store", "app", "topicId", "path", "notes"},
             [](Store& s, App& app, I id, S path, OB notes) { return export_topics(s, app, id, path, notes); }));
  t.add(sync("transfer_export_all_topics", {"store", "app", "path", "notes"}, [](Store& s, App& app, S path, OB notes) {
    return export_topics(s, app, std::nullopt, path, notes);
  }));
  t.add(sync("transfer_export_questions", {"store", "app", "questionIds", "path", "notes"},
             [](Store& s, App& app, std::vector<I> ids, S path, OB notes) {
               return export_with(app, [&] { return store::transfer_export_questions(s, ids); }, path, notes);
             }));
  t.add(sync("transfer_export_course", {"store", "app", "courseId", "path"}, [](Store& s, App& app, I id, S path) {
    return export_with(app, [&] { return store::transfer_export_course(s, id); }, path, std::nullopt);
  }));
  t.add(sync("transfer_export_all_courses", {"store", "app", "path"}, [](Store& s, App& app, S path) {
    return export_with(app, [&] { return store::transfer_export_all_courses(s); }, path, std::nullopt);
  }));
  t.add(sync("transfer_export_playlist", {"store", "app", "playlistId", "path", "notes"},
             [](Store& s, App& app, I id, S path, OB notes) {
               return export_with(app, [&] { return store::transfer_export_playlist(s, id); }, path, notes);
             }));
  t.add(sync("transfer_export_all_playlists", {"store", "app", "path", "notes"},
             [](Store& s, App& app, S path, OB notes) {
               return export_with(app, [&] { return store::transfer_export_all_playlists(s); }, path, notes);
             }));
  t.add(sync("transfer_export_note_count", {"store", "what", "topicId", "questionIds", "playlistId"},
             [](Store& s, S what, OI topic, std::optional<std::vector<I>> ids, OI playlist) {
               return store::transfer_export_note_count(s, what, topic, ids, playlist);
             }));
  // Reading a file the user chose may take long (and a named pipe is refused before):
  // on the pool, with progress, and it can be stopped.
  t.add(async("transfer_import_preview", {"path"},
              [](S path) -> boost::asio::awaitable<Result<store::transfer::TransferPreview>> {
                auto job = [path = std::move(path)]() -> Result<store::transfer::TransferPreview> {
                  HW_TRY(file, hwx::read_file(path));
                  return store::transfer::preview(file.bundle(), file.media_names());
                };
                co_return co_await read_on_pool(std::move(job));
              }));
  t.add(sync("transfer_check_json", {"text"}, [](S text) { return check_json(text); }));
  t.add(async("transfer_import", {"store", "app", "path", "targetTopicId"},
              [](Store& s, App& app, S path, OI target) -> boost::asio::awaitable<Result<store::transfer::TransferImportResult>> {
                auto job = [&s, &app, path = std::move(path), target]() -> Result<store::transfer::TransferImportResult> {
                  HW_TRY(file, hwx::open_file(path));
                  auto media = media_dir(app);
                  if (!media) {
                    HW_CHECK(file.read_outline());  // a fault of the file is named first
                    return fail(media.error());
                  }
                  if (file.archive()) {
                    // The images are staged while the outline is read and the rows are built, and
                    // flushed and named just before the rows commit; a refused import leaves none
                    // behind, and a fault of the document is named before any of an image.
                    hwx::MediaStaging staging(file, *media);
                    HW_CHECK(file.read_outline());
                    const auto& outline = *file.outline();
                    auto done = store::transfer_import_staged(
                        s, on_stage(outline.head, hwx::record_count(outline)), target,
                        [&](store::Connection& c, OI into, const store::transfer::FileSteps& steps) {
                          return store::transfer::import_outline(c, file.text(), outline, into, import_file_name(path),
                                                                 steps);
                        },
                        {[&] { return staging.commit(); }, [&] { staging.take_back(); }});
                    if (!done) return fail(staging.refusal_or(std::move(done.error())));
                    done->media_missing = hwx::absent_media(file.referenced_media(), *media);
                    return done;
                  }
                  HW_CHECK(file.store_media(*media));
                  const auto& bundle = file.bundle();
                  HW_TRY(done, store::transfer_import_staged(
                                   s, on_stage(bundle, hwx::record_count(bundle)), target,
                                   [&](store::Connection& c, OI into, const store::transfer::FileSteps&) {
                                     return store::transfer::import_bundle(c, bundle, into, import_file_name(path));
                                   }));
                  done.media_missing = hwx::absent_media(file.referenced_media(), *media);
                  return done;
                };
                co_return co_await read_on_pool(std::move(job));
              }));
  t.add(sync("transfer_import_json", {"store", "text", "targetTopicId", "alsBeispiel"},
             [](Store& s, S text, OI target, OB als_beispiel) -> Result<store::transfer::TransferImportResult> {
               HW_TRY(b, hwx::parse_json(text));
               return store::transfer_import_json(s, b, target, als_beispiel);
             }));
}

}  // namespace hw::commands
