\name{predict.tavrix}
\alias{predict.tavrix}
\title{Predictions from a Tavrix Fit}
\description{
  The linear predictor, the mean or each term's contribution for the fitted
  data, for new data through the formula's terms, or for a new design
  matrix. Offsets are included: for new data, the formula's
  \code{offset()} terms and the fit's \code{offset} argument are evaluated
  in it; for a new design matrix of a fit with an offset, give
  \code{offset}.
}
\usage{
\method{predict}{tavrix}(object, newdata = NULL, newx = NULL,
        type = c("link", "response", "terms"), se.fit = FALSE,
        offset = NULL, na.action = na.pass, ...)
}
\arguments{
  \item{object}{a fit from \code{\link{tavrix}} or \code{\link{tavrix.fit}}.}
  \item{newdata}{a data frame, for fits made from a formula.}
  \item{newx}{a numeric matrix or \code{dgCMatrix} with the columns of the
    fitted design (without an intercept column).}
  \item{type}{\code{"link"} for the linear predictor, \code{"response"} for
    the mean (a probability for binomial counts), \code{"terms"} for the
    terms' contributions to the linear predictor, centred as
    \code{predict.glm} does, for formula fits.}
  \item{offset}{offsets of the predicted rows; for new data it replaces the
    fit's \code{offset} argument (formula offset terms are still added).}
  \item{na.action}{unused: new data rows with missing values give
    \code{NA}. For the fitted data, a fit made with
    \code{na.action = na.exclude} pads the predictions with \code{NA}.}
  \item{se.fit}{also return standard errors from the Wald covariance (on the
    response scale by the delta method).}
  \item{...}{unused.}
}
\value{A vector of predictions (a matrix for \code{type = "terms"}), or
  with \code{se.fit = TRUE} a list with \code{fit}, \code{se.fit} and
  \code{residual.scale}.}
\examples{
fit <- tavrix(breaks ~ wool + tension, data = warpbreaks, family = "poisson")
predict(fit, data.frame(wool = "B", tension = c("L", "H")), type = "response")

x <- as.matrix(mtcars[, c("wt", "hp")])
mfit <- tavrix.fit(x, mtcars$mpg)
predict(mfit, newx = x[1:3, ], se.fit = TRUE)
}
\keyword{models}
