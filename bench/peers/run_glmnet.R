# glmnet runner (alpha = 0, one lambda, standardize = FALSE); times the glmnet() call only.
suppressPackageStartupMessages({ library(Matrix); library(glmnet) })
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))),
                 "read_data.R"))

a <- parse_args()
ridge <- as.numeric(a$ridge)
intercept <- a$intercept == "1"
x <- read_design(a$data)
y <- read_response(a$data)
n <- length(y)

# glmnet minimises (1/n) * sum of losses + lambda/2 ||b||^2; for the Gaussian family it
# works with y scaled by its standard deviation (divisor n), which moves lambda by s_y.
lambda <- if (a$family == "gaussian") ridge * sqrt(mean((y - mean(y))^2)) / n else ridge / n
fam <- switch(a$family, logistic = "binomial", a$family)

t0 <- wall()
fit <- glmnet(x, y, family = fam, alpha = 0, lambda = lambda, standardize = FALSE,
              intercept = intercept, thresh = as.numeric(a$tol), maxit = 1e7)
seconds <- wall() - t0

beta <- as.numeric(as.matrix(fit$beta))
coef <- if (intercept) c(as.numeric(fit$a0), beta) else beta
write_result(a$out, coef, seconds, list(passes = as.numeric(fit$npasses),
                                        jerr = as.numeric(fit$jerr)))
