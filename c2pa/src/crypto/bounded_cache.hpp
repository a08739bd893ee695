// What a signature check decodes from bytes that come again and again (a signer's certificate
// and key, in every manifest it signed), kept by those bytes so that only the first check pays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

namespace c2pa::crypto {

// At most `capacity` values, the oldest leaving first; safe to share between threads. A value
// is copied out, so V must be cheap to copy and safe to use from several threads at once.
// Decoding failures are not kept: they are decoded again, and fail with the same error.
template <class V>
class BoundedCache {
 public:
  explicit BoundedCache(std::size_t capacity) : capacity_(capacity) {}

  // The value decoded from `bytes`, by `decode` (bytes -> std::optional<V>) when not kept yet.
  template <class Decode>
  std::optional<V> get(std::span<const std::uint8_t> bytes, Decode decode) {
    std::string key(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    {
      std::lock_guard lock(mutex_);
      if (auto it = values_.find(key); it != values_.end()) return it->second;
    }
    std::optional<V> value = decode(bytes);
    if (!value) return value;
    std::lock_guard lock(mutex_);
    if (values_.contains(key)) return value;
    if (order_.size() >= capacity_) {
      values_.erase(order_.front());
      order_.pop_front();
    }
    order_.push_back(key);
    values_.emplace(std::move(key), *value);
    return value;
  }

 private:
  std::size_t capacity_;
  std::mutex mutex_;
  std::unordered_map<std::string, V> values_;
  std::deque<std::string> order_;
};

}  // namespace c2pa::crypto
