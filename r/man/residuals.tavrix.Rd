\name{residuals.tavrix}
\alias{residuals.tavrix}
\title{Residuals of a Tavrix Fit}
\description{
  Deviance, Pearson, working, response or partial residuals, defined as for
  \code{\link{glm}} with prior weights (binomial counts on the proportion
  scale; rows of weight zero have zero deviance and Pearson residuals).
  A fit made with \code{na.action = na.exclude} pads them with \code{NA}. For the
  quantile, expectile, Huber and Student t families, which have no
  deviance, deviance residuals are the response residuals.
}
\usage{
\method{residuals}{tavrix}(object, type = c("deviance", "pearson", "working", "response", "partial"), ...)
}
\arguments{
  \item{object}{a fit from \code{\link{tavrix}} or \code{\link{tavrix.fit}}.}
  \item{type}{the kind of residuals.}
  \item{...}{unused.}
}
\value{A numeric vector with one residual per observation; for
  \code{"partial"}, a matrix with one column per term.}
\examples{
fit <- tavrix(am ~ wt, data = mtcars, family = "binomial")
head(residuals(fit))
head(residuals(fit, type = "pearson"))
head(fitted(fit))
}
\keyword{models}
