// Upload places and shares: a joined device runs one upload at a time and an address a
// few, so slow senders cannot take every one of the server's upload slots; and neither a
// device nor an address may fill the server's upload allowance alone. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace hw::server {

// Of the server's four upload slots one address holds at most two: a hall behind one
// address still uploads two files at a time, and a flood from one leaves two for others.
inline constexpr std::uint32_t kUploadSlotsPerPeer = 2;

class UploadPlaces {
 public:
  // A place held until it is destroyed.
  class Place {
   public:
    Place(UploadPlaces& owner, std::string device, std::string peer)
        : owner_(&owner), device_(std::move(device)), peer_(std::move(peer)) {}
    Place(Place&& o) noexcept
        : owner_(std::exchange(o.owner_, nullptr)), device_(std::move(o.device_)), peer_(std::move(o.peer_)) {}
    Place& operator=(Place&& o) noexcept {
      if (this != &o) {
        release();
        owner_ = std::exchange(o.owner_, nullptr);
        device_ = std::move(o.device_);
        peer_ = std::move(o.peer_);
      }
      return *this;
    }
    ~Place() { release(); }

   private:
    void release() {
      if (owner_) owner_->give_back(device_, peer_);
      owner_ = nullptr;
    }

    UploadPlaces* owner_;
    std::string device_;
    std::string peer_;
  };

  // The device's place, or none while it runs an upload already or its address runs
  // kUploadSlotsPerPeer.
  std::optional<Place> take(const std::string& device, const std::string& peer);

  // Adds `n` bytes to `total` unless that passes `limit`, or the device's or the address's
  // bytes pass their share.
  bool reserve(std::atomic<std::uint64_t>& total, std::uint64_t limit, std::uint64_t device_share,
               std::uint64_t peer_share, const std::string& device, const std::string& peer, std::uint64_t n);
  // Gives back bytes reserved for a body that was not stored, or stored before.
  void unreserve(std::atomic<std::uint64_t>& total, const std::string& device, const std::string& peer,
                 std::uint64_t n);

 private:
  void give_back(const std::string& device, const std::string& peer);

  std::mutex m_;
  std::unordered_set<std::string> running_;
  std::unordered_map<std::string, std::uint32_t> running_per_peer_;
  std::unordered_map<std::string, std::uint64_t> bytes_per_device_;
  std::unordered_map<std::string, std::uint64_t> bytes_per_peer_;
};

}  // namespace hw::server
