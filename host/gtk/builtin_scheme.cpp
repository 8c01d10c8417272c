/*
 * Answers each request on the app's scheme from the built-in files. The URI goes to
 * BuiltinFiles::serve, and the returned status, content type and body become a WebKit response.
 * The scheme is also registered as secure and CORS-enabled on the context's security manager.
 */
#include "builtin_scheme.h"

#include <libsoup/soup.h>

#include <string>

#include "../core/config.h"

namespace velmora::gtk {

namespace {

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* files = static_cast<const BuiltinFiles*>(data);
  ServedFile file = files->serve(webkit_uri_scheme_request_get_uri(request));

  // The body moves to the heap so the GBytes can point at it without copying. The free function
  // deletes the string when the last reference to the bytes goes.
  auto* body = new std::string(std::move(file.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));

  // The MIME type alone goes to the response; the charset rides on the Content-Type header.
  const std::string mime = file.content_type.substr(0, file.content_type.find(';'));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(file.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", file.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);

  // These unrefs drop only this function's references once the request is finished.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_builtin_scheme(WebKitWebContext* context, const BuiltinFiles& files) {
  const std::string scheme(config::kScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve,
                                         const_cast<BuiltinFiles*>(&files), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace velmora::gtk
