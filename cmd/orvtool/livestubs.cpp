/*
 * Both factories return null, so callers here get neither an RtcmWatch nor a StationView.
 */
#include "cmd/orvtool/live_cmds.h"
#include "cmd/orvtool/monitor.h"
#include "cmd/orvtool/send.h"
namespace orvtool {
std::unique_ptr<RtcmWatch> NewRtcmWatch() { return nullptr; }
std::unique_ptr<StationView> NewStationView() { return nullptr; }
}  // namespace orvtool
