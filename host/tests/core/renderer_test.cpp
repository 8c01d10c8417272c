/*
 * Checks choose_renderer against a table of GPU presence and the user's two renderer settings.
 * Each row gives the expected disable_dmabuf and view_transitions flags, and its reason is printed
 * beside any mismatch, so a failing row names itself.
 */
#include "core/renderer.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(Renderer, ViewTransitionsOnlyWhereTheRendererSurvivesThem) {
  // The first three fields follow the order of choose_renderer's arguments and the last two are
  // its expected outputs, so a new row needs all five flags and a reason.
  struct Case {
    bool render_node, user_disabled, user_shm;
    bool disable_dmabuf, view_transitions;
    const char* why;
  };
  const Case cases[] = {
      {true, false, false, false, true, "a GPU: WebKit's own renderer, transitions kept"},
      {false, false, false, true, false,
       "no GPU: the older renderer, which crashes at a transition"},
      {false, true, false, false, false,
       "the user's disabled renderer crashes at a transition too"},
      {true, true, false, false, false, "the user's disabling wins over a GPU"},
      {false, false, true, false, true, "the user's shared-memory mode survives transitions"},
  };
  for (const auto& c : cases) {
    const RendererChoice choice = choose_renderer(c.render_node, c.user_disabled, c.user_shm);
    EXPECT_EQ(choice.disable_dmabuf, c.disable_dmabuf) << c.why;
    EXPECT_EQ(choice.view_transitions, c.view_transitions) << c.why;
  }
}

}  // namespace
}  // namespace velmora
