#include "shell/gtk/web_extension/native_bridge.hpp"

#include <sys/random.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

namespace vantro::shell::page_bridge {
namespace {

struct Unref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
using Value = std::unique_ptr<JSCValue, Unref>;

Value own(JSCValue* v) { return Value(v); }
Value keep(JSCValue* v) { return Value(v ? JSC_VALUE(g_object_ref(v)) : nullptr); }

}  // namespace

Value property(JSCValue* object, const char* name) {
  return own(jsc_value_object_get_property(object, name));
}

namespace {

std::string text_of(JSCValue* v) {
  char* s = jsc_value_to_string(v);
  std::string out(s ? s : "");
  g_free(s);
  return out;
}

// While it lives, an exception thrown by what the bridge calls is caught here, never thrown on
// into the page.
class CatchExceptions {
 public:
  explicit CatchExceptions(JSCContext* context) : context_(context) {
    jsc_context_push_exception_handler(context_, &CatchExceptions::caught, this, nullptr);
  }
  ~CatchExceptions() { jsc_context_pop_exception_handler(context_); }
  CatchExceptions(const CatchExceptions&) = delete;
  CatchExceptions& operator=(const CatchExceptions&) = delete;

  // Whether anything was thrown since the last call.
  bool thrown() { return std::exchange(thrown_, false); }

 private:
  static void caught(JSCContext*, JSCException*, gpointer self) {
    static_cast<CatchExceptions*>(self)->thrown_ = true;
  }
  JSCContext* context_;
  bool thrown_ = false;
};

std::uint32_t random_id() {
  std::uint32_t id = 0;
  while (getrandom(&id, sizeof id, 0) != sizeof id) {
  }
  return id;
}

}  // namespace

// The engine's own functions the bridge calls, taken before the document's first script ran.
// "On a value" means bound so that the first argument is the call's `this`.
struct Builtins {
  Value entries;       // Object.entries
  Value freeze;        // Object.freeze
  Value describe;      // Object.getOwnPropertyDescriptor
  Value is_view;       // ArrayBuffer.isView
  Value map_size;      // Map.prototype.size's getter, on a value (throws for others)
  Value map_for_each;  // Map.prototype.forEach, on a value
  Value date_to_iso;   // Date.prototype.toISOString, on a value (throws for others)
  Value date_time;     // Date.prototype.getTime, on a value (throws for others)
  Value view_buffer;   // DataView.prototype's buffer, byteOffset and byteLength getters
  Value view_offset;
  Value view_length;
  Value map_get;       // Map.prototype.get, set, delete, on a value
  Value map_set;
  Value map_delete;
  Value registry;      // the document's callbacks, a Map: id -> [fn, once]
  Value collector;     // a native function: Collector::add
  // (value) => 1 for a Map, the ISO text of a valid Date, null for an invalid one, else 0 (at
  // once for an object whose prototype is Object.prototype or none). A function of the
  // bridge's own, made from the built-ins above: a brand test throws for other values, and only
  // a script catches that without turning the error into text, which would run the page's
  // conversion hooks.
  Value kind;
};

// Where the collector function puts the entries of a Map being read.
struct Collector {
  std::vector<std::pair<Value, Value>>* into = nullptr;
};

// What the bridge keeps of a document lives in the document's own heap: one frozen object,
// held by the bridge object under a name no script of the program uses, with the built-ins it
// took and the callback registry. Native memory holds it only weakly, so it lives exactly as
// long as the document. Its names, in Builtins' order.
constexpr const char* kNames[] = {"entries",   "freeze",     "describe",    "isView",
                                  "mapSize",   "mapForEach", "dateToIso",   "dateTime",
                                  "viewBuffer", "viewOffset", "viewLength", "mapGet",
                                  "mapSet",    "mapDelete",  "registry",    "collector", "kind"};
constexpr const char* kKept = "__vantro_native__";
enum Slot : std::size_t {
  kEntries, kFreeze, kDescribe, kIsView, kMapSize, kMapForEach, kDateToIso, kDateTime,
  kViewBuffer, kViewOffset, kViewLength, kMapGet, kMapSet, kMapDelete, kRegistry, kCollector,
  kKind
};
Value* slot(Builtins& b, std::size_t i);
Value property(JSCValue* object, const char* name);

// One operation's view of a document's kept object, reading each built-in the first time the
// operation needs it.
struct Realm {
  Value& get(Slot i) {
    Value* v = slot(builtins, i);
    if (!*v) *v = property(kept.get(), kNames[i]);
    return *v;
  }

