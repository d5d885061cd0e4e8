#include "server/upload_places.hpp"

namespace hw::server {

std::optional<UploadPlaces::Place> UploadPlaces::take(const std::string& device) {
  std::lock_guard lock(m_);
  if (!running_.insert(device).second) return std::nullopt;
  return Place(*this, device);
}

void UploadPlaces::give_back(const std::string& device) {
  std::lock_guard lock(m_);
  running_.erase(device);
}

}  // namespace hw::server
