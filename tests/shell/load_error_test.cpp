/*
 * Checks a table of GLib error domains and codes, taken from GIO, its resolver, TLS and WebKitGTK,
 * against the kind that classify_load_error gives each pair. The test passes the bare domain and
 * code, so it needs no web view, network or GError.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/gtk_load_error.hpp"

namespace vantro::shell {
namespace {

TEST(LoadErrorClass, EngineAndGioErrorsReadAsKinds) {
  struct Case {
    const char* what;
    GQuark domain;
    int code;
    LoadErrorKind kind;
  };
  using K = LoadErrorKind;
  // The two cancelled rows must stay apart: G_IO_ERROR_CANCELLED reads as network,
  // WEBKIT_NETWORK_ERROR_CANCELLED as cancelled. The domain alone doesn't decide either: WebKit's
  // network errors are spread over network, cancelled and other by their code.
  const Case cases[] = {
      {"refused", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, K::network},
      {"reset", G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, K::network},
      {"timed out", G_IO_ERROR, G_IO_ERROR_TIMED_OUT, K::network},
      {"host not found", G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND, K::network},
      {"no route", G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, K::network},
      {"resolver: no such name", G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, K::network},
      {"resolver: temporary", G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, K::network},
      {"engine transport", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, K::network},
      {"GIO cancelled: the network stack gave up", G_IO_ERROR, G_IO_ERROR_CANCELLED, K::network},
      {"engine cancelled", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, K::cancelled},
      {"TLS", G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, K::certificate},
      {"policy ignored", WEBKIT_POLICY_ERROR,
       WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, K::refused},
      {"restricted port", WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT,
       K::refused},
      {"cannot show the type", WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE,
       K::other},
      {"unknown scheme", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, K::other},
      {"permission denied", G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, K::other},
      {"no domain", 0, 0, K::other},
  };
  for (const Case& c : cases) {
    LoadErrorClass got = classify_load_error(c.domain, c.code);
    EXPECT_EQ(got.kind, c.kind) << c.what;
    // A reason is required for each row, K::other and domain 0 included; its wording isn't
    // compared.
    EXPECT_NE(got.reason, nullptr) << c.what;
  }
}

}  // namespace
}  // namespace vantro::shell
