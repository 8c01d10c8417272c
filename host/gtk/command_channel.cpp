/*
 * Connects the page to the host's Commands. install_command_channel registers a script message
 * handler that expects a reply. It connects on_message to that handler's detailed signal and adds
 * the script that defines the page's invoke object. Each message travels as JSON: on_message
 * serialises it, passes the text to Commands::handle_message, and turns the answer back into a
 * JavaScript value or an error reply.
 */
#include "command_channel.h"

#include <string>

#include "../core/config.h"

namespace velmora::gtk {

namespace {

// The script stops quietly when the handler is missing or the object already exists.
// defineProperty with only a value makes __velmoraHost neither writable nor configurable.
constexpr const char* kCommandObjectScript = R"js((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.velmora;
  if (!channel || '__velmoraHost' in window) return;
  const invoke = (cmd, args) => {
    try {
      return Promise.resolve(channel.postMessage({ cmd: String(cmd), args: args === undefined ? {} : args }));
    } catch (error) {
      return Promise.reject(error);
    }
  };
  Object.defineProperty(window, '__velmoraHost', { value: Object.freeze({ invoke }) });
})();)js";

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* commands = static_cast<Commands*>(data);
  // A message that cannot be serialised reaches the commands as an empty string.
  g_autofree char* text = jsc_value_to_json(message, 0);
  const Result<std::string> answer = commands->handle_message(text != nullptr ? text : "");
  if (!answer.ok()) {
    // An error reply makes the page's promise reject with that message.
    webkit_script_message_reply_return_error_message(reply, answer.error().message.c_str());
    return TRUE;
  }
  // The answer must be JSON text; it is parsed in the same JavaScript context the message came
  // from.
  JSCValue* value = jsc_value_new_from_json(jsc_value_get_context(message), answer.value().c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  // Returning TRUE marks the reply as handled here.
  return TRUE;
}

}  // namespace

void install_command_channel(WebKitUserContentManager* manager, Commands& commands) {
  const std::string name(config::kMessageHandler);
  // The signal detail is the handler name, so only this handler's messages reach on_message.
  const std::string signal = "script-message-with-reply-received::" + name;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), &commands);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, name.c_str(),
                                                                         nullptr);
  WebKitUserScript* script =
      webkit_user_script_new(kCommandObjectScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace velmora::gtk
