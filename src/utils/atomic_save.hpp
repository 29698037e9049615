// Saving a file so that a failure never destroys the file it replaces.
//
// The content goes to a new temporary file in the target's own directory,
// is flushed to the device and renamed over the target, so the path names
// either the earlier complete file or the new complete one, whatever stops
// the save (an error, Ctrl-C, a crash). Callers see the errors a plain
// create-and-write would give: a target that cannot be written, a missing
// or read-only directory.
#pragma once

#include <string>

#include "utils/file.hpp"
#include "utils/function_ref.hpp"
#include "utils/result.hpp"

namespace kavrel {

/// Writes a file at `path` through `write`, which gets the open file and
/// returns its first failure.
///
/// The atomic replacement above applies when the path names a regular file
/// or nothing yet, also through symbolic links, which are followed (the
/// link stays, its target is replaced). The new file keeps the permission
/// bits of the file it replaces. A path that names something else (a
/// device, a pipe, a link that does not resolve) is written in place, as is
/// a writable file in a directory where no new file can be made.
///
/// Errors: the system's text ("Permission denied (os error 13)") of the
/// step that failed. On any failure or interruption the temporary file is
/// removed and the target is unchanged.
///
/// Interruption (Ctrl-C): `write` goes through File::write_all, which asks
/// interrupt::check() between the pieces it writes, and the save asks once
/// more after the content is on the device, right before the rename. A
/// stop there throws interrupt::Interrupted with the earlier file kept.
/// Nothing checks after the rename: the new file is in place, so the save
/// has succeeded and returns normally. A Ctrl-C that comes that late is not
/// lost: the Python layer's poll was not asked, so the interpreter runs the
/// signal's handler as the call returns, and the KeyboardInterrupt is raised
/// right after a save that is complete, not reported as its failure. A save
/// written in place (see above) stops between pieces too, leaving the
/// target partly written, as any failure of such a save does.
Result<void> save_atomically(const std::string& path, FunctionRef<Result<void>(File&)> write);

}  // namespace kavrel