  JSCContext* context = nullptr;
  Value kept;
  Builtins builtins;
  Collector* collector = nullptr;
};

class Document : public std::enable_shared_from_this<Document> {
 public:
  Document(Sender sender, JSCValue* kept, Collector* collector, JSCValue* warn)
      : sender_(std::move(sender)),
        kept_(jsc_weak_value_new(kept)),
        collector_(collector),
        warn_(warn ? jsc_weak_value_new(warn) : nullptr) {}
  ~Document() {
    g_object_unref(kept_);
    if (warn_) g_object_unref(warn_);
  }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  JSCValue* invoke(GPtrArray* args);
  JSCValue* register_callback(GPtrArray* args);
  JSCValue* run(GPtrArray* args);

 private:
  // The call's arguments as JSON text or bytes, or the reason they cannot be sent.
  std::expected<OutgoingCall, std::string> read_call(JSCContext* context, JSCValue* command,
                                                      JSCValue* args);
  void settle(Value resolve, Value reject, const Reply& reply);
  void warn(const std::string& text);
  // The document's kept object, or nullopt once the document is gone.
  std::optional<Realm> realm(JSCContext* context);

  Sender sender_;
  // Weak: the document holds this object, which holds its functions, which hold this.
  JSCWeakValue* kept_;
  Collector* collector_;  // alive while kept_ is
  JSCWeakValue* warn_;    // the page's console.warn as it was at the start
};

namespace {

// Writes a call's arguments the way the page's JSON would, with the bridge's rules for what
// JSON has no form for (a Map as an object, byte buffers and views as arrays of byte values,
// a Date as its ISO text), reading only own enumerable properties and never calling a function
// of the page's: no toJSON, no accessor or method found on a prototype.
class ArgumentWriter {
 public:
  explicit ArgumentWriter(Realm& realm)
      : realm_(realm), catcher_(realm.context) {}

  // JSON text of the value ("null" for what JSON would leave out at the top level).
  std::expected<std::string, std::string> json(JSCValue* value) {
    if (!write(value, 0)) out_ += "null";
    if (too_large()) fail("the arguments are larger than 1 MiB");
    if (!failure_.empty()) return std::unexpected(failure_);
    return std::move(out_);
  }

  // The bytes of an array, an array buffer or a view; nullopt when the value is none of those.
  std::optional<std::expected<std::string, std::string>> bytes(JSCValue* value) {
    std::string out;
    if (jsc_value_is_array(value)) {
      if (!array_bytes(value, out)) return std::unexpected(failure_);
      return out;
    }
    if (!buffer_bytes(value, out)) return std::nullopt;
    if (!failure_.empty()) return std::unexpected(failure_);
    return out;
  }

 private:
  bool fail(std::string why) {
    if (failure_.empty()) failure_ = std::move(why);
    return true;
  }

  bool too_large() const { return out_.size() > kMaxArguments; }

  // Calls a built-in taken at start with its arguments; nullptr when it threw.
  Value call(const Value& fn, JSCValue* a, JSCValue* b = nullptr) {
    Value result = b ? own(jsc_value_function_call(fn.get(), JSC_TYPE_VALUE, a, JSC_TYPE_VALUE, b,
                                                   G_TYPE_NONE))
                     : own(jsc_value_function_call(fn.get(), JSC_TYPE_VALUE, a, G_TYPE_NONE));
    if (catcher_.thrown()) return nullptr;
    return result;
  }

  void string(const std::string& text) {
    out_ += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }

