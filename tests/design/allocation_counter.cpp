// The design tests count allocations with the solver tests' counter.
#include "solver/allocation_counter.cpp"
