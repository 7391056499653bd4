# Tavrix runner through the R package: tavrix.fit() on the matrix, timed around the call.
# Inference and the trace are switched off so the figure is the fit alone; the stop
# rules are those of the C runner (negligible and stalled steps accepted).
suppressPackageStartupMessages({ library(Matrix); library(Tavrix) })
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))),
                 "read_data.R"))

a <- parse_args()
intercept <- a$intercept == "1"
x <- read_design(a$data)
y <- read_response(a$data)
fam <- switch(a$family, logistic = "binomial", a$family)

t0 <- wall()
fit <- tavrix.fit(x, y, family = fam, intercept = intercept, ridge = as.numeric(a$ridge),
                  relgtol = as.numeric(a$tol), gtol = 1e-300, maxiter = 500,
                  accept_negligible = TRUE, accept_stalled = TRUE,
                  inference = FALSE, trace = FALSE)
seconds <- wall() - t0

info <- fit$info
write_result(a$out, unname(fit$coefficients), seconds,
             list(iterations = info$iterations, inner_iterations = info$inner_iterations,
                  restarts = info$restarts, termination = as.character(info$termination_reason)))
