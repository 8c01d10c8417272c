// How the web view draws on this machine. WebKit's DMA-BUF renderer needs a GPU render node;
// without one (a virtual machine, a bare X server) it paints nothing on X11. Its shared-memory
// mode (WEBKIT_DMABUF_RENDERER_FORCE_SHM) paints, but composites through software OpenGL: measured
// under Xvfb, the page's first frame came ten times later than with the older renderer
// (WEBKIT_DISABLE_DMABUF_RENDERER), so the host picks the older one. WebKitGTK 2.50 crashes the
// whole app at the first view transition under that renderer (a dark-mode or colour switch), so
// view transitions are switched off with it, and the page changes its look without the
// cross-fade. A user's own setting of either variable is kept.
#pragma once

namespace velmora {

struct RendererChoice {
  bool disable_dmabuf;    // set WEBKIT_DISABLE_DMABUF_RENDERER=1
  bool view_transitions;  // false: the web view's ViewTransitions feature is switched off
};

// `render_node`: a /dev/dri/renderD* exists; `user_disabled`: the environment already sets
// WEBKIT_DISABLE_DMABUF_RENDERER to something other than "0"; `user_shm`: it sets
// WEBKIT_DMABUF_RENDERER_FORCE_SHM.
RendererChoice choose_renderer(bool render_node, bool user_disabled, bool user_shm);

}  // namespace velmora
