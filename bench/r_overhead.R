# What the R package costs around the library's fit: tavrix.fit() with default
# arguments on the peer problems, timed whole and split into the registered fit
# routine and everything else. Usage:
#   Rscript bench/r_overhead.R [--data DIR] [--problems a,b] [--repeats 3] [--profile 1]
# DIR holds the peer data sets (bench/peers/data/full). With --profile N, N more
# fits per problem run under Rprof and the top of their time list is printed.
# With --split 1 every call of the routine is repeated untimed-for-the-total with
# its trace and inference switched off, and once more with only the trace off,
# which shows what each of the two costs.
suppressPackageStartupMessages({ library(Matrix); library(Tavrix) })
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))
source(file.path(here, "peers", "read_data.R"))

a <- parse_args()
data <- if (is.null(a$data)) file.path(here, "peers", "data", "full") else a$data
repeats <- if (is.null(a$repeats)) 3L else as.integer(a$repeats)
profile <- if (is.null(a$profile)) 0L else as.integer(a$profile)
split <- identical(a$split, "1")

# The tolerances at which the defaults reached gap 1e-6 in the peer run.
problems <- list(
  sparse_logit_r1 = list(set = "sparse_text", family = "binomial", ridge = 1, intercept = FALSE,
                         tol = 3.2e-4),
  `sparse_logit_r0.01` = list(set = "sparse_text", family = "binomial", ridge = 0.01,
                              intercept = FALSE, tol = 3.2e-4),
  dense_logit = list(set = "dense_corr", family = "binomial", ridge = 1, intercept = TRUE,
                     tol = 3.2e-4),
  dense_logit_unpen = list(set = "dense_corr", family = "binomial", ridge = 0, intercept = TRUE,
                           tol = 1e-4),
  sparse_poisson = list(set = "sparse_counts", family = "poisson", ridge = 1, intercept = TRUE,
                        tol = 1e-3),
  dense_gauss = list(set = "dense_gauss", family = "gaussian", ridge = 1, intercept = TRUE,
                     tol = 1e-3))
if (!is.null(a$problems)) problems <- problems[strsplit(a$problems, ",")[[1]]]

# The registered routine's own time, summed over the calls of one fit.
ns <- asNamespace("Tavrix")
routine <- get("tvx_fit_observed_bridge", envir = ns)
inside <- 0
bare <- 0
untraced <- 0
timed <- function(...) {
  if (split) {
    args <- list(...)
    args[[17L]] <- FALSE    # trace
    t0 <- wall()
    do.call(routine, args)
    untraced <<- untraced + wall() - t0
    args[[13L]] <- 0L       # inference
    t0 <- wall()
    do.call(routine, args)
    bare <<- bare + wall() - t0
  }
  t0 <- wall()
  on.exit(inside <<- inside + wall() - t0)
  routine(...)
}
unlockBinding("tvx_fit_observed_bridge", ns)
assign("tvx_fit_observed_bridge", timed, envir = ns)

loaded <- ""
for (name in names(problems)) {
  pr <- problems[[name]]
  if (loaded != pr$set) {
    x <- NULL
    invisible(gc())
    x <- read_design(file.path(data, pr$set))
    y <- read_response(file.path(data, pr$set))
    loaded <- pr$set
  }
  run <- function() {
    tavrix.fit(x, y, family = pr$family, intercept = pr$intercept, ridge = pr$ridge,
               control = tavrix.control(relgtol = pr$tol))
  }
  total <- numeric(repeats)
  library_time <- numeric(repeats)
  bare_time <- numeric(repeats)
  untraced_time <- numeric(repeats)
  for (r in seq_len(repeats)) {
    inside <- 0
    bare <- 0
    untraced <- 0
    t0 <- wall()
    fit <- run()
    total[r] <- wall() - t0 - bare - untraced
    library_time[r] <- inside
    bare_time[r] <- bare
    untraced_time[r] <- untraced
  }
  cat(sprintf("%-20s total %6.3f s  routine %6.3f s  rest %6.3f s%s  (iter %d/%d, load %s)\n",
              name, stats::median(total), stats::median(library_time),
              stats::median(total - library_time),
              if (split) {
                sprintf("  routine without trace %6.3f s, without trace and inference %6.3f s",
                        stats::median(untraced_time), stats::median(bare_time))
              } else "",
              fit$info$iterations,
              fit$info$inner_iterations,
              paste(readLines("/proc/loadavg", 1L), collapse = "")))
  if (profile > 0L) {
    file <- tempfile(fileext = ".prof")
    utils::Rprof(file, interval = 0.005)
    for (r in seq_len(profile)) fit <- run()
    utils::Rprof(NULL)
    s <- utils::summaryRprof(file)$by.total
    print(utils::head(s[, c("total.time", "self.time")], 25))
    unlink(file)
  }
  rm(fit)
}
