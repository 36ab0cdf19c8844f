/* The web-process extension of the bare program's "extension" floor (bare_webview --call
 * extension): the least the engine asks of a program whose page hands a text to native code
 * and gets an answer. It defines one native function, window.bareCall(text), in the page world
 * of every frame; a call goes to the web view as a user message whose reply (a JSON null)
 * resolves the promise the function returned. */
#include <webkit2/webkit-web-extension.h>

typedef struct {
  JSCValue* resolve;
} Pending;

static void on_reply(GObject* page, GAsyncResult* result, gpointer data) {
  Pending* pending = data;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, NULL);
  if (reply) {
    JSCContext* context = jsc_value_get_context(pending->resolve);
    JSCValue* null = jsc_value_new_null(context);
    g_object_unref(jsc_value_function_call(pending->resolve, JSC_TYPE_VALUE, null, G_TYPE_NONE));
    g_object_unref(null);
    g_object_unref(reply);
  }
  g_object_unref(pending->resolve);
  g_free(pending);
}

static void take_resolve(JSCValue* resolve, JSCValue* reject, gpointer out) {
  (void)reject;
  *(JSCValue**)out = g_object_ref(resolve);
}

static JSCValue* bare_call(const char* text, gpointer page) {
  JSCContext* context = jsc_context_get_current();
  JSCValue* resolve = NULL;
  JSCValue* promise = jsc_value_new_promise(context, take_resolve, &resolve);
  Pending* pending = g_new0(Pending, 1);
  pending->resolve = resolve;
  WebKitUserMessage* message =
      webkit_user_message_new("bare.call", g_variant_new_string(text ? text : ""));
  webkit_web_page_send_message_to_view(WEBKIT_WEB_PAGE(page), message, NULL, on_reply, pending);
  return promise;
}

static void on_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                       gpointer unused) {
  (void)unused;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* fn = jsc_value_new_function(context, "bareCall", G_CALLBACK(bare_call), page, NULL,
                                        JSC_TYPE_VALUE, 1, G_TYPE_STRING);
  jsc_context_set_value(context, "bareCall", fn);
  g_object_unref(fn);
  g_object_unref(context);
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  (void)extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_cleared), NULL);
}
