// Ctrl-C during long calls: the core's interruption poll, answered by the
// interpreter's signal handlers.
//
// The core asks the poll only on the thread that made the call, which holds
// the interpreter lock for the whole call, so running the pending signal
// handlers there is safe. A handler that raises (SIGINT's raises
// KeyboardInterrupt) leaves its exception set and makes the core stop; the
// guard then returns that exception to the caller (see errors.hpp).
#pragma once

namespace kavrel::py {

/// Installs the poll into the core; done once, by the root module's step.
void install_interrupt_poll() noexcept;

}  // namespace kavrel::py