  void number(double d) {
    if (!std::isfinite(d)) {
      out_ += "null";
      return;
    }
    char buffer[64];
    std::to_chars_result r;
    if (d == std::trunc(d) && std::fabs(d) < 9007199254740992.0) {
      r = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(d));
    } else {
      r = std::to_chars(buffer, buffer + sizeof buffer, d);
    }
    out_.append(buffer, r.ptr);
  }

  void byte_array(const std::string& bytes) {
    out_ += '[';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i) out_ += ',';
      out_ += std::to_string(static_cast<unsigned char>(bytes[i]));
    }
    out_ += ']';
  }

  // Own enumerable [key, value] pairs, read by the engine's Object.entries.
  std::vector<std::pair<std::string, Value>> entries_of(JSCValue* object) {
    std::vector<std::pair<std::string, Value>> out;
    Value list = call(realm_.get(kEntries), object);
    if (!list || !jsc_value_is_array(list.get())) {
      fail("the arguments cannot be read");
      return out;
    }
    Value length = property(list.get(), "length");
    const double n = jsc_value_to_double(length.get());
    for (guint i = 0; i < n && failure_.empty(); ++i) {
      Value pair = own(jsc_value_object_get_property_at_index(list.get(), i));
      Value key = own(jsc_value_object_get_property_at_index(pair.get(), 0));
      out.emplace_back(text_of(key.get()), own(jsc_value_object_get_property_at_index(pair.get(), 1)));
    }
    return out;
  }

  // false when the value is one JSON leaves out (undefined, a function).
  bool write(JSCValue* v, int depth) {
    if (!failure_.empty()) return true;
    if (too_large()) return fail("the arguments are larger than 1 MiB");
    if (jsc_value_is_undefined(v) || jsc_value_is_function(v)) return false;
    if (jsc_value_is_null(v)) {
      out_ += "null";
    } else if (jsc_value_is_boolean(v)) {
      out_ += jsc_value_to_boolean(v) ? "true" : "false";
    } else if (jsc_value_is_number(v)) {
      number(jsc_value_to_double(v));
    } else if (jsc_value_is_string(v)) {
      string(text_of(v));
    } else if (jsc_value_is_object(v)) {
      if (depth >= 64) return fail("the arguments are nested too deeply");
      if (std::find(path_.begin(), path_.end(), v) != path_.end()) {
        return fail("the arguments refer to themselves");
      }
      path_.push_back(v);
      object(v, depth);
      path_.pop_back();
    } else {
      return fail("the arguments hold a value JSON cannot carry (a symbol or a big integer)");
    }
    return true;
  }

  void object(JSCValue* v, int depth) {
    std::string bytes;
    if (buffer_bytes(v, bytes)) {
      byte_array(bytes);
      return;
    }
    if (jsc_value_is_array(v)) {
      Value length = property(v, "length");
      const double n = jsc_value_to_double(length.get());
      if (!(n <= static_cast<double>(kMaxArguments))) {
        fail("the arguments are larger than 1 MiB");
        return;
      }
      std::vector<Value> items(static_cast<std::size_t>(n));
      for (auto& [key, value] : entries_of(v)) {
        std::size_t index = 0;
        auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), index);
        if (ec == std::errc{} && end == key.data() + key.size() && index < items.size()) {
          items[index] = std::move(value);
        }
      }
      out_ += '[';
      for (std::size_t i = 0; i < items.size() && failure_.empty(); ++i) {
        if (i) out_ += ',';
        if (!items[i] || !write(items[i].get(), depth + 1)) out_ += "null";
      }
      out_ += ']';
      return;
    }
    Value kind = call(realm_.get(kKind), v);
    if (!kind) {
      fail("the arguments cannot be read");
      return;
    }
    if (jsc_value_is_string(kind.get()) || jsc_value_is_null(kind.get())) {  // a Date
      if (jsc_value_is_string(kind.get())) {
        string(text_of(kind.get()));
      } else {
        out_ += "null";
      }
      return;
    }
    std::vector<std::pair<std::string, Value>> members;
    if (jsc_value_is_number(kind.get()) && jsc_value_to_double(kind.get()) == 1) {
      std::vector<std::pair<Value, Value>> found;
      realm_.collector->into = &found;
      call(realm_.get(kMapForEach), v, realm_.get(kCollector).get());
      realm_.collector->into = nullptr;
      for (auto& [key, value] : found) {
        // Keys that are objects or symbols have no text of their own: left out.
        JSCValue* k = key.get();
        if (jsc_value_is_object(k) || !(jsc_value_is_string(k) || jsc_value_is_number(k) ||
                                        jsc_value_is_boolean(k) || jsc_value_is_null(k) ||
                                        jsc_value_is_undefined(k))) {
          continue;
        }
        members.emplace_back(text_of(k), std::move(value));
      }
    } else {
      members = entries_of(v);
    }
    out_ += '{';
    bool first = true;
    for (auto& [key, value] : members) {
      if (!failure_.empty()) return;
      const std::size_t mark = out_.size();
      if (!first) out_ += ',';
      string(key);
      out_ += ':';
      if (write(value.get(), depth + 1)) {
        first = false;
      } else {
        out_.resize(mark);
      }
    }
    out_ += '}';
  }

  // The bytes of an array buffer, a typed array or a data view; false for other values.
  bool buffer_bytes(JSCValue* v, std::string& out) {
    if (jsc_value_is_array_buffer(v)) {
      gsize size = 0;
      auto* data = static_cast<const char*>(jsc_value_array_buffer_get_data(v, &size));
      return put(out, data, size);
    }
    if (jsc_value_is_typed_array(v)) {
      gsize count = 0;
      auto* data = static_cast<const char*>(jsc_value_typed_array_get_data(v, &count));
      return put(out, data, jsc_value_typed_array_get_size(v));
    }
    Value view = call(realm_.get(kIsView), v);
    if (!view || !jsc_value_to_boolean(view.get())) return false;
    Value buffer = call(realm_.get(kViewBuffer), v);
    Value offset = call(realm_.get(kViewOffset), v);
    Value length = call(realm_.get(kViewLength), v);
    if (!buffer || !offset || !length || !jsc_value_is_array_buffer(buffer.get())) {
      fail("the arguments cannot be read");
      return true;
    }
    gsize size = 0;
    auto* data = static_cast<const char*>(jsc_value_array_buffer_get_data(buffer.get(), &size));
    const auto from = static_cast<gsize>(jsc_value_to_double(offset.get()));
    const auto count = static_cast<gsize>(jsc_value_to_double(length.get()));
    if (from > size || count > size - from) {
      fail("the arguments cannot be read");
      return true;
    }
    return put(out, data ? data + from : nullptr, count);
  }

  bool put(std::string& out, const char* data, gsize size) {
    if (size > kMaxArguments) {
      fail("the arguments are larger than 1 MiB");
      return true;
    }
    if (data && size) out.assign(data, size);
    return true;
  }

  // An array's elements as bytes, each as a byte array would store it (an element that is not
  // a number, a text, a boolean or null counts as 0).
  bool array_bytes(JSCValue* v, std::string& out) {
    Value length = property(v, "length");
    const double n = jsc_value_to_double(length.get());
    if (!(n <= static_cast<double>(kMaxArguments))) {
      fail("the arguments are larger than 1 MiB");
      return false;
    }
    out.assign(static_cast<std::size_t>(n), '\0');
    for (auto& [key, value] : entries_of(v)) {
      std::size_t index = 0;
      auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), index);
      if (ec != std::errc{} || end != key.data() + key.size() || index >= out.size()) continue;
      JSCValue* e = value.get();
      if (!(jsc_value_is_number(e) || jsc_value_is_string(e) || jsc_value_is_boolean(e))) continue;
      const double d = jsc_value_to_double(e);
      if (!std::isfinite(d)) continue;
      const double wrapped = std::fmod(std::trunc(d), 256.0);
      out[index] = static_cast<char>(static_cast<int>(wrapped < 0 ? wrapped + 256.0 : wrapped));
    }
    return failure_.empty();
  }

  Realm& realm_;
  CatchExceptions catcher_;
  std::vector<JSCValue*> path_;
  std::string out_;
  std::string failure_;
};

