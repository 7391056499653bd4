// Counts heap allocations of the whole process: every form of operator new
// and the C allocator (which is where Eigen's matrices come from), so a test
// can assert that a region of code allocates nothing.
#pragma once

#include <cstdint>

namespace tavrix_test {

// Allocations since the process started, from any thread.
std::int64_t allocation_count();

// Allocations made since construction.
class AllocationCounter {
 public:
  AllocationCounter() : start_(allocation_count()) {}
  std::int64_t count() const { return allocation_count() - start_; }

 private:
  std::int64_t start_;
};

}  // namespace tavrix_test
