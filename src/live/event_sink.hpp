// Where the events for the application's windows go. The shell's bridge implements it;
// the session's forwarder and commands emit into it, tests capture it. Thread-safe.
#pragma once

#include <string_view>

namespace hw::live {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // To every window; `payload_json` is a JSON text.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
  // To the windows of `label` only.
  virtual void emit_to(std::string_view label, std::string_view event, std::string_view payload_json) = 0;
};

}  // namespace hw::live