// The callbacks' user data: the document, shared by its functions.
using Holder = std::shared_ptr<Document>;
void drop_holder(gpointer data) { delete static_cast<Holder*>(data); }
Document& document_of(gpointer data) { return **static_cast<Holder*>(data); }

JSCValue* on_invoke(GPtrArray* args, gpointer data) { return document_of(data).invoke(args); }
JSCValue* on_register(GPtrArray* args, gpointer data) {
  return document_of(data).register_callback(args);
}
JSCValue* on_run(GPtrArray* args, gpointer data) { return document_of(data).run(args); }
void on_entry(JSCValue* value, JSCValue* key, gpointer data) {
  auto* collector = static_cast<Collector*>(data);
  if (collector->into) collector->into->emplace_back(keep(key), keep(value));
}
void drop_collector(gpointer data) { delete static_cast<Collector*>(data); }

}  // namespace

Value* slot(Builtins& b, std::size_t i) {
  Value* slots[] = {&b.entries,     &b.freeze,      &b.describe,    &b.is_view,
                    &b.map_size,    &b.map_for_each, &b.date_to_iso, &b.date_time,
                    &b.view_buffer, &b.view_offset, &b.view_length, &b.map_get,
                    &b.map_set,     &b.map_delete,  &b.registry,    &b.collector, &b.kind};
  return slots[i];
}

