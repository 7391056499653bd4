\name{summary.tavrix}
\alias{summary.tavrix}
\alias{print.summary.tavrix}
\alias{print.tavrix}
\title{Summarise a Tavrix Fit}
\description{
  The coefficient table with standard errors, z or t statistics and
  p-values when Wald inference ran (t when the dispersion was estimated),
  otherwise the reason why there are no standard errors; the dispersion,
  the null and residual deviance with their degrees of freedom (effective
  ones for ridge fits) and AIC where the family has them, and how the fit
  ended.
}
\usage{
\method{summary}{tavrix}(object, ...)
\method{print}{summary.tavrix}(x, digits = max(3L, getOption("digits") - 3L),
      signif.stars = getOption("show.signif.stars"), ...)
\method{print}{tavrix}(x, digits = max(3L, getOption("digits") - 3L), max_print = 50L, ...)
}
\arguments{
  \item{object, x}{a fit from \code{\link{tavrix}} or \code{\link{tavrix.fit}},
    or its summary.}
  \item{digits}{significant digits to print.}
  \item{signif.stars}{print significance stars.}
  \item{max_print}{largest number of coefficients \code{print} shows.}
  \item{...}{passed on to \code{\link{printCoefmat}}.}
}
\value{
  \code{summary} returns an object of class \code{"summary.tavrix"} with
  \code{coefficients} (a matrix: estimates, and when inference ran standard
  errors, statistics and p-values), \code{inference}, \code{dispersion},
  \code{deviance}, \code{df.residual}, \code{null.deviance},
  \code{df.null}, \code{edf}, \code{aic}, \code{nobs}, \code{info} and
  the convergence line.
}
\seealso{\code{\link{tavrix}}, \code{\link{vcov.tavrix}}}
\examples{
fit <- tavrix(mpg ~ wt + hp, data = mtcars)
fit
summary(fit)
summary(fit)$coefficients
}
\keyword{models}
