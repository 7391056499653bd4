\name{cv.tavrix}
\alias{cv.tavrix}
\alias{cv.tavrix.default}
\alias{cv.tavrix.formula}
\alias{coef.cv.tavrix}
\alias{predict.cv.tavrix}
\alias{print.cv.tavrix}
\alias{plot.cv.tavrix}
\title{Cross-Validation of the Ridge Value}
\description{
  K-fold cross-validation over a ridge path (\code{\link{tavrix.path}}),
  summarised the way \code{cv.glmnet} summarises it, with an exact
  leave-one-out shortcut and GCV for the Gaussian family.
}
\usage{
cv.tavrix(x, ...)

\method{cv.tavrix}{default}(x, y, family = "gaussian", ridge = NULL, nfolds = 10,
          foldid = NULL, type.measure = c("deviance", "mse", "mae", "class", "auc"),
          weights = NULL, offset = NULL, loo = FALSE, nridge = 50,
          ridge_min_ratio = 1e-4, intercept = TRUE, trials = NULL,
          control = NULL, threads = NULL, ...)

\method{cv.tavrix}{formula}(x, data, family = "gaussian", ..., weights, offset,
          subset, na.action, sparse = FALSE)

\method{coef}{cv.tavrix}(object, s = c("ridge.1se", "ridge.min"), ...)

\method{predict}{cv.tavrix}(object, newx = NULL, s = c("ridge.1se", "ridge.min"), ...)

\method{print}{cv.tavrix}(x, digits = max(3L, getOption("digits") - 3L), ...)

\method{plot}{cv.tavrix}(x, xlab = "log(ridge)", ylab = x$name, ...)
}
\arguments{
  \item{x, y, family, ridge, weights, offset, intercept, trials, control,
    nridge, ridge_min_ratio, data, subset, na.action, sparse}{as for
    \code{\link{tavrix.path}}; the sequence is built once from all rows.
    For \code{print} and \code{plot}, the \code{"cv.tavrix"} object.}
  \item{nfolds}{number of folds (at least 3) when \code{foldid} is not given;
    rows are assigned at random with \code{sample}, so set a seed to
    repeat a split.}
  \item{foldid}{fold of each row, numbered \code{1, ..., K} (\eqn{K \ge 3}).}
  \item{type.measure}{held-out loss: \code{"deviance"} (unit deviance;
    binomial probabilities clipped to \eqn{[10^{-5}, 1-10^{-5}]}),
    \code{"mse"}, \code{"mae"}, \code{"class"} (misclassification, binary
    responses) or \code{"auc"} (area under the ROC curve per fold, binary
    responses, at least 10 rows per fold). For binomial families
    \code{"mse"} and \code{"mae"} count both classes, as cv.glmnet does:
    \eqn{2(y-p)^2} and \eqn{2|y-p|}.}
  \item{threads}{number of fold paths fitted at once, each on a thread of
    its own; \code{NULL} (the default) uses as many as OpenMP would
    (\env{OMP_NUM_THREADS}, else the number of cores), except for a dense
    \code{x} while R's BLAS is a multi-threaded OpenBLAS: then one path
    after another, each spread over the cores by BLAS. Results do not
    depend on it.}
  \item{loo}{\code{TRUE}: exact leave-one-out (Gaussian family only,
    \code{"mse"}, \code{"deviance"} or \code{"mae"}).}
  \item{...}{numerical settings and family parameters, as for
    \code{\link{tavrix.path}}; for the formula method, the arguments of the
    default method.}
  \item{object}{a \code{"cv.tavrix"} object.}
  \item{s}{\code{"ridge.1se"}, \code{"ridge.min"} or ridge values;
    further arguments (\code{type}, \code{newoffset}, \code{exact}) go to
    the methods of \code{\link{tavrix.path}}.}
  \item{newx}{new rows.}
  \item{digits, xlab, ylab}{printing and plotting controls.}
}
\details{
  \strong{Folds.} A fold whose training part has \eqn{n_k} of the \eqn{n}
  rows is fitted at \code{ridge * n_k / n} for every value of the
  sequence: the same penalty per row as the fit on all rows (the ridge
  multiplies a sum over rows, glmnet's \code{lambda} a mean). This is what
  makes the curve comparable with \code{cv.glmnet} at \code{lambda = ridge /
  n} with the same \code{foldid} (binomial and Poisson; glmnet rescales a
  Gaussian response per fold). The rule counts rows, also when prior
  weights are given.

  The training part of a fold is given to the library by giving the held-out
  rows zero prior weight (a zero weight removes a row exactly), so \eqn{X}
  is never copied. The alternative, copying each fold's training rows once,
  makes each product with \eqn{X} cheaper by the held-out share (10\% at
  10 folds) but allocates and fills (\eqn{1 - 1/K}) of \eqn{X} per fold;
  on the text-like sparse logistic benchmark (bench/path_cv.R, 6000 x 3000,
  10 folds, 50 values) the two took the same time within the machine's
  noise, so the copy-free way is used.

  \strong{Threads.} The path on all rows and the \eqn{K} fold paths are
  fitted in one call of the library, up to \code{threads} of them at once,
  each whole on one thread (its sparse products stay on that thread). Each
  path gives exactly the numbers it gives when fitted alone, so the result
  is the same for every \code{threads}; \code{threads = 1} fits them one
  after another on R's own thread. The processor time is that of the
  separate fits; the elapsed time falls with the threads, down to the time
  of the slowest path. Dense products go to R's BLAS: a multi-threaded
  OpenBLAS called from several paths at once makes them queue for its
  threads, which is why dense designs default to one path at a time; with
  a single-threaded BLAS (R's reference BLAS, or
  \env{OPENBLAS_NUM_THREADS=1}) they run at once like sparse ones. Ctrl-C
  stops every path.

  Every fold path, like the path on all rows, starts each value from the
  extrapolation of its last solutions and ends it by the gap rule of
  \code{\link{tavrix.path}} (\code{gap_reltol}, default \eqn{10^{-8}});
  on the benchmark above the curve is within \eqn{3 \times 10^{-7}}
  (relative) of the curve of tightly converged fits.

  \strong{Summary.} \code{cvm} is the mean held-out loss: the weighted mean
  within each fold, then the mean over folds weighted by their total
  weight (fold sizes without prior weights). \code{cvsd} is the weighted
  standard deviation of the fold means divided by \eqn{\sqrt{K-1}}. For
  \code{"auc"} the per-fold value is the AUC of that fold, ties counting
  one half. \code{ridge.min} is the largest ridge with the smallest
  \code{cvm} (largest for AUC) and \code{ridge.1se} the largest ridge whose
  \code{cvm} is within one \code{cvsd} of it. All of this is computed as
  cv.glmnet computes it.

  \strong{Exact leave-one-out.} With \code{loo = TRUE}, or one fold per row
  (\code{foldid = 1:n} or \code{nfolds = n}) for the Gaussian family, no
  fold is refitted. By the fold rule every leave-one-out fit uses
  \eqn{r' = r (n-1)/n}, a penalty shared by all \eqn{n} of them; the
  prediction of row \eqn{i} from the fit without it is then
  \eqn{y_i - e_i / (1 - h_{ii})}, with \eqn{e_i} and \eqn{h_{ii}} the
  residual and hat-matrix diagonal of the fit on all rows at \eqn{r'}
  (weighted: \eqn{h_{ii} = w_i x_i^\top (X^\top W X + r' D)^{-1} x_i}).
  One eigendecomposition of the centred cross-product gives every ridge
  value; it needs \eqn{P \le 5000}. \code{gcv} reports generalised
  cross-validation for the fit on all rows at each ridge \eqn{r}:
  \eqn{\sum_i w_i e_i^2 / n / (1 - \mathrm{tr}(H)/n)^2}.
}
\value{
  An object of class \code{"cv.tavrix"}: \code{ridge}, \code{cvm},
  \code{cvsd}, \code{cvup = cvm + cvsd}, \code{cvlo = cvm - cvsd},
  \code{name} (of the measure), \code{type.measure}, \code{ridge.min},
  \code{ridge.1se}, \code{index} (their positions in \code{ridge}),
  \code{gcv} (leave-one-out only, else \code{NULL}), \code{loo},
  \code{foldid}, \code{fit.preval} (held-out linear predictors, rows by
  ridge values) and \code{tavrix.fit}, the \code{\link{tavrix.path}}
  fitted on all rows. \code{coef} and \code{predict} evaluate that path at
  \code{s}.
}
\seealso{\code{\link{tavrix.path}}, \code{\link{tavrix.fit}}.}
\examples{
set.seed(2)
x <- matrix(rnorm(300 * 6), 300, 6)
y <- rbinom(300, 1, plogis(x \%*\% c(1, -1, 0.5, 0, 0, 0)))
cv <- cv.tavrix(x, y, family = "binomial", nridge = 20, nfolds = 5)
cv
coef(cv, s = "ridge.min")
plot(cv)

yg <- drop(x \%*\% c(1, -1, 0.5, 0, 0, 0)) + rnorm(300)
loo <- cv.tavrix(x, yg, loo = TRUE, type.measure = "mse", nridge = 20)
loo$ridge.min
}