namespace {

// Takes the built-ins of a document whose first script has not run yet.
Builtins take_builtins(JSCContext* context, JSCValue* global, Collector* collector) {
  CatchExceptions catcher(context);
  Builtins b;
  Value object = property(global, "Object");
  Value call = property(property(property(global, "Function").get(), "prototype").get(), "call");
  b.describe = property(object.get(), "getOwnPropertyDescriptor");
  auto on_value = [&](JSCValue* fn) {
    return own(jsc_value_object_invoke_method(call.get(), "bind", JSC_TYPE_VALUE, fn, G_TYPE_NONE));
  };
  auto getter = [&](JSCValue* prototype, const char* name) {
    Value d = own(jsc_value_function_call(b.describe.get(), JSC_TYPE_VALUE, prototype,
                                          G_TYPE_STRING, name, G_TYPE_NONE));
    return on_value(property(d.get(), "get").get());
  };
  auto prototype_of = [&](const char* name) {
    return property(property(global, name).get(), "prototype");
  };
  b.entries = property(object.get(), "entries");
  b.freeze = property(object.get(), "freeze");
  b.is_view = property(property(global, "ArrayBuffer").get(), "isView");
  Value map = prototype_of("Map");
  b.map_size = getter(map.get(), "size");
  b.map_for_each = on_value(property(map.get(), "forEach").get());
  b.map_get = on_value(property(map.get(), "get").get());
  b.map_set = on_value(property(map.get(), "set").get());
  b.map_delete = on_value(property(map.get(), "delete").get());
  Value date = prototype_of("Date");
  b.date_to_iso = on_value(property(date.get(), "toISOString").get());
  b.date_time = on_value(property(date.get(), "getTime").get());
  Value view = prototype_of("DataView");
  b.view_buffer = getter(view.get(), "buffer");
  b.view_offset = getter(view.get(), "byteOffset");
  b.view_length = getter(view.get(), "byteLength");
  Value map_constructor = property(global, "Map");
  b.registry = own(jsc_value_constructor_call(map_constructor.get(), G_TYPE_NONE));
  b.collector = own(jsc_value_new_function(context, nullptr, G_CALLBACK(on_entry), collector,
                                           &drop_collector, G_TYPE_NONE, 2, JSC_TYPE_VALUE,
                                           JSC_TYPE_VALUE));
  Value make_kind = own(jsc_context_evaluate(context, R"JS((function (size, time, iso, protoOf, plain) {
  'use strict';
  return function (v) {
    const p = protoOf(v);
    if (p === plain || p === null) return 0;
    try { size(v); return 1; } catch (e) {}
    try { time(v); } catch (e) { return 0; }
    try { return iso(v); } catch (e) { return null; }
  };
}))JS", -1));
  if (make_kind && jsc_value_is_function(make_kind.get())) {
    Value proto_of = property(object.get(), "getPrototypeOf");
    Value plain = property(object.get(), "prototype");
    b.kind = own(jsc_value_function_call(make_kind.get(), JSC_TYPE_VALUE, b.map_size.get(),
                                         JSC_TYPE_VALUE, b.date_time.get(), JSC_TYPE_VALUE,
                                         b.date_to_iso.get(), JSC_TYPE_VALUE, proto_of.get(),
                                         JSC_TYPE_VALUE, plain.get(), G_TYPE_NONE));
  }
  return b;
}

