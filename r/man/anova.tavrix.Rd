\name{anova.tavrix}
\alias{anova.tavrix}
\alias{drop1.tavrix}
\alias{extractAIC.tavrix}
\title{Analysis of Deviance and Model Selection for Tavrix Fits}
\description{
  \code{anova} of one fit adds its terms one at a time, refitting each model
  with the fit's family, weights, offset, penalty and settings; of several
  nested fits, it compares them in turn. \code{drop1} refits the model
  without each term. Tables, tests and their columns are those of
  \code{\link{anova.glm}} and \code{\link{drop1}} for glm fits.
  \code{extractAIC} gives the degrees of freedom and AIC, so that
  \code{\link{add1}} and \code{\link{step}} work as for glm fits.
}
\usage{
\method{anova}{tavrix}(object, ..., dispersion = NULL, test = NULL)
\method{drop1}{tavrix}(object, scope, scale = 0,
      test = c("none", "Rao", "LRT", "Chisq", "F"), k = 2, ...)
\method{extractAIC}{tavrix}(fit, scale = 0, k = 2, ...)
}
\arguments{
  \item{object, fit}{a fit from \code{\link{tavrix}} (from a formula, for
    \code{anova} of one fit and \code{drop1}).}
  \item{...}{further fits to compare, for \code{anova}; unused otherwise.}
  \item{dispersion}{the dispersion the tests scale deviances by; by default
    1 for the binomial, Poisson and negative binomial families and
    Pearson's estimate from the largest model otherwise.}
  \item{test}{\code{"Chisq"} (or \code{"LRT"}), \code{"F"} or \code{"Cp"};
    the Rao score test is not available.}
  \item{scope, scale, k}{as for \code{\link{drop1}} and
    \code{\link{extractAIC}}.}
}
\details{
  For ridge fits the refitted models keep the penalty, the residual degrees
  of freedom are effective ones, and the deviance differences are not
  likelihood-ratio statistics. The families without a deviance (quantile,
  expectile, Huber, Student t) are refused. \code{step} needs a likelihood:
  it stops with an error for quasi families, as for glm fits.
}
\value{An object of class \code{"anova"}, or for \code{extractAIC} the
  degrees of freedom and the AIC.}
\examples{
if (requireNamespace("MASS", quietly = TRUE)) {
  bw <- transform(MASS::birthwt, race = factor(race))
  fit <- tavrix(low ~ age + lwt + race + smoke, data = bw, family = "binomial")
  print(anova(fit, test = "Chisq"))
  print(drop1(fit, test = "Chisq"))
  smaller <- update(fit, . ~ . - age)
  print(anova(smaller, fit, test = "LRT"))
  print(formula(step(fit, trace = 0)))
}
}
\keyword{models}
