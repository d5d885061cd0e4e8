// Upload places per device: a joined device runs one upload at a time, so a few
// slow senders cannot take every one of the server's upload slots. Thread-safe.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

namespace hw::server {

class UploadPlaces {
 public:
  // A place held until it is destroyed.
  class Place {
   public:
    Place(UploadPlaces& owner, std::string device) : owner_(&owner), device_(std::move(device)) {}
    Place(Place&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), device_(std::move(o.device_)) {}
    Place& operator=(Place&& o) noexcept {
      if (this != &o) {
        release();
        owner_ = std::exchange(o.owner_, nullptr);
        device_ = std::move(o.device_);
      }
      return *this;
    }
    ~Place() { release(); }

   private:
    void release() {
      if (owner_) owner_->give_back(device_);
      owner_ = nullptr;
    }

    UploadPlaces* owner_;
    std::string device_;
  };

  // The device's place, or none while it runs an upload already.
  std::optional<Place> take(const std::string& device);

 private:
  void give_back(const std::string& device);

  std::mutex m_;
  std::unordered_set<std::string> running_;
};

}  // namespace hw::server
