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

namespace hw::commands {

#define HW_JSON_FORM(T)                    \
  template <>                              \
  struct Json<T> {                         \
    static void write(Out& o, const T& v); \
  }

HW_JSON_FORM(store::questions::ScenarioTitle);
HW_JSON_FORM(store::questions::TopicNode);
HW_JSON_FORM(store::questions::SessionLabel);
HW_JSON_FORM(store::questions::TopicUsage);
HW_JSON_FORM(store::questions::QuestionRow);
HW_JSON_FORM(store::questions::QuestionPrintRow);
HW_JSON_FORM(store::questions::QuestionUsage);
HW_JSON_FORM(store::questions::QuestionMerk);
HW_JSON_FORM(store::questions::NoteTarget);
HW_JSON_FORM(store::questions::ScenarioRow);
HW_JSON_FORM(store::questions::ScenarioUsage);
HW_JSON_FORM(store::playlists::PlaylistRoot);
HW_JSON_FORM(store::playlists::PlaylistNode);
HW_JSON_FORM(store::playlists::PlaylistItem);
HW_JSON_FORM(store::playlists::PlaylistProgress);
HW_JSON_FORM(store::playlists::PlaylistTreeData);
HW_JSON_FORM(store::playlists::PlaylistNodeRef);
HW_JSON_FORM(store::playlists::PlaylistNodeInfo);
HW_JSON_FORM(store::playlists::PlaylistPrintQuestion);
HW_JSON_FORM(store::playlists::PlaylistPrintData);
HW_JSON_FORM(store::playlists::NoteTarget);
HW_JSON_FORM(store::group_sets::GroupSetRound);
HW_JSON_FORM(store::group_sets::GroupSetRow);

#undef HW_JSON_FORM

// The question bank's and the playlists' note targets are one record form.
template <class T>
void write_note_target(Out& o, const T& n) {
  Obj(o)
      .f("art", n.art)
      .f("id", n.id)
      .f("kind", n.kind)
      .f("name", n.name)
      .f("i18n_json", n.i18n_json)
      .f("note", n.note)
      .f("tiefe", n.tiefe);
}

}  // namespace hw::commands