JSCValue* argument(GPtrArray* args, guint i) {
  return i < args->len ? static_cast<JSCValue*>(g_ptr_array_index(args, i)) : nullptr;
}

struct Resolvers {
  Value resolve;
  Value reject;
};

void take_resolvers(JSCValue* resolve, JSCValue* reject, gpointer data) {
  auto* out = static_cast<Resolvers*>(data);
  out->resolve = keep(resolve);
  out->reject = keep(reject);
}

}  // namespace

void Document::warn(const std::string& text) {
  Value fn = warn_ ? own(jsc_weak_value_get_value(warn_)) : nullptr;
  if (!fn) return;  // the page let go of its console.warn
  CatchExceptions catcher(jsc_value_get_context(fn.get()));
  own(jsc_value_function_call(fn.get(), G_TYPE_STRING, text.c_str(), G_TYPE_NONE));
}

std::optional<Realm> Document::realm(JSCContext* context) {
  Value kept = own(jsc_weak_value_get_value(kept_));
  if (!kept) return std::nullopt;
  Realm realm;
  realm.context = context;
  realm.kept = std::move(kept);
  realm.collector = collector_;
  return realm;
}

std::expected<OutgoingCall, std::string> Document::read_call(JSCContext* context,
                                                             JSCValue* command, JSCValue* args) {
  auto realm = this->realm(context);
  if (!realm) return std::unexpected("the page is gone");
  OutgoingCall call;
  // The command as the page's String() would write a primitive; an object's own conversion is
  // a function of the page's, which the bridge does not call.
  if (!command || jsc_value_is_object(command) ||
      !(jsc_value_is_string(command) || jsc_value_is_number(command) ||
        jsc_value_is_boolean(command) || jsc_value_is_null(command) ||
        jsc_value_is_undefined(command))) {
    return std::unexpected("the command is not a text");
  }
  call.command = text_of(command);
  ArgumentWriter writer(*realm);
  Value empty;
  if (!args || jsc_value_is_undefined(args)) {
    empty = own(jsc_value_new_object(context, nullptr, nullptr));
    args = empty.get();
  }
  if (auto bytes = writer.bytes(args)) {
    if (!*bytes) return std::unexpected(bytes->error());
    call.raw = true;
    call.args = std::move(**bytes);
    return call;
  }
  auto text = writer.json(args);
  if (!text) return std::unexpected(text.error());
  call.args = std::move(*text);
  return call;
}

JSCValue* Document::invoke(GPtrArray* args) {
  JSCContext* context = jsc_context_get_current();
  Resolvers resolvers;
  JSCValue* promise = jsc_value_new_promise(context, &take_resolvers, &resolvers);
  if (!resolvers.resolve) return promise;
  auto call = read_call(context, argument(args, 0), argument(args, 1));
  if (!call) {
    settle(std::move(resolvers.resolve), std::move(resolvers.reject),
           Reply{Outcome::error, call.error()});
    return promise;
  }
  std::weak_ptr<Document> self = weak_from_this();
  sender_(context, std::move(*call), [self, resolve = std::shared_ptr<JSCValue>(resolvers.resolve.release(), Unref()),
                             reject = std::shared_ptr<JSCValue>(resolvers.reject.release(), Unref())](
                                Reply reply) mutable {
    auto document = self.lock();
    if (!document) return;
    document->settle(keep(resolve.get()), keep(reject.get()), reply);
  });
  return promise;
}

