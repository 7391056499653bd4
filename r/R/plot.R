# plot(): the convergence trace, gradient norm per iteration on a log scale,
# with the spectral preconditioner's action at each step marked.

.spectrum_styles <- data.frame(
  action = c("initial", "reuse", "correct", "restart", "correct-fail",
             "restart+correct", "restart+fail", "-"),
  pch = c(17L, 1L, 16L, 15L, 4L, 18L, 8L, 3L),
  col = c("#1b9e77", "grey40", "#7570b3", "#d95f02", "#e7298a", "#66a61e",
          "#e6ab02", "black"),
  stringsAsFactors = FALSE
)

plot.tavrix <- function(x, main = "Convergence", ...) {
  trace <- x$trace
  if (is.null(trace) || nrow(trace) == 0L) {
    stop("the fit has no trace; refit with control = tavrix.control(trace = TRUE)",
         call. = FALSE)
  }
  gradnorm <- pmax(trace$gradnorm, .Machine$double.xmin)
  # The gradient test passes below gtol or relgtol times 1 + the initial norm.
  start_scale <- trace$gradnorm[1L] / trace$relgradnorm[1L]
  threshold <- max(x$settings$gtol, x$settings$relgtol * start_scale)
  if (!is.finite(threshold)) threshold <- x$settings$gtol
  styles <- .spectrum_styles[match(trace$spectrum, .spectrum_styles$action), ]
  grDevices::dev.hold()
  on.exit(grDevices::dev.flush())
  graphics::plot(trace$iteration, gradnorm, log = "y", type = "l", col = "grey70",
                 xlab = "iteration", ylab = "gradient norm", main = main,
                 ylim = range(c(gradnorm, threshold)), ...)
  graphics::points(trace$iteration, gradnorm, pch = styles$pch, col = styles$col)
  graphics::abline(h = threshold, lty = 2, col = "grey50")
  shown <- .spectrum_styles[.spectrum_styles$action %in% trace$spectrum, ]
  graphics::legend("topright", legend = c(shown$action, "gradient tolerance"),
                   pch = c(shown$pch, NA), lty = c(rep(NA, nrow(shown)), 2),
                   col = c(shown$col, "grey50"), bty = "n", cex = 0.8)
  invisible(x)
}
