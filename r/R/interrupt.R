# A fit stopped by Ctrl-C: the bridge has released everything by the time
# this runs. Handlers for interrupts (tryCatch(interrupt = )) see a condition
# of class "tavrix_interrupted"; without one, R returns to the prompt as for
# any interrupt.
.signal_interrupted <- function() {
  condition <- structure(list(message = "interrupted", call = NULL),
                         class = c("tavrix_interrupted", "interrupt", "condition"))
  signalCondition(condition)
  invokeRestart("abort")
}
