// The exchange store operations: each one hold of the store lock.
#include "store/core/store.hpp"
#include "store/samples/samples.hpp"
#include "store/transfer/transfer.hpp"

namespace hw::store {

namespace t = transfer;

// Runs the exchange requests against a store: each function hands with_lock a lambda, which
// receives the Connection and calls the transfer layer, and the Result goes back to the caller,
// errors included. Exports return a Bundle built under the lock or write through a DocumentWriter;
// imports take either a finished Bundle or a text with its outline. Nothing is kept between calls,
// so two exports in a row may see different store contents.
Result<t::Bundle> transfer_export_topic(Store& store, std::int64_t topic_id) {
  return store.with_lock([&](Connection& c) { return t::export_topic(c, topic_id); });
}
Result<t::Bundle> transfer_export_all_topics(Store& store) {
  return store.with_lock([&](Connection& c) { return t::export_all_topics(c); });
}
Result<t::Bundle> transfer_export_questions(Store& store, const std::vector<std::int64_t>& question_ids) {
  return store.with_lock([&](Connection& c) { return t::export_questions(c, question_ids); });
}
Result<t::Bundle> transfer_export_playlist(Store& store, std::int64_t playlist_id) {
  // The single id goes in as a one-element list, since export_playlists works on a list of ids.
  return store.with_lock([&](Connection& c) { return t::export_playlists(c, {playlist_id}); });
}
Result<t::Bundle> transfer_export_all_playlists(Store& store) {
  return store.with_lock([&](Connection& c) { return t::export_all_playlists(c); });
}
Result<t::Bundle> transfer_export_course(Store& store, std::int64_t course_id) {
  return store.with_lock([&](Connection& c) { return t::course_record(c, course_id); });
}
Result<t::Bundle> transfer_export_all_courses(Store& store) {
  return store.with_lock([&](Connection& c) { return t::export_all_courses(c); });
}
Result<t::WrittenTopics> transfer_write_topics(Store& store, std::optional<std::int64_t> topic_id, bool notes,
                                               t::DocumentWriter& w) {
  // The lock is held until write_topics returns, so time spent inside w is time other commands
  // wait.
  return store.with_lock([&](Connection& c) { return t::write_topics(c, topic_id, notes, w); });
}
Result<std::int64_t> transfer_export_note_count(Store& store, std::string_view what, std::optional<std::int64_t> topic_id,
                                                const std::optional<std::vector<std::int64_t>>& question_ids,
                                                std::optional<std::int64_t> playlist_id) {
  return store.with_lock([&](Connection& c) { return t::note_count(c, what, topic_id, question_ids, playlist_id); });
}

Result<t::TransferImportResult> transfer_import(Store& store, const t::Bundle& b, std::optional<std::int64_t> target_topic_id,
                                                const std::optional<std::string>& file_name) {
  return store.with_lock([&](Connection& c) -> Result<t::TransferImportResult> {
    return t::import_bundle(c, b, target_topic_id, file_name);
  });
}

// text is only a view: the caller's buffer has to stay alive until this returns.
Result<t::TransferImportResult> transfer_import(Store& store, std::string_view text, const t::DocumentOutline& d,
                                                std::optional<std::int64_t> target_topic_id,
                                                const std::optional<std::string>& file_name, const t::FileSteps& files) {
  return store.with_lock([&](Connection& c) -> Result<t::TransferImportResult> {
    return t::import_outline(c, text, d, target_topic_id, file_name, files);
  });
}

Result<t::TransferImportResult> transfer_import_json(Store& store, const t::Bundle& b,
                                                     std::optional<std::int64_t> target_topic_id,
                                                     std::optional<bool> als_beispiel) {
  return store.with_lock([&](Connection& c) -> Result<t::TransferImportResult> {
    HW_TRY(result, t::import_bundle(c, b, target_topic_id, std::nullopt));
    // Marking needs the first ids that the import reports, so it can only follow it. Sharing the
    // hold keeps other commands from getting in between. An absent als_beispiel counts as false.
    if (als_beispiel.value_or(false)) HW_CHECK(samples::mark_fragetypen(c, result.first_topic_id, result.first_playlist_id));
    return result;
  });
}

// Checks by really importing: the bundle's rows are written into scratch, so callers must pass a
// store whose contents do not matter. Any ids in the result belong to scratch and mean nothing in
// another store.
Result<t::TransferImportResult> transfer_check_json(Store& scratch, const t::Bundle& b) {
  return scratch.with_lock([&](Connection& c) { return t::import_bundle(c, b, std::nullopt, std::nullopt); });
}

}  // namespace hw::store
