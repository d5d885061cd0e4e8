// The participants' protocol described for the app's types, from the tables that write the
// session's messages and read the devices' frames: per message its tag and what its
// content `d` holds. Plain values; describe on one thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/schema.hpp"

namespace hw::session {

// A stored question type's name, described as the pages' QuestionType union.
struct QuestionTypeName {
  static json::Type describe(json::Schema& s);
};

// What SessionState::podium_view builds: the places shown (at most nine, the label
// empty without names) and how many more there are; and a ranked participant's own
// place (participant_score).
struct PodiumShape {
  static json::Type describe(json::Schema& s);
};
struct PodiumMineShape {
  static json::Type describe(json::Schema& s);
};

// The question and unit messages' records (QuestionOpen::to_value, UnitOpen::to_value),
// for the values that embed them.
struct QuestionOpenShape {
  static json::Type describe(json::Schema& s);
};
struct UnitOpenShape {
  static json::Type describe(json::Schema& s);
};

struct MessageType {
  std::string tag;
  std::optional<json::Type> content;  // none: the message has no `d`
};

// The session's messages (ServerMsg), in wire order.
std::vector<MessageType> server_message_types(json::Schema& s);
// The devices' messages (ClientMsg), in tag order; a message without content may carry
// `d` as null.
std::vector<MessageType> client_message_types(json::Schema& s);

}  // namespace hw::session
