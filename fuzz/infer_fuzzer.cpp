// libFuzzer target: one tvx_infer call, on coefficients from a fit of the same
// problem or straight from the input, with every interface invariant checked.
#include <cstddef>
#include <cstdint>

#include "fuzz_case.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tavrix_fuzz::infer_one_input(data, size);
  return 0;
}
