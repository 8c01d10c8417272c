// The page's way to the host's commands. A script injected at document start into the top frame
// defines one frozen object:
//
//   window.__velmoraHost = Object.freeze({
//     invoke(cmd: string, args?: object): Promise<any>
//   })
//
// invoke posts {cmd, args} (args defaults to {}) to the "velmora" script message handler and
// returns its promise: it resolves to the command's JSON result (a boolean for open_external,
// null for set_fullscreen) and rejects with an Error for an unknown command or bad arguments.
// It never throws synchronously. The page's desktop bridge builds window.VelmoraNative on it.
#pragma once

#include <webkit2/webkit2.h>

#include "../core/commands.h"

namespace velmora::gtk {

// `commands` must outlive the manager.
void install_command_channel(WebKitUserContentManager* manager, Commands& commands);

}  // namespace velmora::gtk
