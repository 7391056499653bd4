# R's glm (IRLS with a QR solve) for the unpenalised fit; times glm.fit() only, on the
# model matrix glm() would build, an intercept column in front of X.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))),
                 "read_data.R"))

a <- parse_args()
fam <- switch(a$family, logistic = binomial(), poisson = poisson(), gaussian = gaussian())
intercept <- a$intercept == "1"
x <- read_design(a$data, extra_ones = intercept)
y <- read_response(a$data)

t0 <- wall()
fit <- glm.fit(x, y, family = fam,
               control = glm.control(epsilon = as.numeric(a$tol), maxit = 1000))
seconds <- wall() - t0

write_result(a$out, unname(coef(fit)), seconds,
             list(iterations = fit$iter, converged = as.numeric(fit$converged)))
