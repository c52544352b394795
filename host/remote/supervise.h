// A tool's run with its modules loaded into the tool itself (gauge-run
// --in-process, gauge-render's calibration and contact sheet, which read a
// module's records), supervised: the work runs in a child process and the
// tool's exit status is the work's, 0, 1 or 2, whatever a module does.
//
// The child marks on a shared page where the host is inside a module and
// since when (call_site_hook), and whether the work returned. The parent
// ends the child when one call into a module lasts `hang_seconds`; a child
// that ends inside a call into a module (the module called exit or _exit,
// or crashed), or with a status outside the tool's table, or hung, is one
// line on stderr, naming the place, and status 1; an end the tool made
// itself (an error it met, status 2) is passed on. The child gets SIGKILL
// if the tool is ended.
#pragma once

#include <functional>
#include <string>

namespace host::remote {

int Supervise(const std::string& tool, const std::function<int()>& work, double hang_seconds);

}  // namespace host::remote
