\name{tidy.tavrix}
\alias{tidy.tavrix}
\alias{glance.tavrix}
\alias{augment.tavrix}
\title{Tidy Summaries of a Tavrix Fit}
\description{
  Methods for the \pkg{generics} (and so \pkg{broom}) verbs, with the
  columns \pkg{broom} gives glm fits. \code{tidy} gives one row per
  coefficient, \code{glance} one row for the model, \code{augment} the data
  with fitted values, residuals and influence measures.
}
\usage{
\method{tidy}{tavrix}(x, conf.int = FALSE, conf.level = 0.95, exponentiate = FALSE, ...)
\method{glance}{tavrix}(x, ...)
\method{augment}{tavrix}(x, data = NULL, newdata = NULL,
        type.predict = c("link", "response"),
        type.residuals = c("deviance", "pearson"), se_fit = FALSE, ...)
}
\arguments{
  \item{x}{a fit from \code{\link{tavrix}} or \code{\link{tavrix.fit}}.}
  \item{conf.int, conf.level}{add Wald confidence intervals (t-based when
    the dispersion is estimated) at this level.}
  \item{exponentiate}{exponentiate the estimates and interval bounds.}
  \item{data}{the data to augment; by default the model frame.}
  \item{newdata}{new data, augmented with predictions only.}
  \item{type.predict, type.residuals}{scale of \code{.fitted} and kind of
    \code{.resid}.}
  \item{se_fit}{add \code{.se.fit}.}
  \item{...}{unused.}
}
\details{
  \code{tidy}'s standard errors, statistics, p-values and intervals are
  \code{NA} when the fit has no inference (ridge fits). \code{glance} gives
  \code{null.deviance}, \code{df.null}, \code{logLik}, \code{AIC},
  \code{BIC}, \code{deviance}, \code{df.residual} and \code{nobs}.
  \code{augment} adds \code{.fitted}, \code{.resid}, and for formula fits
  \code{.std.resid} (the chosen residuals standardised as
  \code{\link{rstandard}} does), \code{.hat}, \code{.sigma} and
  \code{.cooksd}, computed from the weighted (and for ridge fits penalised)
  Gram matrix. Results are tibbles when \pkg{tibble} is installed.
}
\value{A tibble or data frame.}
\examples{
fit <- tavrix(am ~ wt + hp, data = mtcars, family = "binomial")
if (requireNamespace("broom", quietly = TRUE)) {
  broom::tidy(fit, conf.int = TRUE, exponentiate = TRUE)
  broom::glance(fit)
  head(broom::augment(fit))
}
}
\keyword{models}
