#include "shell/gtk/gtk_load_error.hpp"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

namespace vantro::shell {

LoadErrorClass classify_load_error(GQuark domain, int code) {
  using K = LoadErrorKind;
  if (domain == G_IO_ERROR) {
    switch (code) {
      // The engine reports a load that was stopped or replaced in its own domain (below); a
      // cancellation of GIO's reaching the page comes from the network stack giving up on a
      // peer or a name server that never answered, which nobody asked for.
      case G_IO_ERROR_CANCELLED:
        return {K::network, "no answer"};
      case G_IO_ERROR_CONNECTION_REFUSED:
        return {K::network, "connection refused"};
      case G_IO_ERROR_CONNECTION_CLOSED:  // also ECONNRESET and EPIPE
      case G_IO_ERROR_NOT_CONNECTED:
        return {K::network, "connection reset"};
      case G_IO_ERROR_TIMED_OUT:
        return {K::network, "timed out"};
      case G_IO_ERROR_HOST_NOT_FOUND:
        return {K::network, "name not found"};
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        return {K::network, "no network"};
      case G_IO_ERROR_PROXY_FAILED:
        return {K::network, "proxy failed"};
      default:
        return {K::other, "input/output error"};
    }
  }
  if (domain == G_RESOLVER_ERROR) {
    if (code == G_RESOLVER_ERROR_NOT_FOUND || code == G_RESOLVER_ERROR_TEMPORARY_FAILURE) {
      return {K::network, "name not found"};
    }
    return {K::other, "name resolution failed"};
  }
  if (domain == G_TLS_ERROR) return {K::certificate, "certificate not trusted"};
  if (domain == WEBKIT_NETWORK_ERROR) {
    switch (code) {
      case WEBKIT_NETWORK_ERROR_CANCELLED:
        return {K::cancelled, "cancelled"};
      case WEBKIT_NETWORK_ERROR_TRANSPORT:
        return {K::network, "transport failure"};
      default:
        return {K::other, "not loadable"};
    }
  }
  if (domain == WEBKIT_POLICY_ERROR) {
    if (code == WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE) return {K::other, "cannot show"};
    return {K::refused, "refused"};
  }
  return {K::other, "load failed"};
}

}  // namespace vantro::shell
