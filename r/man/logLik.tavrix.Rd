\name{logLik.tavrix}
\alias{logLik.tavrix}
\alias{deviance.tavrix}
\alias{nobs.tavrix}
\alias{df.residual.tavrix}
\alias{family.tavrix}
\alias{weights.tavrix}
\alias{formula.tavrix}
\alias{model.frame.tavrix}
\alias{model.matrix.tavrix}
\title{Likelihood, Deviance and Other Accessors of a Tavrix Fit}
\description{
  \code{logLik} gives the log-likelihood at the fitted coefficients as
  \code{\link{glm}} computes it for the same family (so that \code{AIC} and
  \code{BIC} compare with glm fits); it is \code{NA} for the quantile,
  expectile, Huber and Tweedie families, which have no likelihood here.
  \code{deviance} is the sum of the unit deviances (\code{NA} where there is
  none). \code{nobs}, \code{df.residual} and \code{family} return the number
  of observations with a nonzero weight, that number less the (effective)
  degrees of freedom, and the resolved family. All follow \code{glm} with
  prior weights, except that Gaussian fits with zero weights count only the
  weighted rows (\code{glm} reports an infinite AIC there). \code{weights}
  gives the prior weights (for binomial counts, times the trials, as
  \code{glm}) or the working weights. \code{formula},
  \code{model.frame} (rebuilt from the call when it was not kept) and
  \code{model.matrix} serve fits made from a formula.
}
\usage{
\method{logLik}{tavrix}(object, ...)
\method{deviance}{tavrix}(object, ...)
\method{nobs}{tavrix}(object, ...)
\method{df.residual}{tavrix}(object, ...)
\method{family}{tavrix}(object, ...)
\method{weights}{tavrix}(object, type = c("prior", "working"), ...)
\method{formula}{tavrix}(x, ...)
\method{model.frame}{tavrix}(formula, ...)
\method{model.matrix}{tavrix}(object, ...)
}
\arguments{
  \item{object}{a fit from \code{\link{tavrix}} or \code{\link{tavrix.fit}}.}
  \item{x, formula}{a fit from \code{\link{tavrix}}.}
  \item{type}{prior or working weights.}
  \item{...}{unused; for \code{model.frame}, \code{data},
    \code{subset} or \code{na.action} to build the frame with.}
}
\details{
  For a ridge fit the log-likelihood is that of the penalised estimates,
  and its degrees of freedom (used by \code{AIC}, \code{BIC} and the
  residual degrees of freedom) are the effective ones: the trace of the hat
  matrix \eqn{\tilde X(\tilde X^T W \tilde X + \lambda \Pi)^{-1}\tilde X^T W}{X (X'WX + ridge Pi)^-1 X'W},
  with \eqn{\tilde X}{X} the design with its intercept column, \eqn{W} the
  working weights at the fit and \eqn{\Pi}{Pi} the identity with a zero
  for an unpenalised intercept. They are computed when there are at most
  \code{inference_max_p} coefficients (see \code{\link{tavrix.control}})
  and for the families with a variance function, and are \code{NA}
  otherwise.
}
\value{A \code{"logLik"} object, a number, or the family description.}
\examples{
fit <- tavrix(breaks ~ wool + tension, data = warpbreaks, family = "poisson")
logLik(fit)
AIC(fit)
BIC(fit)
deviance(fit)
nobs(fit)
}
\keyword{models}
