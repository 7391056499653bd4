// The caller's interrupt hook: asked between outer iterations and, at most
// every few milliseconds, before products with X, so that a long inner solve
// can be stopped too. A request unwinds the fit by exception, releasing every
// buffer on the way out.
#pragma once

#include <chrono>
#include <stdexcept>

#include "tavrix.h"

namespace tavrix {

// Thrown when the caller's hook asks to stop; the entry point maps it to
// TVX_STATUS_INTERRUPTED.
class Interrupted : public std::runtime_error {
 public:
  Interrupted() : std::runtime_error("interrupted") {}
};

class InterruptHook {
 public:
  InterruptHook(tvx_interrupt_callback callback, void* data) : callback_(callback), data_(data) {}

  // Asks the hook now.
  void poll() const {
    last_ = Clock::now();
    if (callback_(data_) != 0) throw Interrupted();
  }
  // Asks the hook when the last question is older than the interval; the
  // clock read costs far less than the smallest product it guards.
  void poll_throttled() const {
    if (Clock::now() - last_ >= kInterval) poll();
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kInterval{20};

  tvx_interrupt_callback callback_;
  void* data_;
  mutable Clock::time_point last_ = Clock::now();
};

}  // namespace tavrix
