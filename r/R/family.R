# Response families: the library's catalogue ids, resolved from a name or an
# R family object, with the link and variance functions the methods need.

# A name glm() knows means what glm() means by it ("Gamma" is the inverse
# link); the library's own names keep theirs ("gamma" is the log link).
.tavrix_family_names <- c(
  gaussian = 0L, binomial = 1L, logistic = 1L, probit = 2L, poisson = 3L,
  Gamma = 11L, gamma = 4L, negative.binomial = 5L, quantile = 6L,
  expectile = 7L, huber = 8L, student = 9L, gaussian_log = 10L,
  Gamma_inverse = 11L, tweedie = 12L, quasipoisson = 3L, quasibinomial = 1L
)

# glm() family names the library cannot fit.
.glm_only_families <- c("inverse.gaussian", "quasi")

# Family name and link of each id, as printed.
.tavrix_family_labels <- list(
  `0` = c("gaussian", "identity"), `1` = c("binomial", "logit"),
  `2` = c("binomial", "probit"), `3` = c("poisson", "log"),
  `4` = c("Gamma", "log"), `5` = c("negative.binomial", "log"),
  `6` = c("quantile", "identity"), `7` = c("expectile", "identity"),
  `8` = c("huber", "identity"), `9` = c("student", "identity"),
  `10` = c("gaussian", "log"), `11` = c("Gamma", "inverse"),
  `12` = c("tweedie", "log"), `13` = c("binomial", "logit")
)

# Which parameter each family reads.
.tavrix_family_parameters <- list(
  `5` = "theta", `6` = c("tau", "smoothing"), `7` = "tau", `8` = "delta",
  `9` = c("nu", "sigma"), `12` = "power"
)

.tavrix_parameter_defaults <- c(theta = 1, tau = 0.5, smoothing = 0.1,
                                delta = 1, nu = 4, sigma = 1, power = 1.5)

.no_counterpart <- function(family, link) {
  stop(sprintf("family '%s' with link '%s' has no counterpart in Tavrix",
               family, link), call. = FALSE)
}

# The id and parameters an R family object stands for.
.from_family_object <- function(fam) {
  name <- fam$family
  link <- fam$link
  if (identical(name, "gaussian")) {
    if (link == "identity") return(list(id = 0L))
    if (link == "log") return(list(id = 10L))
  } else if (identical(name, "binomial")) {
    if (link == "logit") return(list(id = 1L))
    if (link == "probit") return(list(id = 2L))
  } else if (identical(name, "poisson")) {
    if (link == "log") return(list(id = 3L))
  } else if (identical(name, "quasipoisson")) {
    if (link == "log") return(list(id = 3L, quasi = TRUE))
  } else if (identical(name, "quasibinomial")) {
    if (link == "logit") return(list(id = 1L, quasi = TRUE))
    if (link == "probit") return(list(id = 2L, quasi = TRUE))
  } else if (identical(name, "Gamma")) {
    if (link == "log") return(list(id = 4L))
    if (link == "inverse") return(list(id = 11L))
  } else if (startsWith(name, "Negative Binomial(")) {
    theta <- get0(".Theta", envir = environment(fam$variance), inherits = FALSE)
    if (link == "log" && is.numeric(theta)) {
      return(list(id = 5L, parameters = list(theta = theta)))
    }
  } else if (identical(name, "Tweedie")) {
    power <- get0("p", envir = environment(fam$variance), inherits = FALSE)
    link_power <- get0("lambda", envir = environment(fam$linkfun), inherits = FALSE)
    if (identical(link, "mu^0") || identical(link_power, 0)) {
      return(list(id = 12L, parameters = list(power = power)))
    }
  }
  .no_counterpart(name, link)
}

