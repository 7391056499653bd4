# tavrix.control(): the numerical settings of a fit in one list, passed as
# `control =` the way glm.control() is; the modelling choices stay named
# arguments of tavrix() and tavrix.fit().

.control_defaults <- list(
  maxiter = 200, gtol = 1e-7, relgtol = 1e-8,
  accept_negligible = FALSE, accept_stalled = FALSE,
  negligible_step_tol = 1e-14, step_reltol = 2^-26, stalled_relgtol = 1e-4,
  rank = 0, krylovdim = 0, inner_maxiter = 100, nesterov = TRUE,
  floor = 1e-6, eta_max = 1e-3, correction_tol = 0.01, resid_tol = 0.5,
  jacobi = TRUE, krylov_rtol = 1e-6, krylov_atol = 0,
  inference_max_p = 1000, trace = TRUE
)

tavrix.control <- function(maxiter = 200, gtol = 1e-7, relgtol = 1e-8,
                           accept_negligible = FALSE, accept_stalled = FALSE,
                           negligible_step_tol = 1e-14, step_reltol = 2^-26,
                           stalled_relgtol = 1e-4,
                           rank = 0, krylovdim = 0, inner_maxiter = 100, nesterov = TRUE,
                           floor = 1e-6, eta_max = 1e-3, correction_tol = 0.01,
                           resid_tol = 0.5,
                           jacobi = TRUE, krylov_rtol = 1e-6, krylov_atol = 0,
                           inference_max_p = 1000, trace = TRUE) {
  values <- mget(names(.control_defaults), envir = environment())
  # Which settings the caller chose: the automatic solver choice fills in
  # the others.
  given <- setdiff(as.character(names(match.call())[-1L]), "")
  number <- function(key, lower = -Inf, integral = FALSE) {
    v <- values[[key]]
    if (!is.numeric(v) || length(v) != 1L || is.na(v) || v < lower ||
        (integral && is.finite(v) && v != round(v))) {
      stop(sprintf("tavrix.control: '%s' must be a single %s number >= %s", key,
                   if (integral) "whole" else "", format(lower)), call. = FALSE)
    }
    as.numeric(v)
  }
  flag <- function(key) {
    v <- values[[key]]
    if (!is.logical(v) || length(v) != 1L || is.na(v)) {
      stop(sprintf("tavrix.control: '%s' must be TRUE or FALSE", key), call. = FALSE)
    }
    v
  }
  for (key in c("maxiter", "inner_maxiter")) values[[key]] <- number(key, 1, TRUE)
  for (key in c("rank", "krylovdim", "inference_max_p")) values[[key]] <- number(key, 0, TRUE)
  for (key in c("gtol", "relgtol", "negligible_step_tol", "step_reltol", "stalled_relgtol",
                "floor", "eta_max", "correction_tol", "resid_tol", "krylov_rtol",
                "krylov_atol")) {
    values[[key]] <- number(key, 0)
  }
  for (key in c("accept_negligible", "accept_stalled", "nesterov", "jacobi", "trace")) {
    values[[key]] <- flag(key)
  }
  structure(values, given = given, class = "tavrix_control")
}

# Settings the fitting functions once took as named arguments: they still
# work, with a warning (once per session and setting) pointing to control.
.warned_settings <- new.env(parent = emptyenv())

.merge_control <- function(control, legacy, caller) {
  if (is.null(control)) control <- tavrix.control()
  if (!is.list(control)) stop("control must be a list made by tavrix.control()", call. = FALSE)
  unknown <- setdiff(names(control), names(.control_defaults))
  if (length(unknown)) {
    stop(sprintf("unknown control setting%s: %s", if (length(unknown) > 1L) "s" else "",
                 paste(unknown, collapse = ", ")), call. = FALSE)
  }
  chosen <- if (inherits(control, "tavrix_control")) {
    as.character(attr(control, "given"))
  } else {
    names(control)
  }
  given <- c(control, legacy[setdiff(names(legacy), names(control))])
  if (length(legacy)) {
    names_legacy <- names(legacy)
    if (is.null(names_legacy) || any(names_legacy == "")) {
      stop(sprintf("%s: unnamed extra arguments", caller), call. = FALSE)
    }
    stray <- setdiff(names_legacy, names(.control_defaults))
    if (length(stray)) {
      stop(sprintf("%s: unused argument%s %s", caller, if (length(stray) > 1L) "s" else "",
                   paste(stray, collapse = ", ")), call. = FALSE)
    }
    fresh <- names_legacy[!vapply(names_legacy, exists, TRUE, envir = .warned_settings,
                                  inherits = FALSE)]
    if (length(fresh)) {
      for (key in fresh) assign(key, TRUE, envir = .warned_settings)
      warning(sprintf(paste("%s: %s as named argument%s %s deprecated; give",
                            "control = tavrix.control(%s) instead"),
                      caller, paste(fresh, collapse = ", "),
                      if (length(fresh) > 1L) "s" else "",
                      if (length(fresh) > 1L) "are" else "is",
                      paste0(fresh, " = ...", collapse = ", ")),
              call. = FALSE)
    }
    # Legacy arguments win over the control list's defaults, as they used to.
    for (key in names_legacy) given[[key]] <- legacy[[key]]
  }
  merged <- do.call(tavrix.control, given[names(given) %in% names(.control_defaults)])
  attr(merged, "given") <- union(chosen, names(legacy))
  merged
}
