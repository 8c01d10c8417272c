#include "core/renderer.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(Renderer, SharedMemoryWithoutARenderNodeAndNoViewTransitionsUnderTheDisabledRenderer) {
  struct Case {
    bool render_node, dmabuf_disabled;
    bool force_shared_memory, view_transitions;
    const char* why;
  };
  const Case cases[] = {
      {true, false, false, true, "a GPU: WebKit's own choice, transitions kept"},
      {false, false, true, true, "no GPU: shared memory draws and survives transitions"},
      {false, true, false, false, "the user's disabled renderer crashes at a transition"},
      {true, true, false, false, "the user's setting wins over a GPU too"},
  };
  for (const auto& c : cases) {
    const RendererChoice choice = choose_renderer(c.render_node, c.dmabuf_disabled);
    EXPECT_EQ(choice.force_shared_memory, c.force_shared_memory) << c.why;
    EXPECT_EQ(choice.view_transitions, c.view_transitions) << c.why;
  }
}

}  // namespace
}  // namespace velmora
