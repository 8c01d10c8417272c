/*
 * When the user disables the renderer, that setting is kept and view transitions go off. Otherwise
 * a render node or forced shared memory keeps DMA-BUF.
 */
#include "renderer.h"

namespace velmora {

RendererChoice choose_renderer(bool render_node, bool user_disabled, bool user_shm) {
  if (user_disabled) return {.disable_dmabuf = false, .view_transitions = false};
  if (render_node || user_shm) return {.disable_dmabuf = false, .view_transitions = true};
  return {.disable_dmabuf = true, .view_transitions = false};
}

}  // namespace velmora
