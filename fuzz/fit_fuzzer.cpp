// libFuzzer target: one call of a fit entry point built from the input, with
// every interface invariant checked (see fuzz_case.cpp).
#include <cstddef>
#include <cstdint>

#include "fuzz_case.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tavrix_fuzz::fit_one_input(data, size);
  return 0;
}
