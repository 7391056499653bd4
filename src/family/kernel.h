// Per-observation kernels of the fourteen families, one specialisation per id,
// and the once-per-pass dispatch Family::visit.
#pragma once

#include <cmath>
#include <stdexcept>
#include <type_traits>

namespace tavrix {

// Kernel<Id> specialisations go here: each holds what it needs of the Family
// (parameters, trials) and provides
//   FamilyTerms operator()(double eta, double y, Index i) const;
// TODO(family): specialisations for ids 0..13.

template <class F>
decltype(auto) Family::visit(F&& f) const {
  switch (options.family) {
    case 0: return f(Kernel<0>(*this));
    case 1: return f(Kernel<1>(*this));
    case 2: return f(Kernel<2>(*this));
    case 3: return f(Kernel<3>(*this));
    case 4: return f(Kernel<4>(*this));
    case 5: return f(Kernel<5>(*this));
    case 6: return f(Kernel<6>(*this));
    case 7: return f(Kernel<7>(*this));
    case 8: return f(Kernel<8>(*this));
    case 9: return f(Kernel<9>(*this));
    case 10: return f(Kernel<10>(*this));
    case 11: return f(Kernel<11>(*this));
    case 12: return f(Kernel<12>(*this));
    case 13: return f(Kernel<13>(*this));
    default: throw std::invalid_argument("unsupported family");
  }
}

}  // namespace tavrix
