// The service table the host hands every module (ImportTable): each
// service logs its call in the trace and hands the work to the module being
// called (call_context.h), to its Gauge or to the panel.
#pragma once

#include "host_services.h"

namespace host {

gauge::HostServices* ServiceTable();

}  // namespace host
