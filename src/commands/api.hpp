// The settings commands of the local read API (the state `dienst` is its api::Dienst):
//   api_status {} -> ApiStatus            api_set {wahl} -> ApiStatus
//   api_schluessel_neu {tage} -> {schluessel, status}
//   api_schluessel_widerrufen {} -> ApiStatus
//   api_beispiel {} -> text               api_probe_oeffnen {} -> null
#pragma once

#include "commands/table.hpp"

namespace hw::commands {

void add_api_commands(Table& t);

}  // namespace hw::commands
