// The fuzz targets' call builder and invariant checks, compiled into this
// test program so that the seed corpus and every past finding are replayed
// under the ordinary (and the sanitizer) build. A broken invariant throws here
// instead of aborting.
#define TAVRIX_FUZZ_REQUIRE_THROWS 1
#include "../../fuzz/fuzz_case.cpp"
