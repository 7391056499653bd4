\name{predict.tavrix}
\alias{predict.tavrix}
\title{Predictions from a Tavrix Fit}
\description{
  The linear predictor or the mean for the fitted data, for new data
  through the formula's terms, or for a new design matrix.
}
\usage{
\method{predict}{tavrix}(object, newdata = NULL, newx = NULL,
        type = c("link", "response"), se.fit = FALSE, ...)
}
\arguments{
  \item{object}{a fit from \code{\link{tavrix}} or \code{\link{tavrix.fit}}.}
  \item{newdata}{a data frame, for fits made from a formula.}
  \item{newx}{a numeric matrix or \code{dgCMatrix} with the columns of the
    fitted design (without an intercept column).}
  \item{type}{\code{"link"} for the linear predictor, \code{"response"} for
    the mean (a probability for binomial counts).}
  \item{se.fit}{also return standard errors from the Wald covariance (on the
    response scale by the delta method).}
  \item{...}{unused.}
}
\value{A vector of predictions, or with \code{se.fit = TRUE} a list with
  \code{fit} and \code{se.fit}.}
\examples{
fit <- tavrix(breaks ~ wool + tension, data = warpbreaks, family = "poisson")
predict(fit, data.frame(wool = "B", tension = c("L", "H")), type = "response")

x <- as.matrix(mtcars[, c("wt", "hp")])
mfit <- tavrix.fit(x, mtcars$mpg)
predict(mfit, newx = x[1:3, ], se.fit = TRUE)
}
\keyword{models}
