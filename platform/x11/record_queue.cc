// The bounded queue of recorded events read ahead of the tool.
#include "platform/x11/record_queue.h"

#include <algorithm>

namespace platform::x11 {

namespace {

constexpr std::size_t kFirstSize = 64;

}  // namespace

RecordQueue::RecordQueue(std::size_t capacity) : capacity_(capacity) {
  ring_.resize(std::min(kFirstSize, capacity_));
}

void RecordQueue::grow() {
  std::vector<RawEvent> bigger(ring_.size() * 2);
  for (std::size_t i = 0, n = size(); i < n; ++i) {
    bigger[i] = ring_[(head_ + i) & (ring_.size() - 1)];
  }
  tail_ = size();
  head_ = 0;
  ring_.swap(bigger);
}

bool RecordQueue::push(std::span<const std::uint8_t, 32> event) {
  if (!empty() && isMotion(event)) {
    RawEvent& newest = ring_[(tail_ - 1) & (ring_.size() - 1)];
    if (isMotion(newest)) {
      std::copy(event.begin(), event.end(), newest.begin());
      return true;
    }
  }
  if (size() == ring_.size()) {
    if (ring_.size() < capacity_) {
      grow();
    } else {
      ++dropped_;
      return false;
    }
  }
  RawEvent& slot = ring_[tail_ & (ring_.size() - 1)];
  std::copy(event.begin(), event.end(), slot.begin());
  ++tail_;
  return true;
}

}  // namespace platform::x11
