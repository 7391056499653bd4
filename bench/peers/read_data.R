# Readers for the benchmark's binary files and the writers of a runner's results,
# shared by the R runners (sourced, not a package).

read_header <- function(con) {
  tag <- readBin(con, "raw", 8)
  if (!identical(rawToChar(tag), "GLMX0001")) stop("not a matrix file")
  readBin(con, "integer", 4, size = 8)
}

# Column-major dense X as an R matrix, or CSC X as a dgCMatrix; with extra_ones the
# dense matrix gets a leading column of ones, filled column by column so X is never held twice.
read_design <- function(dir, extra_ones = FALSE) {
  con <- file(file.path(dir, "X.bin"), "rb")
  on.exit(close(con))
  h <- read_header(con)
  storage <- h[1]; n <- h[2]; p <- h[3]; nnz <- h[4]
  if (storage == 0) {
    if (!extra_ones) {
      x <- readBin(con, "double", n * p)
      dim(x) <- c(n, p)
      return(x)
    }
    x <- matrix(1, n, p + 1)
    for (j in seq_len(p)) x[, j + 1] <- readBin(con, "double", n)
    return(x)
  }
  if (storage != 1) stop("expected column-major storage")
  indptr <- readBin(con, "integer", p + 1, size = 8)
  indices <- readBin(con, "integer", nnz, size = 8)
  values <- readBin(con, "double", nnz)
  methods::new("dgCMatrix", i = as.integer(indices), p = as.integer(indptr), x = values,
               Dim = as.integer(c(n, p)))
}

read_response <- function(dir) {
  path <- file.path(dir, "y.bin")
  readBin(path, "double", file.size(path) / 8)
}

write_result <- function(out, coef, seconds, extra = list()) {
  writeBin(as.double(coef), paste0(out, ".coef"))
  fields <- c(list(seconds = seconds), extra)
  body <- paste(sprintf("\"%s\": %s", names(fields),
                        vapply(fields, function(v) {
                          if (is.null(v) || (length(v) == 1 && is.na(v))) "null"
                          else if (is.character(v)) sprintf("\"%s\"", gsub("\"", "'", v))
                          else format(v, digits = 17)
                        }, "")), collapse = ", ")
  writeLines(paste0("{", body, "}"), paste0(out, ".json"))
}

parse_args <- function() {
  a <- commandArgs(trailingOnly = TRUE)
  keys <- sub("^--", "", a[c(TRUE, FALSE)])
  stats::setNames(as.list(a[c(FALSE, TRUE)]), keys)
}

wall <- function() as.numeric(proc.time()[["elapsed"]])