# Resolves the family argument of tavrix.fit into a description of the model:
# catalogue id, printed name and link, and the parameters given to the library.
tavrix_family <- function(family, parameters = list(), trials = FALSE) {
  if (is.function(family)) family <- family()
  if (inherits(family, "tavrix_family")) {
    resolved <- list(id = family$id, parameters = family$parameters, quasi = family$quasi)
    if (resolved$id == 13L) resolved$id <- 1L
  } else if (inherits(family, "family")) {
    resolved <- .from_family_object(family)
  } else if (is.character(family) && length(family) == 1L) {
    if (family %in% .glm_only_families) {
      stop(sprintf("family '%s' has no counterpart in Tavrix", family), call. = FALSE)
    }
    id <- .tavrix_family_names[family]
    if (is.na(id)) {
      stop(sprintf("unknown family '%s'; known names: %s", family,
                   paste(names(.tavrix_family_names), collapse = ", ")),
           call. = FALSE)
    }
    resolved <- list(id = unname(id), quasi = startsWith(family, "quasi"))
  } else {
    stop("family must be a family name, an R family object or a family function",
         call. = FALSE)
  }
  given <- resolved$parameters
  if (is.null(given)) given <- list()
  for (key in names(parameters)) {
    if (!is.null(given[[key]]) && !isTRUE(all.equal(given[[key]], parameters[[key]]))) {
      stop(sprintf("'%s' is given both by the family and as an argument", key),
           call. = FALSE)
    }
    given[[key]] <- parameters[[key]]
  }
  id <- resolved$id
  if (trials) {
    if (id != 1L && id != 13L) {
      label <- .tavrix_family_labels[[as.character(id)]]
      stop(sprintf(paste("a two-column (successes, failures) response or trials need",
                         "the binomial family with logit link, not %s (%s)"),
                   label[1], label[2]), call. = FALSE)
    }
    id <- 13L
  }
  label <- .tavrix_family_labels[[as.character(id)]]
  quasi <- isTRUE(resolved$quasi)
  if (quasi) label[1] <- paste0("quasi", label[1])
  # Parameters the family reads, with the library's defaults filled in for display.
  reads <- .tavrix_family_parameters[[as.character(id)]]
  values <- as.list(.tavrix_parameter_defaults[reads])
  for (key in intersect(names(given), reads)) values[[key]] <- given[[key]]
  structure(list(id = id, family = label[1], link = label[2],
                 parameters = given, values = values, quasi = quasi),
            class = "tavrix_family")
}

.format_family <- function(x) {
  extra <- ""
  if (length(x$values)) {
    extra <- paste0(", ", paste(names(x$values), "=",
                                vapply(x$values, format, "", digits = 4),
                                collapse = ", "))
  }
  trials <- if (x$id == 13L) " with trials" else ""
  sprintf("%s%s (link: %s%s)", x$family, trials, x$link, extra)
}

# Inverse link: the mean on the response scale (a probability for binomial
# with trials, as in glm).
.linkinv <- function(fam, eta) {
  switch(fam$link,
         identity = eta,
         logit = stats::plogis(eta),
         probit = stats::pnorm(eta),
         log = exp(pmin(eta, 700)),
         inverse = 1 / eta)
}

.mu_eta <- function(fam, eta) {
  switch(fam$link,
         identity = rep(1, length(eta)),
         logit = stats::dlogis(eta),
         probit = stats::dnorm(eta),
         log = exp(pmin(eta, 700)),
         inverse = -1 / eta^2)
}

# .linkinv and .mu_eta together (slope NULL unless asked for): the logit,
# probit and log links in one compiled pass that gives the same values.
.mean_and_slope <- function(fam, eta, slope = TRUE) {
  code <- match(fam$link, c("logit", "probit", "log"))
  if (!is.na(code)) return(tvx_mean_and_slope(as.numeric(eta), code))
  list(mean = .linkinv(fam, eta), slope = if (slope) .mu_eta(fam, eta))
}

# Variance function on the response scale of .linkinv.
.variance <- function(fam, mu) {
  v <- fam$values
  switch(as.character(fam$id),
         `1` = , `2` = , `13` = mu * (1 - mu),
         `3` = mu,
         `4` = , `11` = mu^2,
         `5` = mu + mu^2 / v$theta,
         `12` = mu^v$power,
         rep(1, length(mu)))
}

.is_residual_model <- function(fam) fam$id %in% 6:9

# Families whose dispersion is 1 unless they are quasi families.
.is_unit_dispersion <- function(fam) fam$id %in% c(1L, 2L, 3L, 5L, 13L) && !isTRUE(fam$quasi)

.is_binomial <- function(fam) fam$id %in% c(1L, 2L, 13L)
