#include "renderer.h"

namespace velmora {

RendererChoice choose_renderer(bool render_node, bool dmabuf_disabled) {
  return {.force_shared_memory = !render_node && !dmabuf_disabled,
          .view_transitions = !dmabuf_disabled};
}

}  // namespace velmora
