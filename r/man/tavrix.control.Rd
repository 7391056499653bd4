\name{tavrix.control}
\alias{tavrix.control}
\title{Numerical Settings of a Tavrix Fit}
\description{
  Groups the tolerances, iteration limits and inner-solver settings of
  \code{\link{tavrix}} and \code{\link{tavrix.fit}}, passed as
  \code{control =} in the way \code{\link{glm.control}} is. Settings given
  as named arguments of the fitting functions, as in version 1.0.0, still
  work and win over \code{control}; each gives a deprecation warning once
  per session.
}
\usage{
tavrix.control(maxiter = 200, gtol = 1e-7, relgtol = 1e-8,
               accept_negligible = FALSE, accept_stalled = FALSE,
               negligible_step_tol = 1e-14, step_reltol = 2^-26,
               stalled_relgtol = 1e-4,
               rank = 0, krylovdim = 0, inner_maxiter = 100, nesterov = TRUE,
               floor = 1e-6, eta_max = 1e-3, correction_tol = 0.01,
               resid_tol = 0.5,
               jacobi = TRUE, krylov_rtol = 1e-6, krylov_atol = 0,
               inference_max_p = 1000, trace = TRUE)
}
\arguments{
  \item{maxiter}{limit on outer (Newton) iterations.}
  \item{gtol, relgtol}{the fit has converged when the gradient norm is at
    most \code{gtol} or at most \code{relgtol} times one plus the initial
    gradient norm.}
  \item{accept_negligible, accept_stalled}{let a negligible Newton direction
    or a stalled step end the fit as converged. Both are off here (the
    library itself has them on): such an ending need not meet the gradient
    tolerances, and inference is then refused.}
  \item{negligible_step_tol, step_reltol, stalled_relgtol}{thresholds of
    those two rules.}
  \item{rank}{number of eigenpairs the preconditioner uses; 0 chooses 10
    for 20 or more coefficients and one less than their number otherwise.}
  \item{krylovdim}{dimension of the first Lanczos attempt; 0 = automatic.}
  \item{inner_maxiter}{limit on inner iterations per Newton step.}
  \item{nesterov}{Nesterov extrapolation of the outer iterates. It costs one
    more product with the design per iteration; with
    \code{solver = "cholesky"} turning it off was faster for moderate
    tolerances in the package's benchmarks, while keeping it saved a Newton
    step for tight ones.}
  \item{floor}{shift added to the eigenvalues inside the preconditioner.}
  \item{eta_max}{relative residual at which the inner solve stops. The
    default 1e-3 (the library's is 0.5) gives nearly exact Newton steps,
    which take fits to the gradient tolerances in few iterations.}
  \item{correction_tol, resid_tol}{drift above which the spectral estimate
    is corrected, and eigen-residual accepted for an estimate.}
  \item{jacobi, krylov_rtol, krylov_atol}{Jacobi scaling and relative and
    absolute tolerances of the least-squares Krylov solvers. With
    \code{solver = "auto"} the tolerances and \code{nesterov} are the
    rule's unless set here explicitly; the values shown apply to a named
    solver.}
  \item{inference_max_p}{with \code{inference = TRUE}, Wald inference (and
    the effective degrees of freedom of ridge fits) only up to this many
    coefficients.}
  \item{trace}{record the per-iteration trace used by
    \code{\link{plot.tavrix}}.}
}
\value{A list of class \code{"tavrix_control"}.}
\seealso{\code{\link{tavrix}}}
\examples{
fit <- tavrix(mpg ~ wt + hp, data = mtcars,
              control = tavrix.control(gtol = 1e-10, maxiter = 50))
fit$info$iterations
}
\keyword{models}