void Document::settle(Value resolve, Value reject, const Reply& reply) {
  if (reply.outcome == Outcome::dropped) return;
  JSCContext* context = jsc_value_get_context(resolve.get());
  CatchExceptions catcher(context);
  Value value = reply.outcome == Outcome::ok
                    ? own(jsc_value_new_from_json(context, reply.value.c_str()))
                    : own(jsc_value_new_string(context, reply.value.c_str()));
  if (!value || catcher.thrown()) return;
  JSCValue* fn = reply.outcome == Outcome::ok ? resolve.get() : reject.get();
  own(jsc_value_function_call(fn, JSC_TYPE_VALUE, value.get(), G_TYPE_NONE));
}

JSCValue* Document::register_callback(GPtrArray* args) {
  JSCContext* context = jsc_context_get_current();
  JSCValue* fn = argument(args, 0);
  JSCValue* once = argument(args, 1);
  auto realm = this->realm(context);
  Value registry = realm ? keep(realm->get(kRegistry).get()) : nullptr;
  std::uint32_t id = 0;
  for (;;) {
    id = random_id();
    if (!registry) break;
    CatchExceptions catcher(context);
    Value taken = own(jsc_value_function_call(realm->get(kMapGet).get(), JSC_TYPE_VALUE, registry.get(),
                                              G_TYPE_DOUBLE, static_cast<double>(id),
                                              G_TYPE_NONE));
    if (!taken || jsc_value_is_undefined(taken.get())) break;
  }
  if (registry) {
    CatchExceptions catcher(context);
    Value undefined = own(jsc_value_new_undefined(context));
    Value flag = own(jsc_value_new_boolean(context, once && jsc_value_to_boolean(once)));
    GPtrArray* pair = g_ptr_array_new();
    g_ptr_array_add(pair, fn ? fn : undefined.get());
    g_ptr_array_add(pair, flag.get());
    Value entry = own(jsc_value_new_array_from_garray(context, pair));
    g_ptr_array_unref(pair);
    own(jsc_value_function_call(realm->get(kMapSet).get(), JSC_TYPE_VALUE, registry.get(), G_TYPE_DOUBLE,
                                static_cast<double>(id), JSC_TYPE_VALUE, entry.get(),
                                G_TYPE_NONE));
  }
  return jsc_value_new_number(context, id);
}

JSCValue* Document::run(GPtrArray* args) {
  JSCContext* context = jsc_context_get_current();
  JSCValue* id_value = argument(args, 0);
  JSCValue* value = argument(args, 1);
  Value undefined = own(jsc_value_new_undefined(context));
  auto realm = this->realm(context);
  Value registry = realm ? keep(realm->get(kRegistry).get()) : nullptr;
  Value entry;
  std::string shown = "undefined";
  if (id_value && !jsc_value_is_object(id_value) &&
      (jsc_value_is_number(id_value) || jsc_value_is_string(id_value) ||
       jsc_value_is_boolean(id_value) || jsc_value_is_null(id_value))) {
    shown = text_of(id_value);
  }
  if (registry && id_value && jsc_value_is_number(id_value)) {
    CatchExceptions catcher(context);
    entry = own(jsc_value_function_call(realm->get(kMapGet).get(), JSC_TYPE_VALUE, registry.get(),
                                        JSC_TYPE_VALUE, id_value, G_TYPE_NONE));
    if (entry && jsc_value_is_array(entry.get())) {
      Value once = own(jsc_value_object_get_property_at_index(entry.get(), 1));
      if (jsc_value_to_boolean(once.get())) {
        own(jsc_value_function_call(realm->get(kMapDelete).get(), JSC_TYPE_VALUE, registry.get(),
                                    JSC_TYPE_VALUE, id_value, G_TYPE_NONE));
      }
    } else {
      entry.reset();
    }
  }
  if (!entry) {
    warn("vantro: no callback registered for id " + shown);
    return undefined.release();
  }
  Value fn = own(jsc_value_object_get_property_at_index(entry.get(), 0));
  // The page's own callback; what it throws ends it, not the caller of run.
  if (jsc_value_is_function(fn.get())) {
    CatchExceptions catcher(context);
    own(jsc_value_function_call(fn.get(), JSC_TYPE_VALUE, value ? value : undefined.get(),
                                G_TYPE_NONE));
  }
  return undefined.release();
}

