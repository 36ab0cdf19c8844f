#pragma once
// The page-side native bridge: the marker, the bridge object with its metadata, invoke and the
// callback registry, defined in a document's own script world as native functions of the
// JavaScriptCore GLib API. None of it is script, and what it uses of the engine's built-ins is
// taken before the document's first script runs, so a page that patches or wraps its built-ins
// changes nothing the bridge does, and no function of the page runs while a call is read or
// answered. The only page functions the bridge ever calls are those the page registered and
// then runs itself. The invoke key is not here: the sender adds it.
#include <jsc/jsc.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace vantro::shell::page_bridge {

// The largest arguments a call may carry, as JSON text or bytes.
inline constexpr std::size_t kMaxArguments = 1u << 20;

struct OutgoingCall {
  std::string command;
  bool raw = false;   // args holds bytes, not JSON text
  std::string args;
};

enum class Outcome : std::uint8_t { ok, error, dropped };

struct Reply {
  Outcome outcome = Outcome::dropped;
  std::string value;  // ok: the JSON of the success value; error: the failure text
};

// Where a document's calls go: done is called later, on the same thread, once (dropped when
// the call could not be sent or was not answered). caller: the calling document's context.
using Sender =
    std::function<void(JSCContext* caller, OutgoingCall call, std::function<void(Reply)> done)>;

struct Labels {
  std::string window;
  std::string webview;
};

class NativeBridge {
 public:
  // Defines the bridge on the context's global object (a document's page world, before its
  // first script), unless that global already has one (the engine kept a window object for the
  // next document of a frame).
  void install(JSCContext* context, const Labels& labels, Sender sender);
};

}  // namespace vantro::shell::page_bridge
