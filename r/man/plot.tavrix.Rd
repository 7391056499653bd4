\name{plot.tavrix}
\alias{plot.tavrix}
\title{Plot the Convergence Trace of a Tavrix Fit}
\description{
  The gradient norm at every outer iteration on a log scale, with the
  action taken on the spectral preconditioner at that step marked
  (\code{initial} build, \code{reuse}, \code{correct}ion, \code{restart}
  and their failures), and the gradient tolerance the fit aims for as a
  dashed line.
}
\usage{
\method{plot}{tavrix}(x, main = "Convergence", ...)
}
\arguments{
  \item{x}{a fit made with \code{control = tavrix.control(trace = TRUE)}
    (the default).}
  \item{main}{plot title.}
  \item{...}{further graphical parameters for \code{\link{plot.default}}.}
}
\value{\code{x}, invisibly.}
\examples{
fit <- tavrix(am ~ wt + hp + qsec, data = mtcars, family = "binomial")
plot(fit)
}
\keyword{hplot}
