\name{tavrix.path}
\alias{tavrix.path}
\alias{tavrix.path.default}
\alias{tavrix.path.formula}
\alias{coef.tavrix.path}
\alias{predict.tavrix.path}
\alias{print.tavrix.path}
\alias{plot.tavrix.path}
\title{Ridge Path of a Tavrix Model}
\description{
  Fits a decreasing sequence of ridge values in one native call: each value
  starts from the coefficients of the previous one, and the inner solver's
  state (spectral estimate or factorisation) is carried along, so a path of
  50 values costs far less than 50 separate fits.
}
\usage{
tavrix.path(x, ...)

\method{tavrix.path}{default}(x, y, family = "gaussian", ridge = NULL, nridge = 50,
            ridge_min_ratio = 1e-4, weights = NULL, offset = NULL,
            intercept = TRUE, trials = NULL, control = NULL, ...)

\method{tavrix.path}{formula}(x, data, family = "gaussian", ..., weights, offset,
            subset, na.action, sparse = FALSE)

\method{coef}{tavrix.path}(object, ridge = NULL, exact = FALSE, ...)

\method{predict}{tavrix.path}(object, newx = NULL, ridge = NULL,
        type = c("link", "response"), newoffset = NULL, exact = FALSE,
        newdata = NULL, ...)

\method{print}{tavrix.path}(x, digits = max(3L, getOption("digits") - 3L), ...)

\method{plot}{tavrix.path}(x, xlab = "log(ridge)", ylab = "Coefficients", ...)
}
\arguments{
  \item{x}{numeric matrix or \code{dgCMatrix} (rows are observations), or a
    model formula (then \code{data} holds its variables). For
    \code{print} and \code{plot}, the path.}
  \item{y}{response, as for \code{\link{tavrix.fit}}.}
  \item{family}{family name or R family object, as for \code{\link{tavrix.fit}}.}
  \item{ridge}{ridge values to fit; sorted into decreasing order. \code{NULL}
    builds the default sequence (see Details).}
  \item{nridge, ridge_min_ratio}{length of the default sequence and the ratio
    of its last value to its first.}
  \item{weights}{prior weights (finite, \eqn{\ge 0}); a zero weight removes
    the row from the fit exactly.}
  \item{offset}{offsets added to the linear predictor.}
  \item{intercept}{fit an (unpenalised) intercept.}
  \item{trials}{binomial trials, as for \code{\link{tavrix.fit}}.}
  \item{control}{a list of numerical settings, e.g. from
    \code{\link{tavrix.control}}; only the solver settings are read.}
  \item{...}{for the default method, numerical settings by name
    (\code{solver}, \code{maxiter}, \code{gtol}, \code{relgtol},
    \code{nesterov}, \code{rank}, \code{jacobi}, \code{krylov_rtol}, ...,
    with the meanings and defaults of \code{\link{tavrix.control}};
    \code{solver} is one of \code{"auto"} (default), \code{"spectral"},
    \code{"accelerated"}, \code{"cg"}, \code{"cgls"}, \code{"cr"},
    \code{"lsqr"}, \code{"lsmr"}, \code{"cholesky"}, \code{"nystrom"}), the path's own
    \code{gap_reltol} and \code{predictor} (see Details) and family
    parameters (\code{theta}, \code{tau}, ...). For the formula method, the
    arguments of the default method.}
  \item{data, subset, na.action}{as for \code{\link{glm}}; \code{weights}
    and \code{offset} are then looked up in \code{data}, and
    \code{offset()} terms of the formula are used.}
  \item{sparse}{build a sparse model matrix from the formula.}
  \item{object}{a \code{"tavrix.path"} object.}
  \item{exact}{\code{FALSE}: interpolate between the fitted values;
    \code{TRUE}: refit at the requested ridge values.}
  \item{newx, newdata}{new rows: a matrix with the columns of \code{x}, or
    (formula fits) a data frame.}
  \item{type}{\code{"link"} for the linear predictor, \code{"response"} for
    the mean (a probability for binomial families).}
  \item{newoffset}{offsets of the new rows; required when the fit had an
    offset given as an argument.}
  \item{digits, xlab, ylab}{printing and plotting controls.}
}
\details{
  The objective at ridge value \eqn{r} is the negative log-likelihood
  summed over the rows (with prior weights) plus
  \eqn{\frac{r}{2}\|\beta\|^2} over the slopes, the intercept unpenalised,
  exactly as for \code{\link{tavrix.fit}} with \code{ridge = r}.

  \strong{Default sequence.} At the intercept-only fit (with the weights and
  offset) the gradient of the log-likelihood with respect to slope \eqn{j}
  is \eqn{g_j = x_j^\top s}, \eqn{s_i} the derivative of row \eqn{i}'s
  weighted log-likelihood with respect to its linear predictor
  (\eqn{w_i(y_i - \mu_i)} for the canonical links). One Newton step from
  zero gives a slope of about \eqn{g_j / (r + x_j^\top W x_j)}, below
  \eqn{\max_j |g_j| / r}. The sequence therefore starts at
  \eqn{r_{max} = 1000 \max_j |g_j|}, where no slope exceeds about
  \eqn{10^{-3}} (glmnet's factor for \code{alpha = 0} is the same, through
  its floor of 0.001 on \code{alpha}), and runs down to
  \code{ridge_min_ratio * r_max} in \code{nridge} log-spaced values.

  \strong{Accuracy and speed along the path.} Each value starts from the
  cubic extrapolation, in \eqn{\log(r)}, of the last values' coefficients
  (\code{predictor = TRUE}; kept only when it lowers the objective), so a
  value usually needs one Newton step. A value ends, besides the gradient
  tests of \code{\link{tavrix.control}} (relative to the gradient at the
  path's start), after a full Newton step whose predicted decrease
  \eqn{-g^\top d/2} was at most \code{gap_reltol} (default \eqn{10^{-8}})
  times the objective: the objective is then within about that relative gap
  of the value's optimum, and the step brings it closer. Naming \code{gtol}
  or \code{relgtol} without \code{gap_reltol} turns this rule off (the
  gradient tolerance asked for then decides); \code{gap_reltol = 0} does
  too. Such values report \code{termination} 6 in \code{info}.

  \strong{Relation to other software.} With \eqn{n} rows (or \eqn{n =
  \sum_i w_i} with prior weights) and \code{standardize = FALSE}:
  \itemize{
    \item glmnet (\code{alpha = 0}), binomial and Poisson:
      \code{ridge = n * lambda}.
    \item glmnet, Gaussian: glmnet divides \eqn{y} by its standard deviation
      \eqn{s_y} (divisor \eqn{n}) before fitting, so
      \code{ridge = n * lambda / s_y}.
    \item scikit-learn \code{LogisticRegression(C = C)} (L2, intercept
      unpenalised): \code{ridge = 1 / C}.
    \item scikit-learn \code{Ridge(alpha = alpha)}: \code{ridge = alpha}.
    \item scikit-learn \code{PoissonRegressor(alpha = alpha)}:
      \code{ridge = n * alpha}.
  }
  The glmnet relations are checked in the package's tests at every value of
  a path.

  \strong{Interpolation.} With \code{exact = FALSE}, \code{coef} and
  \code{predict} at a ridge between two fitted values interpolate the
  coefficients linearly in \eqn{\log(r)} between the two neighbours (in
  \eqn{r} itself on a last segment ending at 0), and clamp values outside
  the fitted range to its ends, as glmnet does with \code{exact = FALSE}.
  \code{exact = TRUE} fits the requested values (a path through them).
}
\value{
  An object of class \code{"tavrix.path"}: \code{ridge} (the values, in
  decreasing order), \code{coefficients} (a \eqn{P \times L} matrix, one
  column per value, rows named as the coefficients), \code{deviance},
  \code{null.deviance} (intercept-only fit) and \code{dev.ratio} (fraction
  of deviance explained; \code{NA} for the families without a deviance),
  \code{converged} and \code{iterations} per value, \code{info} (a data
  frame of per-value fit summaries), \code{family}, \code{solver}
  and \code{call}.

  \code{coef} returns a \eqn{P \times k} matrix for \eqn{k} requested
  values (the whole matrix for \code{ridge = NULL}); \code{predict} an
  \eqn{m \times k} matrix.
}
\seealso{\code{\link{cv.tavrix}} to choose the ridge value by
  cross-validation; \code{\link{tavrix.fit}} for one fit with inference.}
\examples{
set.seed(1)
x <- matrix(rnorm(400 * 5), 400, 5)
y <- rbinom(400, 1, plogis(x \%*\% c(1, -1, 0.5, 0, 0)))
path <- tavrix.path(x, y, family = "binomial", nridge = 20)
path
coef(path, ridge = 10)
predict(path, x[1:3, ], ridge = c(100, 10), type = "response")
plot(path)
}
