// The program's web-process extension. The engine loads it into each of the program's web
// processes from the folder the shell names, with the shell's start-up data: the invoke key and
// the window label of each web page. It defines the page-side native bridge in the page world
// of every frame as each document's window object is made, before any script of the document
// runs, and carries the calls to the page's web view as messages whose replies are the answers.
// The key lives here, in native memory only.
#include <webkit2/webkit-web-extension.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "shell/gtk/web_extension/bridge_wire.hpp"
#include "shell/gtk/web_extension/native_bridge.hpp"

namespace {

namespace wire = vantro::shell::wire;
namespace pb = vantro::shell::page_bridge;

struct Extension {
  std::string key;
  std::map<guint64, std::string> labels;  // web page id: its window's label
  pb::NativeBridge bridge;
};

// The frame and page a document's calls come from, held weakly: a call after they are gone is
// dropped.
struct Origin {
  Origin(WebKitWebPage* page, WebKitFrame* frame) {
    g_weak_ref_init(&page_, page);
    g_weak_ref_init(&frame_, frame);
  }
  ~Origin() {
    g_weak_ref_clear(&page_);
    g_weak_ref_clear(&frame_);
  }
  Origin(const Origin&) = delete;
  Origin& operator=(const Origin&) = delete;

  GWeakRef page_;
  GWeakRef frame_;
};

template <typename T>
struct Strong {
  explicit Strong(gpointer p) : ptr(static_cast<T*>(p)) {}
  ~Strong() {
    if (ptr) g_object_unref(ptr);
  }
  Strong(const Strong&) = delete;
  Strong& operator=(const Strong&) = delete;
  T* ptr;
};

struct Pending {
  std::function<void(pb::Reply)> done;
};

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
  pb::Reply answer;  // dropped unless the reply says otherwise
  if (reply) {
    GVariant* body = webkit_user_message_get_parameters(reply);
    if (body && g_variant_is_of_type(body, G_VARIANT_TYPE(wire::kAnswerType))) {
      guchar outcome = 0;
      const char* value = nullptr;
      g_variant_get(body, "(y&s)", &outcome, &value);
      if (outcome == wire::kOk || outcome == wire::kError) {
        answer.outcome = outcome == wire::kOk ? pb::Outcome::ok : pb::Outcome::error;
        answer.value = value;
      }
    }
    g_object_unref(reply);
  }
  pending->done(std::move(answer));
}

pb::Sender sender_for(Extension* extension, WebKitWebPage* page, WebKitFrame* frame) {
  auto origin = std::make_shared<Origin>(page, frame);
  return [extension, origin](JSCContext* caller, pb::OutgoingCall call,
                             std::function<void(pb::Reply)> done) {
    Strong<WebKitWebPage> page(g_weak_ref_get(&origin->page_));
    Strong<WebKitFrame> frame(g_weak_ref_get(&origin->frame_));
    if (!page.ptr || !frame.ptr) return done({});
    // Only the frame's current document speaks for the frame: a function kept from a document
    // the frame has left would otherwise carry the next document's address.
    Strong<JSCContext> current(webkit_frame_get_js_context(frame.ptr));
    if (current.ptr != caller) return done({});
    const char* uri = webkit_frame_get_uri(frame.ptr);
    // The arguments travel as bytes either way: JSON text, or the raw bytes.
    GVariant* args = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, call.args.data(),
                                               call.args.size(), 1);
    GVariant* body = g_variant_new("(ssbsb@ay)", extension->key.c_str(), uri ? uri : "",
                                   webkit_frame_is_main_frame(frame.ptr), call.command.c_str(),
                                   call.raw, args);
    WebKitUserMessage* message = webkit_user_message_new(wire::kCall, body);
    webkit_web_page_send_message_to_view(page.ptr, message, nullptr, &on_reply,
                                         new Pending{std::move(done)});
  };
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer data) {
  auto* extension = static_cast<Extension*>(data);
  Strong<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, world));
  if (!context.ptr) return;
  auto label = extension->labels.find(webkit_web_page_get_id(page));
  const std::string name = label == extension->labels.end() ? std::string() : label->second;
  extension->bridge.install(context.ptr, pb::Labels{name, name},
                             sender_for(extension, page, frame));
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  // Tells the web view the bridge is in this process; before any load of the page's.
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(wire::kReady, nullptr),
                                       nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* web_extension, const GVariant* user_data) {
  // Lives as long as the web process.
  auto* extension = new Extension;
  auto* data = const_cast<GVariant*>(user_data);
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE(wire::kInitType))) {
    const char* key = nullptr;
    GVariantIter* labels = nullptr;
    g_variant_get(data, "(&sa{ts})", &key, &labels);
    extension->key = key;
    guint64 id = 0;
    const char* label = nullptr;
    while (g_variant_iter_loop(labels, "{t&s}", &id, &label)) extension->labels[id] = label;
    g_variant_iter_free(labels);
  }
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), extension);
  g_signal_connect(web_extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
