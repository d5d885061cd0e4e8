// The relay's process-wide marks of devices: devices whose participant app is
// outdated (set on every join, over the local network too) and devices that
// cannot receive files through the relay's storage. The relay connection fills
// the second set; until it runs, the set stays empty and the file mode is 0.
// Every function takes its own lock briefly and is safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "session/snapshot.hpp"

namespace hw::session::relay {

// Takes the device out of the outdated-app set when `caps` holds "app_1_17",
// else puts it in.
void track_app_stale(std::string_view client_id, const std::vector<std::string>& caps);

// The outdated-app set, in byte order.
std::vector<std::string> app_stale();

// True when the relay's file storage is in use (file mode 2) and the device is
// in the set of devices without current files.
bool lacks_media_files(std::string_view client_id);

// Puts the device in the set of devices without current files (its app did not
// announce "media_files" when it joined through the relay), or takes it out.
void set_files_stale(std::string_view client_id, bool stale);

// 0: no relay session; 1: relay without file storage; 2: relay with file storage.
std::uint8_t relay_file_mode();
void set_relay_file_mode(std::uint8_t mode);

// Empties both sets; a live session starts with none marked.
void clear_stale_sets();

// The marks above, as the cockpit snapshot reads them.
const DeviceMarks& device_marks();

}  // namespace hw::session::relay
