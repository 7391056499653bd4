# Tavrix runner through the R package: tavrix.fit() on the matrix, timed around the call.
# Inference and the trace are switched off so the figure is the fit alone; the stop
# rules are those of the C runner (negligible and stalled steps accepted).
# With --defaults 1 it runs what a new user types instead: family, intercept, ridge
# and relgtol, every other argument (solver, inference, stop rules) left at its default.
suppressPackageStartupMessages({ library(Matrix); library(Tavrix) })
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))),
                 "read_data.R"))

a <- parse_args()
intercept <- a$intercept == "1"
x <- read_design(a$data)
y <- read_response(a$data)
fam <- switch(a$family, logistic = "binomial", a$family)

defaults <- identical(a$defaults, "1")
ridge <- as.numeric(a$ridge)
tol <- as.numeric(a$tol)

t0 <- wall()
fit <- if (defaults) {
  tavrix.fit(x, y, family = fam, intercept = intercept, ridge = ridge,
             control = tavrix.control(relgtol = tol))
} else {
  tavrix.fit(x, y, family = fam, intercept = intercept, ridge = ridge, inference = FALSE,
             control = tavrix.control(relgtol = tol, gtol = 1e-300, maxiter = 500,
                                      accept_negligible = TRUE, accept_stalled = TRUE,
                                      trace = FALSE))
}
seconds <- wall() - t0

info <- fit$info
write_result(a$out, unname(fit$coefficients), seconds,
             list(iterations = info$iterations, inner_iterations = info$inner_iterations,
                  restarts = info$restarts, termination = as.character(info$termination_reason)))
