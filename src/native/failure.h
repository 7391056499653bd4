// Conversion of exceptions into the status codes and messages of the entry
// points: no exception ever leaves an exported function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>

#include "common/interrupt.h"

namespace tavrix {

inline void write_message(char* message, std::size_t size, const char* text) {
  if (message != nullptr && size != 0) std::snprintf(message, size, "%s", text);
}

// Runs body; 0 when it returns, 1 with what() for a std::exception, 2 with
// unknown_text for anything else.
template <class Body>
std::int32_t guarded_call(char* message, std::size_t size, const char* unknown_text,
                          Body&& body) noexcept {
  try {
    body();
    return 0;
  } catch (const std::exception& e) {
    write_message(message, size, e.what());
    return 1;
  } catch (...) {
    write_message(message, size, unknown_text);
    return 2;
  }
}

// guarded_call that tells an interrupt by the caller's hook apart from a
// failure: TVX_STATUS_INTERRUPTED with the message "interrupted".
template <class Body>
std::int32_t guarded_interruptible_call(char* message, std::size_t size,
                                        const char* unknown_text, Body&& body) noexcept {
  bool interrupted = false;
  const std::int32_t status = guarded_call(message, size, unknown_text, [&] {
    try {
      body();
    } catch (const Interrupted&) {
      interrupted = true;
      throw;
    }
  });
  return interrupted ? TVX_STATUS_INTERRUPTED : status;
}

}  // namespace tavrix