void NativeBridge::install(JSCContext* context, const Labels& labels, Sender sender) {
  Value global = own(jsc_context_get_global_object(context));
  auto* collector = new Collector;
  Builtins b = take_builtins(context, global.get(), collector);
  {
    CatchExceptions catcher(context);
    Value existing = own(jsc_value_function_call(b.describe.get(), JSC_TYPE_VALUE, global.get(),
                                                 G_TYPE_STRING, "__VANTRO__", G_TYPE_NONE));
    if (!existing || !jsc_value_is_undefined(existing.get())) return;
  }
  const auto fixed = static_cast<JSCValuePropertyFlags>(0);
  const auto shown = JSC_VALUE_PROPERTY_ENUMERABLE;
  auto frozen = [&](std::initializer_list<std::pair<const char*, JSCValue*>> members) {
    Value o = own(jsc_value_new_object(context, nullptr, nullptr));
    for (const auto& [name, value] : members) {
      jsc_value_object_define_property_data(o.get(), name, shown, value);
    }
    CatchExceptions catcher(context);
    own(jsc_value_function_call(b.freeze.get(), JSC_TYPE_VALUE, o.get(), G_TYPE_NONE));
    return o;
  };
  Value window_label = own(jsc_value_new_string(context, labels.window.c_str()));
  Value webview_label = own(jsc_value_new_string(context, labels.webview.c_str()));
  Value current_window = frozen({{"label", window_label.get()}});
  Value current_webview =
      frozen({{"windowLabel", window_label.get()}, {"label", webview_label.get()}});
  Value metadata = frozen(
      {{"currentWindow", current_window.get()}, {"currentWebview", current_webview.get()}});

  Value bridge = own(jsc_value_new_object(context, nullptr, nullptr));
  // Before the document's first script: its console.warn is still the engine's.
  Value warn = property(property(global.get(), "console").get(), "warn");
  Value kept = own(jsc_value_new_object(context, nullptr, nullptr));
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    jsc_value_object_define_property_data(kept.get(), kNames[i], fixed, slot(b, i)->get());
  }
  {
    CatchExceptions catcher(context);
    own(jsc_value_function_call(b.freeze.get(), JSC_TYPE_VALUE, kept.get(), G_TYPE_NONE));
  }
  jsc_value_object_define_property_data(bridge.get(), kKept, fixed, kept.get());
  auto document = std::make_shared<Document>(std::move(sender), kept.get(), collector,
                                             jsc_value_is_function(warn.get()) ? warn.get()
                                                                                : nullptr);
  auto function = [&](const char* name, GCallback callback) {
    return own(jsc_value_new_function_variadic(context, name, callback, new Holder(document),
                                               &drop_holder, JSC_TYPE_VALUE));
  };
  Value invoke = function("invoke", G_CALLBACK(on_invoke));
  Value reg = function("register", G_CALLBACK(on_register));
  Value run = function("run", G_CALLBACK(on_run));
  jsc_value_object_define_property_data(bridge.get(), "metadata", shown, metadata.get());
  jsc_value_object_define_property_data(bridge.get(), "invoke", shown, invoke.get());
  jsc_value_object_define_property_data(bridge.get(), "register", shown, reg.get());
  jsc_value_object_define_property_data(bridge.get(), "run", shown, run.get());
  Value yes = own(jsc_value_new_boolean(context, TRUE));
  jsc_value_object_define_property_data(global.get(), "isVantro", shown, yes.get());
  jsc_value_object_define_property_data(global.get(), "__VANTRO__", fixed, bridge.get());
}

}  // namespace vantro::shell::page_bridge
