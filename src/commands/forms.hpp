// The JSON forms of the records that the registered commands answer, keys in their fixed
// order (the writers live beside the commands that answer the records).
#pragma once

#include "commands/out.hpp"

namespace hw::store::questions {
struct ScenarioTitle;
struct TopicNode;
struct SessionLabel;
struct TopicUsage;
struct QuestionRow;
struct QuestionPrintRow;
struct QuestionUsage;
struct QuestionMerk;
struct NoteTarget;
struct ScenarioRow;
struct ScenarioUsage;
}  // namespace hw::store::questions

namespace hw::store::playlists {
struct PlaylistRoot;
struct PlaylistNode;
struct PlaylistItem;
struct PlaylistProgress;
struct PlaylistTreeData;
struct PlaylistNodeRef;
struct PlaylistNodeInfo;
struct PlaylistPrintQuestion;
struct PlaylistPrintData;
struct NoteTarget;
}  // namespace hw::store::playlists

namespace hw::store::group_sets {
struct GroupSetRound;
struct GroupSetRow;
}  // namespace hw::store::group_sets

// Declared here, defined by a field table in the unit of the commands that answer them.
namespace hw::json {

HW_JSON_RECORD_DECLARE(store::questions::ScenarioTitle);
HW_JSON_RECORD_DECLARE(store::questions::TopicNode);
HW_JSON_RECORD_DECLARE(store::questions::SessionLabel);
HW_JSON_RECORD_DECLARE(store::questions::TopicUsage);
HW_JSON_RECORD_DECLARE(store::questions::QuestionRow);
HW_JSON_RECORD_DECLARE(store::questions::QuestionPrintRow);
HW_JSON_RECORD_DECLARE(store::questions::QuestionUsage);
HW_JSON_RECORD_DECLARE(store::questions::QuestionMerk);
HW_JSON_RECORD_DECLARE(store::questions::NoteTarget);
HW_JSON_RECORD_DECLARE(store::questions::ScenarioRow);
HW_JSON_RECORD_DECLARE(store::questions::ScenarioUsage);
HW_JSON_RECORD_DECLARE(store::playlists::PlaylistRoot);
HW_JSON_RECORD_DECLARE(store::playlists::PlaylistNode);
HW_JSON_RECORD_DECLARE(store::playlists::PlaylistItem);
HW_JSON_RECORD_DECLARE(store::playlists::PlaylistProgress);
HW_JSON_RECORD_DECLARE(store::playlists::PlaylistTreeData);
HW_JSON_RECORD_DECLARE(store::playlists::PlaylistNodeRef);
HW_JSON_RECORD_DECLARE(store::playlists::PlaylistNodeInfo);
HW_JSON_RECORD_DECLARE(store::playlists::PlaylistPrintQuestion);
HW_JSON_RECORD_DECLARE(store::playlists::PlaylistPrintData);
HW_JSON_RECORD_DECLARE(store::playlists::NoteTarget);
HW_JSON_RECORD_DECLARE(store::group_sets::GroupSetRound);
HW_JSON_RECORD_DECLARE(store::group_sets::GroupSetRow);

}  // namespace hw::json

// The question bank's and the playlists' note targets are one record form ("NoteTarget").
#define HW_NOTE_TARGET_KEYS                                                                          \
  put("art", &T::art), put("id", &T::id), put("kind", &T::kind), put("name", &T::name),            \
      put("i18n_json", &T::i18n_json), put("note", &T::note), put("tiefe", &T::tiefe)
