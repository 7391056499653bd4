// The extension module tavrix._core: wraps caller arrays in native
// descriptors without copying them, runs the fit or the inference with the
// GIL released and turns native failures into Python exceptions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>

#include "tavrix.h"

namespace py = pybind11;

namespace {

// Size in bytes of the stack buffer that fit and infer hand to the core for its error text. The
// same constant sizes the buffer and is passed as its length, so the two cannot drift apart.
constexpr std::size_t kMessageSize = 1024;

// Indexed directly by the core's termination code, so the order is part of the contract: 0 is
// "gradient" and 5 is "stalled_step". A new name belongs at the position of its code.
const char* const kTerminationNames[] = {"gradient",        "maxiter",         "line_search_failed",
                                         "inner_breakdown", "negligible_step", "stalled_step"};

// The bound comes from the table itself, six names here, so extending the table extends the
// accepted range. Code 5 gives "stalled_step"; -1 or 6 gives "unknown" instead of reading outside
// the array.
const char* termination_name(std::int32_t code) {
  const auto count = static_cast<std::int32_t>(sizeof kTerminationNames / sizeof *kTerminationNames);
  return code >= 0 && code < count ? kTerminationNames[code] : "unknown";
}

// Compares the dtype object by identity with NumPy's native double, so float32, integer or
// byte-swapped arrays are refused rather than converted. A conversion would make a copy, and the
// pointers handed to the core must refer to the caller's own memory.
bool is_float64(const py::array& a) { return a.dtype().is(py::dtype::of<double>()); }

// A float64 vector of the given length, read in place.
const double* vector_data(const py::object& object, std::int64_t length, const char* name) {
  if (!py::isinstance<py::array>(object)) {
    throw py::type_error(std::string(name) + " must be a numpy array");
  }
  const auto a = py::reinterpret_borrow<py::array>(object);
  // The stride matters only from two elements on; a vector of length 0 or 1 may carry any stride.
  // A slice such as a[::2] has a stride of 16 bytes and is rejected, because the core receives a
  // bare pointer with no stride.
  if (!is_float64(a) || a.ndim() != 1 || a.shape(0) != length ||
      (length > 1 && a.strides(0) != static_cast<py::ssize_t>(sizeof(double)))) {
    throw py::type_error(std::string(name) + " must be a contiguous float64 vector of length " +
                         std::to_string(length));
  }
  // The pointer carries no reference to the array: the local handle is dropped on return, so the
  // caller's object must outlive every use of it.
  return static_cast<const double*>(a.data());
}

// None becomes a null pointer, which is how an absent start, weight or offset reaches the core.
// Anything else must pass the full check of vector_data.
const double* optional_vector(const py::object& object, std::int64_t length, const char* name) {
  return object.is_none() ? nullptr : vector_data(object, length, name);
}

// The int64 counterpart of vector_data, with the same identity test on the dtype and the same
// stride rule. An int32 index array is refused, not widened.
const std::int64_t* index_data(const py::object& object, std::int64_t length, const char* name) {
  if (!py::isinstance<py::array>(object)) {
    throw py::type_error(std::string(name) + " must be a numpy array");
  }
  const auto a = py::reinterpret_borrow<py::array>(object);
  if (!a.dtype().is(py::dtype::of<std::int64_t>()) || a.ndim() != 1 || a.shape(0) != length ||
      (length > 1 && a.strides(0) != static_cast<py::ssize_t>(sizeof(std::int64_t)))) {
    throw py::type_error(std::string(name) + " must be a contiguous int64 vector of length " +
                         std::to_string(length));
  }
  return static_cast<const std::int64_t*>(a.data());
}

// The design as the core sees it: dense column-major values or CSC arrays,
// all borrowed from the Python objects, which the caller keeps alive.
tvx_matrix describe(int storage, std::int64_t n, std::int64_t p, const py::object& values,
                    const py::object& indptr, const py::object& indices) {
  if (n < 0 || p < 0) throw py::value_error("negative matrix dimensions");
  // Zero-initialised, so the fields that the chosen storage does not use stay null or 0, such as
  // indptr and indices for a dense matrix.
  tvx_matrix m{};
  m.n = n;
  m.p = p;
  if (storage == TVX_DENSE) {
    if (!py::isinstance<py::array>(values)) throw py::type_error("X must be a numpy array");
    const auto a = py::reinterpret_borrow<py::array>(values);
    // Strides are in bytes. For n = 3 the step down a column must be 8 and the step between
    // columns 24, which rules out both row-major arrays and views with gaps between columns.
    const auto step = static_cast<py::ssize_t>(sizeof(double));
    // Unit-length dimensions may carry any stride; the others must be column-major.
    const bool column_major = a.ndim() == 2 && a.shape(0) == n && a.shape(1) == p &&
                              (n <= 1 || a.strides(0) == step) &&
                              (p <= 1 || a.strides(1) == step * static_cast<py::ssize_t>(n));
    if (!is_float64(a) || !column_major) {
      throw py::type_error("dense X must be a Fortran-ordered float64 array of shape (n, p)");
    }
    m.storage = TVX_DENSE;
    m.values = static_cast<const double*>(a.data());
  } else if (storage == TVX_CSC) {
    m.storage = TVX_CSC;
    // The order matters: indptr must be checked to hold p + 1 entries before its last one can be
    // read as the number of stored values. With p = 2 and indptr {0, 3, 5}, nnz is 5, and both
    // indices and values must then have exactly 5 entries. The sign test comes before nnz is used
    // as a length.
    m.indptr = index_data(indptr, p + 1, "indptr");
    m.nnz = m.indptr[p];
    if (m.nnz < 0) throw py::value_error("invalid CSC indptr");
    m.indices = index_data(indices, m.nnz, "indices");
    m.values = vector_data(values, m.nnz, "CSC values");
  } else {
    throw py::value_error("unknown matrix storage");
  }
  return m;
}

// Starts from the library's defaults and overwrites only the parameters named in the dict, so a
// caller passes just what differs. An unknown key raises ValueError, which keeps a misspelt name
// from silently running with the default.
tvx_family_options family_record(const py::dict& params, std::int64_t n,
                                  const py::object& trials) {
  tvx_family_options f;
  tvx_default_family_options(&f);
  for (const auto& item : params) {
    const auto key = item.first.cast<std::string>();
    const auto value = item.second.cast<double>();
    if (key == "theta") f.theta = value;
    else if (key == "tau") f.tau = value;
    else if (key == "smoothing") f.smoothing = value;
    else if (key == "delta") f.delta = value;
    else if (key == "nu") f.nu = value;
    else if (key == "sigma") f.sigma = value;
    else if (key == "power") f.power = value;
    else throw py::value_error("unknown family parameter '" + key + "'");
  }
  // Pointer and length are set together. Without trials both keep what the defaults gave them.
  if (!trials.is_none()) {
    f.trials = vector_data(trials, n, "trials");
    f.trials_length = n;
  }
  return f;
}

// Polled by the core while the GIL is released. On the calling thread, at
// most once per interval, it takes the GIL to let Python run its signal
// handlers; an exception they raise stops the fit and is kept until the fit
// has returned. Taking the GIL at every poll, or from the library's worker
// threads, costs far more than the fit on a busy machine.
constexpr auto kPollInterval = std::chrono::milliseconds(20);

// Lives on the stack of fit for the duration of one call. The member initialisers record the
// constructing thread as the caller and start the clock, so it must be created on the thread that
// runs the fit, and the first poll that does any work comes at least 20 ms later.
struct InterruptState {
  std::thread::id caller = std::this_thread::get_id();
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
};

std::int32_t poll_signals(void* data) {
  auto* state = static_cast<InterruptState*>(data);
  // The thread test comes before anything else is touched, so last and the three exception
  // pointers are used by the calling thread alone and need no lock.
  if (std::this_thread::get_id() != state->caller) return 0;
  const auto now = std::chrono::steady_clock::now();
  if (now - state->last < kPollInterval) return 0;
  // The clock is advanced before the GIL is requested, so the interval counts from the start of
  // this poll and includes time spent waiting for the GIL.
  state->last = now;
  py::gil_scoped_acquire gil;
  if (PyErr_CheckSignals() == 0) return 0;
  // Moves the pending exception out of the interpreter into the state, which now owns the
  // references. A non-zero return asks the core to stop; raise_failure hands the exception back
  // afterwards.
  PyErr_Fetch(&state->type, &state->value, &state->traceback);
  return 1;
}

// Needs the GIL, so both callers reach it after their release block has closed. Status 3 is an
// interrupt, status 1 becomes ValueError with the core's message, and any other status becomes
// RuntimeError.
[[noreturn]] void raise_failure(std::int32_t status, const char* message,
                                InterruptState* interrupted) {
  if (status == 3) {
    if (interrupted != nullptr && interrupted->type != nullptr) {
      // PyErr_Restore takes over the stored references, and error_already_set then picks up the
      // error that is current in the interpreter, so the restore must come first. The user sees
      // the exception the signal handler raised, not a generic one.
      PyErr_Restore(interrupted->type, interrupted->value, interrupted->traceback);
      throw py::error_already_set();
    }
    // Reached when the core reports an interrupt but no exception was stored.
    PyErr_SetNone(PyExc_KeyboardInterrupt);
    throw py::error_already_set();
  }
  if (status == 1) throw py::value_error(message);
  throw std::runtime_error(std::string("tavrix: ") + message);
}

// All argument checks and Python allocations happen first, with the GIL held; the core then works
// on raw pointers alone. Those pointers stay valid because the object parameters hold references
// until the function returns.
py::dict fit(int storage, std::int64_t n, std::int64_t p, const py::object& values,
             const py::object& indptr, const py::object& indices, const py::object& y,
             int family, const py::dict& params, double ridge, bool intercept, double relgtol,
             double gtol, std::int64_t maxiter, int solver, const py::object& weights,
             const py::object& offset, const py::object& trials, const py::object& beta0,
             bool poll) {
  const tvx_matrix matrix = describe(storage, n, p, values, indptr, indices);
  const double* y_data = vector_data(y, n, "y");
  // Length of the coefficient vector, for beta0 as well as for the result: p = 4 with an intercept
  // needs 5 entries.
  const std::int64_t k = p + (intercept ? 1 : 0);
  const double* start = optional_vector(beta0, k, "beta0");
  const tvx_family_options family_options = family_record(params, n, trials);
  const double* weight_data = optional_vector(weights, n, "sample_weight");
  const double* offset_data = optional_vector(offset, n, "offset");

  tvx_options options;
  // Defaults go in first, so options that this function does not expose keep the library's values.
  tvx_default_options(&options);
  options.family = family;
  options.ridge = ridge;
  options.relgtol = relgtol;
  options.gtol = gtol;
  options.maxiter = maxiter;
  tvx_stop_options stop;
  tvx_default_stop_options(&stop);

  // Solver codes: -1 the spectral default (no record), -2 automatic, 0..7 a record.
  tvx_krylov_options krylov{};
  krylov.solver = solver;
  krylov.jacobi = 1;
  krylov.krylov_rtol = 1e-6;
  krylov.krylov_atol = 0.0;
  // A null record selects the spectral default. The krylov values above are therefore ignored for
  // negative solver codes, unless the automatic choice below supplies a record.
  const tvx_krylov_options* krylov_record = solver >= 0 ? &krylov : nullptr;
  if (solver == -2) {
#ifdef TAVRIX_HAVE_AUTO_SOLVER
    // Only a return value of 1 puts the record to use; otherwise the pointer stays null and the
    // fit runs as it does for code -1. The same happens in a build without
    // TAVRIX_HAVE_AUTO_SOLVER.
    if (tvx_auto_solver(&matrix, intercept ? 1u : 0u, &options, &krylov) == 1) {
      krylov_record = &krylov;
    }
#endif
  } else if (solver < -2 || solver > TVX_SOLVER_NYSTROM) {
    throw py::value_error("unknown solver code");
  }

  py::array_t<double> coef(static_cast<py::ssize_t>(k));
  // The core writes straight into the NumPy array that is returned, so the result is not copied.
  // The pointer is taken here because no Python object may be touched once the GIL is released.
  double* coef_data = coef.mutable_data();
  tvx_info info{};
  char message[kMessageSize] = {0};
  std::int32_t status = 0;
  InterruptState interrupted;
  const std::uint32_t with_intercept = intercept ? 1u : 0u;
  tvx_observation_options observations{};
  observations.weights = weight_data;
  observations.offset = offset_data;
  // Only the main thread runs Python's signal handlers; other threads skip the poll.
  observations.interrupt = poll ? poll_signals : nullptr;
  observations.interrupt_data = &interrupted;
  {
    // The braces bound the release: its destructor takes the GIL back before the status is
    // examined, since both raising and building the result dict need it.
    py::gil_scoped_release release;
    status = tvx_fit_observed(&matrix, y_data, start, &options, &family_options, krylov_record,
                              &stop, &observations, coef_data, &info, nullptr, 0, nullptr,
                              message, kMessageSize, with_intercept, 0u, nullptr, NAN, nullptr);
  }
  if (status != 0) raise_failure(status, message, &interrupted);

  py::dict result;
  result["coef"] = coef;
  result["iterations"] = info.iterations;
  result["inner_iterations"] = info.inner_iterations;
  result["converged"] = info.converged != 0;
  // Recomputed from the returned norms, apart from info.converged: it holds when either gradient
  // test is met. With gtol 0 and relgtol 1e-6, a relative norm of 4e-7 is enough by itself.
  result["gradient_converged"] = info.gradnorm <= options.gtol ||
                                 info.relgradnorm <= options.relgtol;
  result["termination"] = std::string(termination_name(info.termination));
  result["loss"] = info.loss;
  result["gradnorm"] = info.gradnorm;
  result["relgradnorm"] = info.relgradnorm;
  return result;
}

// Follows the same order as fit: check and borrow, allocate, release the GIL, call, then raise or
// build the dict. Here coef is required and must include the intercept when there is one.
py::dict infer(int storage, std::int64_t n, std::int64_t p, const py::object& values,
               const py::object& indptr, const py::object& indices, const py::object& y,
               const py::object& coef, int family, const py::dict& params, bool intercept,
               const py::object& weights, const py::object& offset, const py::object& trials,
               int cov_type, double dispersion) {
  const tvx_matrix matrix = describe(storage, n, p, values, indptr, indices);
  const double* y_data = vector_data(y, n, "y");
  const std::int64_t k = p + (intercept ? 1 : 0);
  const double* coef_data = vector_data(coef, k, "coef");
  const tvx_family_options family_options = family_record(params, n, trials);
  const double* weight_data = optional_vector(weights, n, "sample_weight");
  const double* offset_data = optional_vector(offset, n, "offset");

  tvx_options options;
  tvx_default_options(&options);
  options.family = family;
  // Set explicitly so that the inference runs without a penalty whatever the library's default
  // ridge is.
  options.ridge = 0.0;

  // Explicit strides make the array column-major, where pybind11 would default to row-major. For k
  // = 3 they are 8 and 24 bytes, so entry (i, j) sits at position i + 3j.
  py::array_t<double> covariance({static_cast<py::ssize_t>(k), static_cast<py::ssize_t>(k)},
                                 {static_cast<py::ssize_t>(sizeof(double)),
                                  static_cast<py::ssize_t>(sizeof(double)) * k});
  double* covariance_data = covariance.mutable_data();
  tvx_inference_info info{};
  char message[kMessageSize] = {0};
  std::int32_t status = 0;
  const std::uint32_t with_intercept = intercept ? 1u : 0u;
  tvx_observation_options observations{};
  observations.weights = weight_data;
  observations.offset = offset_data;
  {
    py::gil_scoped_release release;
    status = tvx_infer_observed(&matrix, y_data, coef_data, &options, &family_options,
                                &observations, with_intercept, cov_type, dispersion,
                                covariance_data, &info, message, kMessageSize);
  }
  // No interrupt hook is installed for inference, so there is no stored exception to pass on.
  if (status != 0) raise_failure(status, message, nullptr);

  py::dict result;
  result["covariance"] = covariance;
  // The label comes from what the core reports in info, not from the argument.
  result["cov_type"] = std::string(info.cov_type == TVX_COV_MODEL ? "model" : "sandwich");
  result["estimated_dispersion"] = info.estimated_dispersion != 0;
  result["df_resid"] = info.df_resid;
  result["dispersion"] = info.dispersion;
  result["rcond"] = info.rcond;
  return result;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "Native part of tavrix: the fit and the Wald inference of the C interface.";
  // Checked at import, before any function is registered, so a library with another ABI makes the
  // import fail instead of being called with mismatched structs.
  if (tvx_abi_version() != 1) throw std::runtime_error("tavrix: native ABI mismatch");
#ifdef TAVRIX_HAVE_AUTO_SOLVER
  // Lets Python code find out whether solver code -2 can make an automatic choice in this build.
  m.attr("HAS_AUTO_SOLVER") = true;
#else
  m.attr("HAS_AUTO_SOLVER") = false;
#endif
  // The py::arg names are matched to the C++ parameters by position, so this list must change in
  // step with the signature of fit. Two swapped names of the same type would compile and silently
  // exchange their values.
  m.def("fit", &fit, py::arg("storage"), py::arg("n"), py::arg("p"), py::arg("values"),
        py::arg("indptr"), py::arg("indices"), py::arg("y"), py::arg("family"),
        py::arg("params"), py::arg("ridge"), py::arg("intercept"), py::arg("relgtol"),
        py::arg("gtol"), py::arg("maxiter"), py::arg("solver"), py::arg("weights"),
        py::arg("offset"), py::arg("trials"), py::arg("beta0"), py::arg("poll"),
        "Fit on borrowed arrays; returns the coefficients (intercept first) and the fit summary.");
  m.def("infer", &infer, py::arg("storage"), py::arg("n"), py::arg("p"), py::arg("values"),
        py::arg("indptr"), py::arg("indices"), py::arg("y"), py::arg("coef"),
        py::arg("family"), py::arg("params"), py::arg("intercept"), py::arg("weights"),
        py::arg("offset"), py::arg("trials"), py::arg("cov_type"), py::arg("dispersion"),
        "Wald covariance of unpenalised coefficients (intercept first).");
}
