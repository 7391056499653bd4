\name{residuals.tavrix}
\alias{residuals.tavrix}
\title{Residuals of a Tavrix Fit}
\description{
  Deviance, Pearson, working or response residuals, defined as for
  \code{\link{glm}} (binomial counts on the proportion scale). For the
  quantile, expectile, Huber and Student t families, which have no
  deviance, deviance residuals are the response residuals.
}
\usage{
\method{residuals}{tavrix}(object, type = c("deviance", "pearson", "working", "response"), ...)
}
\arguments{
  \item{object}{a fit from \code{\link{tavrix}} or \code{\link{tavrix.fit}}.}
  \item{type}{the kind of residuals.}
  \item{...}{unused.}
}
\value{A numeric vector with one residual per observation.}
\examples{
fit <- tavrix(am ~ wt, data = mtcars, family = "binomial")
head(residuals(fit))
head(residuals(fit, type = "pearson"))
head(fitted(fit))
}
\keyword{models}
