\name{logLik.tavrix}
\alias{logLik.tavrix}
\alias{deviance.tavrix}
\alias{nobs.tavrix}
\alias{df.residual.tavrix}
\alias{family.tavrix}
\title{Likelihood, Deviance and Other Accessors of a Tavrix Fit}
\description{
  \code{logLik} gives the log-likelihood at the fitted coefficients as
  \code{\link{glm}} computes it for the same family (so that \code{AIC} and
  \code{BIC} compare with glm fits); it is \code{NA} for the quantile,
  expectile, Huber and Tweedie families, which have no likelihood here.
  \code{deviance} is the sum of the unit deviances (\code{NA} where there is
  none). \code{nobs}, \code{df.residual} and \code{family} return the number
  of observations, \eqn{n - P}{n - P} and the resolved family.
}
\usage{
\method{logLik}{tavrix}(object, ...)
\method{deviance}{tavrix}(object, ...)
\method{nobs}{tavrix}(object, ...)
\method{df.residual}{tavrix}(object, ...)
\method{family}{tavrix}(object, ...)
}
\arguments{
  \item{object}{a fit from \code{\link{tavrix}} or \code{\link{tavrix.fit}}.}
  \item{...}{unused.}
}
\details{
  For a ridge fit the log-likelihood is that of the penalised estimates,
  and its degrees of freedom still count every coefficient.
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
