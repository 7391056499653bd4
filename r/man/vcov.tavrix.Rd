\name{vcov.tavrix}
\alias{vcov.tavrix}
\alias{confint.tavrix}
\title{Covariance Matrix and Wald Confidence Intervals}
\description{
  The Wald covariance of the coefficients computed after the fit, and
  confidence intervals from it (with t quantiles when the dispersion was
  estimated, normal quantiles otherwise). Both stop with the reason when
  inference did not run.
}
\usage{
\method{vcov}{tavrix}(object, ...)
\method{confint}{tavrix}(object, parm, level = 0.95, ...)
}
\arguments{
  \item{object}{a fit from \code{\link{tavrix}} or \code{\link{tavrix.fit}}.}
  \item{parm}{coefficients, by name or position; all by default.}
  \item{level}{confidence level.}
  \item{...}{unused.}
}
\value{The covariance matrix, or a matrix of lower and upper limits.}
\examples{
fit <- tavrix(breaks ~ wool + tension, data = warpbreaks, family = "poisson")
vcov(fit)
confint(fit)
robust <- tavrix(breaks ~ wool + tension, data = warpbreaks, family = "poisson",
                 cov_type = "sandwich")
sqrt(diag(vcov(robust)))
}
\keyword{models}
