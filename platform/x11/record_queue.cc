// The bounded queue of recorded events read ahead of the tool, and what it
// keeps when it reaches its bound.
#include "platform/x11/record_queue.h"

#include <algorithm>

namespace platform::x11 {

namespace {

constexpr std::size_t kFirstSize = 64;
constexpr std::uint8_t kButtonPress = 4;
constexpr std::uint8_t kButtonRelease = 5;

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

// Each queued press holds back two places: one for its release and one for
// a waiting motion to go in before it. Never below 0: a press goes in only
// with room for itself and those two.
std::size_t RecordQueue::spare() const { return capacity_ - size() - 2 * pressedCount_; }

void RecordQueue::append(std::span<const std::uint8_t, 32> event) {
  if (size() == ring_.size()) grow();
  RawEvent& slot = ring_[tail_ & (ring_.size() - 1)];
  std::copy(event.begin(), event.end(), slot.begin());
  ++tail_;
}

bool RecordQueue::placeMotion(std::size_t more) {
  if (!motion_) return true;
  if (spare() < more + 1) return false;
  append(*motion_);
  motion_.reset();
  return true;
}

void RecordQueue::pop() {
  ++head_;
  placeMotion(0);
  // Emptied, it starts again at the ring's first slot: an event that is
  // taken as soon as it comes then always lands in the same memory.
  if (head_ == tail_) head_ = tail_ = 0;
}

bool RecordQueue::push(std::span<const std::uint8_t, 32> event) {
  if (isMotion(event)) {
    if (motion_) {
      std::copy(event.begin(), event.end(), motion_->begin());
      return true;
    }
    if (!empty()) {
      RawEvent& newest = ring_[(tail_ - 1) & (ring_.size() - 1)];
      if (isMotion(newest)) {
        std::copy(event.begin(), event.end(), newest.begin());
        return true;
      }
    }
    if (spare() >= 1) {
      append(event);
    } else {
      motion_.emplace();
      std::copy(event.begin(), event.end(), motion_->begin());
    }
    return true;
  }
  std::uint8_t type = event[0] & 0x7f;
  std::uint8_t button = event[1];
  if (type == kButtonRelease && pressed_.test(button)) {
    // Its room was held back, and room for a waiting motion to go first.
    pressed_.reset(button);
    --pressedCount_;
    placeMotion(1);
    append(event);
    return true;
  }
  if (type == kButtonRelease && unpressed_.test(button)) {
    unpressed_.reset(button);
    ++dropped_;
    return false;
  }
  // A press of a button already held asks for no further release.
  bool newPress = type == kButtonPress && !pressed_.test(button);
  std::size_t need = newPress ? 3 : 1;
  if (placeMotion(need) && spare() >= need) {
    append(event);
    if (newPress) {
      pressed_.set(button);
      ++pressedCount_;
      unpressed_.reset(button);
    }
    return true;
  }
  if (newPress) unpressed_.set(button);
  ++dropped_;
  return false;
}

}  // namespace platform::x11
