# The R side of the demo: Tavrix on real data shipped with R's MASS package
# and on a large generated sparse logistic problem, with summaries printed and
# the convergence plots written to a PNG file.
# Usage: Rscript scripts/demo-r.R <libdir> <outdir>
args <- commandArgs(trailingOnly = TRUE)
libdir <- if (length(args) >= 1L) args[[1L]] else .libPaths()[1L]
outdir <- if (length(args) >= 2L) args[[2L]] else "."
dir.create(outdir, showWarnings = FALSE, recursive = TRUE)
suppressPackageStartupMessages({
  library(Tavrix, lib.loc = libdir)
  library(Matrix)
  library(MASS)
})

banner <- function(text) cat("\n", strrep("=", 78), "\n", text, "\n", strrep("=", 78), "\n", sep = "")
# dispersion = 1 where glm would estimate one the family fixes (negative binomial).
agreement <- function(fit, reference, dispersion = NULL) {
  reference_se <- sqrt(diag(vcov(reference, dispersion = dispersion)))
  cat(sprintf("largest difference from glm: coefficients %.1e, standard errors %.1e\n",
              max(abs(coef(fit) - coef(reference))),
              max(abs(sqrt(diag(vcov(fit))) - reference_se))))
}

banner("1. Low birth weight (MASS::birthwt): logistic regression")
birthwt$race <- factor(birthwt$race, labels = c("white", "black", "other"))
low_formula <- low ~ age + lwt + race + smoke + ptl + ht + ui
logistic <- tavrix(low_formula, data = birthwt, family = "binomial")
print(summary(logistic))
agreement(logistic, glm(low_formula, data = birthwt, family = binomial))
cat("odds ratios with 95% Wald intervals:\n")
print(round(exp(cbind(OR = coef(logistic), confint(logistic))), 3))

banner("2. Days absent from school (MASS::quine): negative binomial")
# theta estimated by MASS::glm.nb, then held fixed in the Tavrix fit
nb_formula <- Days ~ Eth + Sex + Age + Lrn
theta <- glm.nb(nb_formula, data = quine)$theta
counts <- tavrix(nb_formula, data = quine, family = negative.binomial(theta))
print(summary(counts))
agreement(counts, glm(nb_formula, data = quine, family = negative.binomial(theta),
                      control = glm.control(epsilon = 1e-12)), dispersion = 1)
robust <- update(counts, cov_type = "sandwich")
cat("model-based and sandwich standard errors:\n")
print(round(cbind(model = sqrt(diag(vcov(counts))), sandwich = sqrt(diag(vcov(robust)))), 4))

banner("3. Car insurance claims (MASS::Insurance): Poisson rate model, exposure as an offset")
Insurance$Group <- factor(Insurance$Group, ordered = FALSE)
Insurance$Age <- factor(Insurance$Age, ordered = FALSE)
rate_formula <- Claims ~ District + Group + Age + offset(log(Holders))
claims <- tavrix(rate_formula, data = Insurance, family = poisson())
print(summary(claims))
cat("AIC:", AIC(claims), " deviance:", deviance(claims), "on", df.residual(claims), "df\n")
agreement(claims, glm(rate_formula, data = Insurance, family = poisson,
                      control = glm.control(epsilon = 1e-12)))
cat("analysis of deviance (terms added in turn):\n")
print(anova(claims, test = "Chisq"))

banner("4. A generated sparse logistic problem: 100000 x 10000, about 20 entries per row")
set.seed(2024)
n <- 100000
p <- 10000
x <- rsparsematrix(n, p, density = 20 / p, rand.x = function(k) rnorm(k))
truth <- rnorm(p) * (runif(p) < 0.2)
y <- rbinom(n, 1, plogis(as.vector(x %*% truth) - 0.5))
cat(sprintf("design: %d x %d dgCMatrix with %d stored entries\n", n, p, length(x@x)))
timing <- system.time(big <- tavrix.fit(x, y, family = "binomial", ridge = 1))
print(big, max_print = 8)
cat(sprintf("elapsed %.1f s; correlation of estimates with the truth %.3f\n",
            timing[["elapsed"]], cor(coef(big)[-1], truth)))
cat("first rows of the convergence trace:\n")
print(head(big$trace[, c("iteration", "inner", "loss", "gradnorm", "relgradnorm",
                         "step", "spectrum")], 8), digits = 4)

png_file <- file.path(outdir, "tavrix-convergence.png")
png(png_file, width = 1400, height = 600, res = 120)
par(mfrow = c(1, 2))
plot(big, main = "Sparse logistic, 100000 x 10000")
plot(counts, main = "Negative binomial, MASS::quine")
invisible(dev.off())
cat("\nconvergence plots written to", png_file, "\n")
