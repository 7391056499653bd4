\name{Tavrix-package}
\alias{Tavrix-package}
\alias{Tavrix}
\docType{package}
\title{Ridge-Penalised Generalised Linear Models by Spectrally Preconditioned Newton}
\description{
  Tavrix fits ridge-penalised generalised linear models on dense or sparse
  design matrices by a truncated Newton method. Each Newton system is solved
  approximately by conjugate gradients preconditioned with a low-rank Lanczos
  estimate of the Newton matrix, which is kept across iterations and
  corrected or rebuilt when the curvature drifts. Unpenalised fits come with
  Wald inference: model-based or sandwich covariance.

  Use \code{\link{tavrix}} with a formula and a data frame, or
  \code{\link{tavrix.fit}} with a numeric matrix or a
  \code{\link[Matrix:dgCMatrix-class]{dgCMatrix}}. Fits have the methods
  users of \code{\link{glm}} expect: \code{summary}, \code{coef},
  \code{vcov}, \code{confint}, \code{predict}, \code{fitted},
  \code{residuals}, \code{weights}, \code{logLik}, \code{AIC}, \code{BIC},
  \code{nobs}, \code{deviance}, \code{anova}, \code{drop1}, \code{add1},
  \code{step}, \code{update}, \code{model.matrix}, \code{model.frame},
  \code{formula}, broom's \code{tidy}, \code{glance} and \code{augment}
  (\code{\link{tidy.tavrix}}), and a \code{plot} of the convergence trace.
  Prior weights and offsets are taken as by \code{glm}; numerical settings
  are grouped by \code{\link{tavrix.control}}.
}
\section{Families}{
  \tabular{lll}{
    name \tab R family object \tab model \cr
    \code{"gaussian"} \tab \code{gaussian()} \tab least squares \cr
    \code{"binomial"} \tab \code{binomial()} \tab logistic regression; with a two-column
      response or \code{trials}, binomial counts \cr
    \code{"probit"} \tab \code{binomial(link = "probit")} \tab probit regression \cr
    \code{"poisson"} \tab \code{poisson()} \tab Poisson, log link \cr
    \code{"quasipoisson"} \tab \code{quasipoisson()} \tab Poisson fit, dispersion
      estimated \cr
    \code{"quasibinomial"} \tab \code{quasibinomial()} \tab binomial fit (logit or
      probit), dispersion estimated \cr
    \code{"Gamma"} \tab \code{Gamma()} \tab Gamma, inverse link (as in glm) \cr
    \code{"Gamma_inverse"} \tab \code{Gamma()} \tab Gamma, inverse link \cr
    \code{"gamma"} \tab \code{Gamma(link = "log")} \tab Gamma, log link \cr
    \code{"negative.binomial"} \tab \code{MASS::negative.binomial(theta)} \tab negative
      binomial with known \code{theta}, log link \cr
    \code{"tweedie"} \tab \code{statmod::tweedie(p, link.power = 0)} \tab Tweedie with
      variance power \code{power} in [1, 2], log link \cr
    \code{"gaussian_log"} \tab \code{gaussian(link = "log")} \tab least squares on
      \eqn{e^\eta}{exp(eta)} \cr
    \code{"quantile"} \tab \tab smoothed check loss (\code{tau}, \code{smoothing}) \cr
    \code{"expectile"} \tab \tab asymmetric squared loss (\code{tau}) \cr
    \code{"huber"} \tab \tab pseudo-Huber loss (\code{delta}) \cr
    \code{"student"} \tab \tab Student t regression (\code{nu}, \code{sigma}) \cr
  }
  A name that \code{glm} also knows means what it means to \code{glm}:
  \code{"Gamma"} is \code{Gamma()} with the inverse link (in version
  1.0.0 it meant the log link, which is now \code{"gamma"}), and
  \code{"quasipoisson"} and \code{"quasibinomial"} are the quasi families.
  The library's own names (\code{"logistic"}, \code{"probit"},
  \code{"gamma"}, \code{"gaussian_log"}, \code{"tweedie"} and the others)
  keep their meaning. The quasi families fit the Poisson or binomial model
  and estimate the dispersion from Pearson's statistic over the residual
  degrees of freedom, with t tests and no likelihood (\code{AIC} is
  \code{NA}), as \code{glm}. \code{"inverse.gaussian"}, \code{"quasi"}
  and any other family or link, for example \code{binomial(link =
  "cloglog")}, are refused with an error.
}
\seealso{\code{\link{tavrix}}, \code{\link{summary.tavrix}}, \code{\link{plot.tavrix}}}
\keyword{package}
\keyword{models}
\keyword{regression}
