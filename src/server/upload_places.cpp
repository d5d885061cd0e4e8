/*
 * Keeps running uploads and reserved bytes, per device and per address, under one mutex. A place
 * from take ends in give_back when destroyed; reserve and unreserve move the byte counts along
 * with the caller's total.
 */
#include "server/upload_places.hpp"

#include <algorithm>

namespace hw::server {

std::optional<UploadPlaces::Place> UploadPlaces::take(const std::string& device, const std::string& peer) {
  std::lock_guard lock(m_);
  auto& of_peer = running_per_peer_[peer];
  // The address is tested first, so a refusal there leaves the device out of running_.
  if (of_peer >= kUploadSlotsPerPeer || !running_.insert(device).second) {
    if (of_peer == 0) running_per_peer_.erase(peer);
    return std::nullopt;
  }
  ++of_peer;
  // The temporary moved into the optional has lost its owner, so its destructor skips give_back,
  // which would lock m_ again.
  return Place(*this, device, peer);
}

void UploadPlaces::give_back(const std::string& device, const std::string& peer) {
  std::lock_guard lock(m_);
  running_.erase(device);
  if (auto it = running_per_peer_.find(peer); it != running_per_peer_.end() && --it->second == 0)
    running_per_peer_.erase(it);
}

bool UploadPlaces::reserve(std::atomic<std::uint64_t>& total, std::uint64_t limit, std::uint64_t device_share,
                           std::uint64_t peer_share, const std::string& device, const std::string& peer,
                           std::uint64_t n) {
  std::lock_guard lock(m_);
  const std::uint64_t cur = total.load();
  // Testing n first keeps limit - n from wrapping: limit 100, cur 80, n 30 fails as 80 > 70.
  if (n > limit || cur > limit - n) return false;
  auto& of_device = bytes_per_device_[device];
  auto& of_peer = bytes_per_peer_[peer];
  if (n > device_share - std::min(device_share, of_device) || n > peer_share - std::min(peer_share, of_peer))
    return false;
  of_device += n;
  of_peer += n;
  total.fetch_add(n);
  return true;
}

void UploadPlaces::unreserve(std::atomic<std::uint64_t>& total, const std::string& device, const std::string& peer,
                             std::uint64_t n) {
  std::lock_guard lock(m_);
  auto& of_device = bytes_per_device_[device];
  auto& of_peer = bytes_per_peer_[peer];
  // Clamped so the unsigned count stops at 0.
  of_device -= std::min(of_device, n);
  of_peer -= std::min(of_peer, n);
  total.fetch_sub(n);
}

}  // namespace hw::server
