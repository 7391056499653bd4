\name{tavrix}
\alias{tavrix}
\alias{tavrix.fit}
\title{Fit a Ridge-Penalised Generalised Linear Model}
\description{
  \code{tavrix} fits a generalised linear model, optionally with a ridge
  penalty, from a formula and a data frame, in the manner of
  \code{\link{glm}}. \code{tavrix.fit} is the workhorse behind it and takes a
  numeric matrix or a sparse \code{dgCMatrix} directly, which the fit
  borrows without copying.
}
\usage{
tavrix(formula, data, family = "gaussian", weights, subset, na.action,
       offset, sparse = FALSE, model = TRUE, contrasts = NULL,
       control = tavrix.control(), ...)

tavrix.fit(x, y, family = "gaussian", intercept = TRUE, ridge = 0,
           penalize_intercept = FALSE,
           theta = NULL, tau = NULL, smoothing = NULL, delta = NULL,
           nu = NULL, sigma = NULL, power = NULL, trials = NULL,
           start = NULL,
           solver = c("auto", "spectral", "accelerated", "cg", "cgls", "cr",
                      "lsqr", "lsmr", "cholesky", "nystrom"),
           weights = NULL, offset = NULL,
           inference = TRUE, cov_type = c("auto", "model", "sandwich"),
           dispersion = NA, control = tavrix.control(), ...)
}
\arguments{
  \item{formula}{a model formula as for \code{\link{glm}}. A two-column
    response \code{cbind(successes, failures)} with the binomial family fits
    binomial counts. \code{offset()} terms add known offsets to the linear
    predictor.}
  \item{data, subset, na.action, contrasts}{as for \code{\link{glm}};
    \code{na.action = na.exclude} pads residuals, fitted values and
    predictions with \code{NA}.}
  \item{weights}{prior weights, as for \code{\link{glm}}: each row's loss
    (negative log-likelihood) is multiplied by its weight. Rows of weight
    zero contribute nothing and are not counted in \code{nobs} or the
    residual degrees of freedom. With the binomial family a response of
    proportions takes the numbers of trials as weights.}
  \item{offset}{known offsets added to the linear predictor (also given by
    \code{offset()} terms in the formula; both are summed).}
  \item{control}{numerical settings, made by \code{\link{tavrix.control}}.}
  \item{sparse}{build the design with \code{\link[Matrix]{sparse.model.matrix}}
    instead of \code{\link{model.matrix}}; useful for factors with many levels.}
  \item{model}{keep the model frame in the fit (needed for standard errors of
    predictions on the fitted data).}
  \item{...}{for \code{tavrix}, further arguments of \code{tavrix.fit}.
    For both, the settings of \code{\link{tavrix.control}} given by name,
    as in version 1.0.0: they still work, with a deprecation warning once
    per session.}
  \item{x}{a numeric matrix or a \code{dgCMatrix} (other sparse
    \pkg{Matrix} classes are converted), without an intercept column.}
  \item{y}{the response: a numeric, logical or factor vector (binary
    families: the first factor level is failure), or a two-column matrix of
    successes and failures.}
  \item{family}{a family name, an R family object or a family function; see
    \code{\link{Tavrix-package}} for the catalogue.}
  \item{intercept}{add an intercept (the library adds the column of ones).}
  \item{ridge}{weight \eqn{\lambda}{lambda} of the penalty
    \eqn{\frac{\lambda}{2}\sum_j \beta_j^2}{lambda/2 * sum(beta^2)} added to
    the summed (weighted) loss (negative log-likelihood). Inference is not
    available for penalised fits; their residual degrees of freedom and AIC
    count effective degrees of freedom (see \code{\link{logLik.tavrix}}).}
  \item{penalize_intercept}{include the intercept in the penalty.}
  \item{theta}{negative binomial size (variance \eqn{\mu + \mu^2/\theta}{mu + mu^2/theta}); default 1.}
  \item{tau}{quantile or expectile level in (0, 1); default 0.5.}
  \item{smoothing}{smoothing width of the quantile loss; default 0.1.}
  \item{delta}{transition of the pseudo-Huber loss; default 1.}
  \item{nu, sigma}{degrees of freedom and scale of the Student t family;
    defaults 4 and 1.}
  \item{power}{Tweedie variance power in [1, 2]; default 1.5.}
  \item{trials}{binomial trials (one value or one per observation), the
    alternative to a two-column response.}
  \item{start}{starting coefficients (intercept first); by default the
    intercept starts at the link of the mean response.}
  \item{solver}{inner solver. \code{"auto"} (the default) lets the library
    choose from the shape of the problem (its C function
    \code{tvx_auto_solver}): a dense design with at most 2000 coefficients
    (intercept included) gets \code{"cholesky"}; sparse designs of any
    density and wider dense ones get \code{"cg"} with the Jacobi diagonal and
    \code{krylov_rtol = 0.1} (a truncated inner solve; the outer iterations
    still meet \code{gtol} and \code{relgtol}). On generated problems of
    10^4-10^5 rows (logistic, Poisson and Gaussian, ridge 0 to 100, with and
    without intercept) \code{"spectral"} was 2-30 times slower than the
    chosen solver, which made the fewest passes over the data; the choice
    between \code{"cholesky"} and \code{"cg"} follows the cost of a Gram
    matrix against 100-250 products with the design (figures in the
    README's section "Choosing the inner solver" and
    \file{bench/auto_rule_bench.cpp} in the sources). \code{jacobi},
    \code{krylov_rtol}, \code{krylov_atol} or \code{nesterov} set
    explicitly in \code{control} still apply to the chosen solver. The other names choose
    directly: \code{"spectral"} (conjugate gradients with the Lanczos
    spectral preconditioner, the library's default without a choice),
    \code{"accelerated"} (accelerated gradient with the same
    preconditioner), the Jacobi-scaled least-squares Krylov methods
    \code{"cg"}, \code{"cgls"}, \code{"cr"}, \code{"lsqr"}, \code{"lsmr"},
    a direct \code{"cholesky"} solve, or \code{"nystrom"} (conjugate
    gradients on the Jacobi-scaled system, preconditioned by a randomized
    Nystrom estimate of its \code{rank} + 1 largest eigenpairs; \code{jacobi},
    \code{krylov_rtol} and \code{krylov_atol} apply as for \code{"cg"}). The fit records the solver that ran
    in \code{solver} and whether it was chosen automatically in
    \code{solver_automatic}; \code{print} and \code{summary} show both.}
  \item{inference}{\code{TRUE}: Wald inference when there are at most
    \code{inference_max_p} coefficients; \code{"always"}: whatever their
    number; \code{FALSE}: none (\code{inference_max_p} is a setting of
    \code{\link{tavrix.control}}).}
  \item{cov_type}{\code{"model"}: inverse Fisher information times the
    dispersion; \code{"sandwich"}: robust covariance with the small-sample
    factor \eqn{n/(n-P)}{n/(n - P)}; \code{"auto"}: sandwich for the
    quantile, expectile, Huber and Student t families, model otherwise.}
  \item{dispersion}{a fixed dispersion, or \code{NA} to estimate it from
    Pearson residuals for the Gaussian, Gamma, Tweedie and quasi families (it
    is 1 for the others).}
}
\details{
  The fit minimises the summed per-observation loss plus the ridge term by
  a truncated Newton method with a backtracking line search. Inference is
  attempted only for unpenalised fits that met the gradient tolerance and
  have more observations than coefficients; when it is refused or fails,
  the fit is still returned and \code{summary} says why. Results are
  deterministic: the same data and settings give bit-identical results.

  A fit can be stopped with Ctrl-C (Esc in the GUIs): the library checks
  for an interrupt between iterations and every few inner iterations, frees
  what the fit holds and R signals an interrupt condition (of class
  \code{"tavrix_interrupted"}, \code{"interrupt"}), which
  \code{tryCatch(..., interrupt = )} can catch and which otherwise returns
  to the prompt as any interrupt does.
}
\value{
  An object of class \code{"tavrix"}, a list with, among others,
  \item{coefficients}{named coefficients, intercept first.}
  \item{linear.predictors, fitted.values}{\eqn{\eta}{eta} and the mean
    (a probability for binomial counts).}
  \item{family}{the resolved family with its parameters.}
  \item{y, prior.weights, weights, offset, residuals}{as in a \code{glm}
    fit: the response (proportions for binomial counts), the prior weights
    (times the trials for binomial counts), the working weights, the offset
    (\code{NULL} without one) and the working residuals.}
  \item{deviance, null.deviance, aic, df.residual, df.null, edf, nobs}{the
    deviance of the fit and of the model with only an intercept (and the
    offset), AIC, residual and null degrees of freedom, the (effective)
    degrees of freedom of the fit and the number of rows with a nonzero
    weight.}
  \item{info}{summary of the run: \code{gradient_converged},
    \code{termination_reason} (\code{"gradient"}, \code{"maxiter"},
    \code{"line_search_failed"}, \code{"inner_breakdown"},
    \code{"negligible_step"}, \code{"stalled_step"}), \code{converged},
    \code{iterations}, \code{inner_iterations}, \code{restarts} (Lanczos
    builds), \code{corrections}, \code{loss}, \code{gradnorm},
    \code{relgradnorm}, \code{eigresidual}.}
  \item{solver, solver_automatic}{the inner solver that ran
    (\code{"cholesky"}, \code{"cg"}, \code{"spectral"}, ...) and whether
    \code{solver = "auto"} chose it.}
  \item{trace}{a data frame with one row per iteration (when
    \code{tavrix.control(trace = TRUE)}, the default): counters, objective,
    log-likelihood, loss, gradient norms, inner residual, eigen-residual,
    step and the spectral
    preconditioner's action.}
  \item{inference}{\code{status} (\code{"ok"}, \code{"disabled"},
    \code{"skipped"} or \code{"unavailable"}) and \code{reason}; when
    \code{"ok"} also \code{covariance}, \code{cov_type},
    \code{estimated_dispersion}, \code{df_resid}, \code{dispersion} and
    \code{rcond}.}
}
\seealso{\code{\link{summary.tavrix}}, \code{\link{predict.tavrix}},
  \code{\link{plot.tavrix}}, \code{\link{glm}}}
\examples{
fit <- tavrix(breaks ~ wool + tension, data = warpbreaks, family = "poisson")
summary(fit)

# logistic regression on a matrix, dense and sparse
x <- as.matrix(mtcars[, c("wt", "hp")])
tavrix.fit(x, mtcars$am, family = binomial())
xs <- Matrix::Matrix(x, sparse = TRUE)
coef(tavrix.fit(xs, mtcars$am, family = "binomial"))

# a ridge fit: no standard errors, summary says why
summary(tavrix(mpg ~ ., data = mtcars, ridge = 5))

# an offset: claim rates per policy holder
if (requireNamespace("MASS", quietly = TRUE)) {
  rates <- tavrix(Claims ~ District + Group + Age + offset(log(Holders)),
                  data = MASS::Insurance, family = "poisson")
  print(anova(rates, test = "Chisq"))
}

# proportions with the numbers of trials as weights
esoph$trials <- esoph$ncases + esoph$ncontrols
tavrix(ncases / trials ~ agegp, data = esoph, weights = trials,
       family = "binomial")

# binomial counts
counts <- data.frame(dead = c(1, 4, 9, 13, 18), dose = 1:5)
tavrix(cbind(dead, 20 - dead) ~ dose, data = counts, family = "binomial")
}
\keyword{models}
\keyword{regression}
