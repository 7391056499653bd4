// The process-wide allocation counter of the solver tests, built into this program too.
#include "solver/allocation_counter.cpp"
