// How the web view draws on this machine. WebKit's DMA-BUF renderer needs a GPU render node;
// without one (a virtual machine, a bare X server) it paints nothing on X11, so the host asks for
// its shared-memory mode instead. The older way round, WEBKIT_DISABLE_DMABUF_RENDERER, draws too,
// but WebKitGTK 2.50 then crashes the whole app at the page's first view transition (a dark-mode
// or colour switch): when a user has set that variable themselves, view transitions are switched
// off and the page changes its look without the cross-fade.
#pragma once

namespace velmora {

struct RendererChoice {
  bool force_shared_memory;  // set WEBKIT_DMABUF_RENDERER_FORCE_SHM=1 (unless the user set it)
  bool view_transitions;     // false: the web view's ViewTransitions feature is switched off
};

// `render_node`: a /dev/dri/renderD* exists; `dmabuf_disabled`: the user's environment sets
// WEBKIT_DISABLE_DMABUF_RENDERER to something other than "0".
RendererChoice choose_renderer(bool render_node, bool dmabuf_disabled);

}  // namespace velmora
