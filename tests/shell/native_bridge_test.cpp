// The page-side native bridge in a bare JavaScriptCore context, with a sender that answers as
// the program does: what a page sees (the marker, the object, answers and refusals), what goes
// out for each kind of arguments, and the table of hostile pages, which must neither change what
// is sent nor see the bridge run any function of theirs.
#include "shell/gtk/web_extension/native_bridge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantro::shell::page_bridge {
namespace {

// One call as the bridge handed it to the sender, kept so a test can compare exactly what left the
// page.
struct Sent {
  std::string command;
  bool raw;
  // JSON text when raw is false, the bytes themselves when it is true, so it may hold zero bytes.
  std::string args;
};

// A page: its context with the bridge installed, and the program's side of its calls.
struct Page {
  // The sender records each call and picks the answer by the command's name alone, whatever the
  // arguments are. It captures this, so the page must stay where it is for as long as the bridge
  // can call it.
  Page()
      : context_(jsc_context_new()) {
    bridge_.install(context_, Labels{"main", "main"},
                    [this](JSCContext* caller, OutgoingCall call, std::function<void(Reply)> done) {
                      EXPECT_EQ(caller, context_);
                      sent_.push_back({call.command, call.raw, call.args});
                      Reply reply;
                      if (call.command == "set_tray_title") {
                        reply = {Outcome::ok, "null"};
                      } else if (call.command == "drop") {
                        // A dropped call settles nothing: the page's promise is neither resolved
                        // nor rejected, which outcome() shows as pending.
                        reply = {Outcome::dropped, ""};
                      } else {
                        // The command's text is echoed, so a test can read from the rejection what
                        // name arrived.
                        reply = {Outcome::error, "Command " + call.command + " not allowed by ACL"};
                      }
                      // Answered later, from the loop, as the web view's reply is.
                      pending_.push_back([done, reply] { done(reply); });
                    });
  }
  ~Page() { g_object_unref(context_); }
  // A copy would unreference the same context twice, and its bridge would still record into the
  // page it was copied from.
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // Runs a script; its value as text.
  std::string run(const std::string& script) {
    // The length -1 means the script ends at its terminating NUL.
    JSCValue* v = jsc_context_evaluate(context_, script.c_str(), -1);
    // A script that throws gives a text starting with "exception ", and tests look for that
    // prefix. The exception stays set on the context until it is cleared; left there, the next
    // run() would report it again for a script that did nothing wrong.
    if (JSCException* e = jsc_context_get_exception(context_)) {
      std::string text = std::string("exception ") + jsc_exception_to_string(e);
      jsc_context_clear_exception(context_);
      if (v) g_object_unref(v);
      return text;
    }
    // Turning an object into text can run the page's own code. A null result reads as an empty
    // text.
    char* s = jsc_value_to_string(v);
    std::string out(s ? s : "");
    g_free(s);
    g_object_unref(v);
    return out;
  }

  // Answers what was sent, lets the promise jobs run, repeated until nothing is left.
  void settle() {
    // A page that awaits one call before making the next needs one pass for each: the three calls
    // of kCalls take three passes. The limit of 50 ends the loop for a page that keeps calling.
    for (int i = 0; i < 50; ++i) {
      // The queue is taken out before any answer runs, because an answer can make the page invoke
      // again, and that pushes into pending_ while the loop below walks its own list.
      auto due = std::move(pending_);
      pending_.clear();
      for (auto& answer : due) answer();
      run("0");  // a script ends: the context runs its promise jobs
      if (pending_.empty()) return;
    }
  }

  // The outcome of an invoke written as a script expression.
  std::string outcome(const std::string& invoke) {
    // The script can only report through a global, since the promise settles after it has ended.
    // __out keeps 'pending' when neither handler runs, and also when invoke throws instead of
    // returning a promise, as the result of this run() is not looked at. JSON.stringify keeps a
    // resolved null distinct from the text "null", which would appear in quotes.
    run("globalThis.__out = 'pending'; (" + invoke +
        ").then(function (v) { __out = 'resolved ' + JSON.stringify(v); },"
        " function (e) { __out = 'rejected ' + e; });");
    settle();
    return run("__out");
  }

  // Owned by the page and unreferenced in its destructor.
  JSCContext* context_;
  NativeBridge bridge_;
  std::vector<Sent> sent_;
  // Answers held back until settle(), so that no promise is answered inside the invoke that made
  // it.
  std::vector<std::function<void()>> pending_;
};

// Gives each test a new page as its fixture, with run(), outcome() and sent_ usable as the test's
// own members.
class NativeBridgeTest : public ::testing::Test, public Page {};

TEST_F(NativeBridgeTest, TheObjectThePageSees) {
  EXPECT_EQ(run("typeof isVantro + ' ' + isVantro"), "boolean true");
  // Object.keys lists names in the order they were defined, so that order is part of what is
  // checked here.
  EXPECT_EQ(run("Object.keys(__VANTRO__).join()"), "metadata,invoke,register,run");
  EXPECT_EQ(run("JSON.stringify(__VANTRO__.metadata)"),
            R"({"currentWindow":{"label":"main"},"currentWebview":{"windowLabel":"main","label":"main"}})");
  // Nothing of it can be replaced or redefined; it can be added to (the event hooks do).
  for (const char* script :
       {"'use strict'; isVantro = false", "'use strict'; __VANTRO__ = {}",
        "'use strict'; __VANTRO__.invoke = null", "'use strict'; __VANTRO__.metadata = null",
        "'use strict'; __VANTRO__.metadata.currentWindow.label = 'x'",
        "Object.defineProperty(globalThis, '__VANTRO__', {value: 1})"}) {
    // The strict mode in the scripts matters: a sloppy-mode write to a read-only property is
    // ignored without an exception, and the script would simply return the assigned value.
    // Object.defineProperty throws in either mode.
    EXPECT_EQ(run(script).rfind("exception ", 0), 0u) << script;
  }
  // A property made by defineProperty is not enumerable unless it says so; without that flag,
  // event would be missing from the list.
  EXPECT_EQ(run("Object.defineProperty(__VANTRO__, 'event', {value: 1, enumerable: true});"
                "Object.keys(__VANTRO__).join()"),
            "metadata,invoke,register,run,event");
  // A second install into the same global (a window object the engine kept) adds nothing.
  bridge_.install(context_, Labels{"other", "other"}, nullptr);
  // Had the second install taken hold, the label would read other.
  EXPECT_EQ(run("__VANTRO__.metadata.currentWindow.label"), "main");
}

TEST_F(NativeBridgeTest, AnswersAndWhatGoesOut) {
  // The reply's text null is read as JSON before the page gets it; passed on as a text it would
  // show as "null" in quotes.
  EXPECT_EQ(outcome("__VANTRO__.invoke('set_tray_title', {title: '$1'})"), "resolved null");
  EXPECT_EQ(outcome("__VANTRO__.invoke('dialog_message', {message: 'hi'})"),
            "rejected Command dialog_message not allowed by ACL");
  EXPECT_EQ(outcome("__VANTRO__.invoke('drop', {})"), "pending");
  struct Case {
    // Script source, pasted in as the second argument of invoke.
    const char* args;
    // True in the rows where the whole argument is an array, a buffer or a typed array; the same
    // values inside an object go out as JSON.
    bool raw;
    // The row with a zero byte gives its length, 8, since a plain literal would stop after its
    // first three bytes.
    std::string sent;
  };
  // The JSON rows follow JSON.stringify for undefined and functions: left out of an object, null
  // in a list. Views inside an object become lists of their bytes, so the float 1 (0x3f800000)
  // gives 0,0,128,63, and a DataView starting at offset 1 of 1,2,3 gives 2,3. A raw list converts
  // each item as a Uint8Array does: 256 wraps to 0, -1 to 255, '7' becomes 7, true 1 and {} 0. The
  // 16-bit 258 (0x0102) goes out low byte first, as 02 01.
  const Case cases[] = {
      {"undefined", false, "{}"},
      {"{title: '$1', n: 5, f: 1.5, big: 1e21, neg: -0, inf: Infinity, no: null, t: true}", false,
       R"({"title":"$1","n":5,"f":1.5,"big":1e+21,"neg":0,"inf":null,"no":null,"t":true})"},
      {"{skip: undefined, fn: function () {}, nested: {a: [1, , undefined, 'x']}}", false,
       R"({"nested":{"a":[1,null,null,"x"]}})"},
      {"{when: new Map([['a', 1], [2, 'b'], [{}, 'left out']])}", false, R"({"when":{"a":1,"2":"b"}})"},
      {"{bytes: new Uint8Array([9, 10]), buf: new Uint8Array([4, 5]).buffer,"
       " f: new Float32Array([1]), dv: new DataView(new Uint8Array([1, 2, 3]).buffer, 1)}",
       false, R"({"bytes":[9,10],"buf":[4,5],"f":[0,0,128,63],"dv":[2,3]})"},
      {"{d: new Date(0), bad: new Date(NaN)}", false, R"({"d":"1970-01-01T00:00:00.000Z","bad":null})"},
      {"{text: 'line\\nbreak \"q\" \\u00e9'}", false, "{\"text\":\"line\\nbreak \\\"q\\\" \xc3\xa9\"}"},
      {"[1, 2, 255, 256, -1, '7', true, {}]", true, std::string("\x01\x02\xff\x00\xff\x07\x01\x00", 8)},
      {"new Uint8Array([4, 5]).buffer", true, "\x04\x05"},
      {"new Uint16Array([258])", true, "\x02\x01"},
  };
  for (const Case& c : cases) {
    // Drops the calls of the row before, and for the first row those made above, so that index 0
    // is this row's call.
    sent_.clear();
    EXPECT_EQ(outcome(std::string("__VANTRO__.invoke('set_tray_title', ") + c.args + ")"),
              "resolved null")
        << c.args;
    ASSERT_EQ(sent_.size(), 1u) << c.args;
    EXPECT_EQ(sent_[0].raw, c.raw) << c.args;
    EXPECT_EQ(sent_[0].args, c.sent) << c.args;
  }
  // After the loop this is the call of the last row.
  EXPECT_EQ(sent_[0].command, "set_tray_title");
}

TEST_F(NativeBridgeTest, ArgumentsThatCannotBeSentAreRefusedWithoutASend) {
  // A loop gets a message of its own, apart from the one for 100 nested levels. The text row is
  // 1048576 characters long, and the 11 around it in {"text":""} make 1048587, over the limit; the
  // byte array has nothing around it and needs one byte more than 1 MiB. A getter that throws is
  // refused with the bridge's wording, without the page's 'no'.
  const std::pair<const char*, const char*> cases[] = {
      {"(() => { const o = {}; o.o = o; return o; })()", "the arguments refer to themselves"},
      {"(() => { let o = {}; for (let i = 0; i < 100; i++) o = {o}; return o; })()",
       "the arguments are nested too deeply"},
      {"{big: 10n}", "the arguments hold a value JSON cannot carry (a symbol or a big integer)"},
      {"{text: 'x'.repeat(1 << 20)}", "the arguments are larger than 1 MiB"},
      {"new Uint8Array((1 << 20) + 1)", "the arguments are larger than 1 MiB"},
      {"{get boom() { throw new Error('no'); }}", "the arguments cannot be read"},
  };
  for (const auto& [args, why] : cases) {
    EXPECT_EQ(outcome(std::string("__VANTRO__.invoke('set_tray_title', ") + args + ")"),
              std::string("rejected ") + why)
        << args;
  }
  // An object is not converted to a text, as that would run the page's toString.
  EXPECT_EQ(outcome("__VANTRO__.invoke({toString() { return 'set_tray_title'; }})"),
            "rejected the command is not a text");
  // Must come before the next call, which does reach the sender.
  EXPECT_TRUE(sent_.empty());
  // A number has no page code to run when it is converted, so it goes out as the text 5 and the
  // sender refuses it.
  EXPECT_EQ(outcome("__VANTRO__.invoke(5)"), "rejected Command 5 not allowed by ACL");
}

TEST_F(NativeBridgeTest, Registry) {
  // The second argument of register tells whether the callback goes away after its first run.
  run("globalThis.seen = [];"
      "globalThis.once = __VANTRO__.register((v) => seen.push('once ' + v), true);"
      "globalThis.many = __VANTRO__.register((v) => seen.push('many ' + v), false);"
      "globalThis.warned = [];"
      "console.warn = (t) => warned.push(t);");
  // Five runs leave three entries: the second run of once finds its callback gone, and nothing is
  // recorded for 7, which this script did not register.
  run("__VANTRO__.run(once, 1); __VANTRO__.run(once, 2); __VANTRO__.run(many, 3);"
      "__VANTRO__.run(many, 4); __VANTRO__.run(7)");
  EXPECT_EQ(run("seen.join()"), "once 1,many 3,many 4");
  // A value equals itself after >>> 0 only if it is a whole number from 0 to 4294967295, so this
  // pins the ids to unsigned 32 bits.
  EXPECT_EQ(run("once !== many && once >>> 0 === once"), "true");
  // The page's replaced console.warn is not the bridge's to call.
  EXPECT_EQ(run("warned.length"), "0");
  // An error thrown by the callback does not come out of run(), or the text here would start with
  // "exception ".
  EXPECT_EQ(run("__VANTRO__.run(__VANTRO__.register(() => { throw new Error('own'); }, true))"),
            "undefined");
}

// Hostile set-ups of the page's own world, each recording what its hooks are handed and who
// called them. They run before the first calls or after them.
const std::pair<const char*, const char*> kHostile[] = {
    {"getters and setters on Object.prototype", R"(
      for (const name of ['key', 'origin', 'call', 'cmd', 'callback', 'error', 'payload', 'raw',
                          'headers', 'detail', 'title', 'then', 'get', 'set', 'length',
                          'buffer', 'byteOffset', 'byteLength', 'size', '0', '1', 'value']) {
        Object.defineProperty(Object.prototype, name, {configurable: true,
          get() { __rec(this); return undefined; },
          set(v) { __rec(this, v); }});
      })"},
    {"getters on Array.prototype indices and methods", R"(
      for (let i = 0; i < 4; i++) {
        Object.defineProperty(Array.prototype, i, {configurable: true,
          get() { __rec(this); return undefined; }, set(v) { __rec(this, v); }});
      }
      for (const name of ['push', 'shift', 'map', 'join', 'indexOf', 'forEach', 'entries']) {
        const original = Array.prototype[name];
        Array.prototype[name] = function (...args) { __rec(this); return original.apply(this, args); };
      })"},
    {"String.prototype methods", R"(
      for (const name of ['indexOf', 'includes', 'slice', 'replace', 'toString', 'valueOf',
                          'concat', 'split']) {
        const original = String.prototype[name];
        String.prototype[name] = function (...args) { __rec(this); return original.apply(this, args); };
      })"},
    {"Function.prototype call, apply, bind and toString", R"(
      for (const name of ['call', 'apply', 'bind', 'toString']) {
        const original = Function.prototype[name];
        Function.prototype[name] = function (...args) { __rec(this); return Reflect.apply(original, this, args); };
      })"},
    {"toJSON everywhere", R"(
      for (const C of [Object, Array, String, Number, Boolean, Map, Uint8Array, ArrayBuffer, Date]) {
        Object.defineProperty(C.prototype, 'toJSON', {configurable: true, writable: true,
          value(key) { __rec(this, key); return 'hooked'; }});
      })"},
    {"Symbol.hasInstance", R"(
      for (const C of [Map, Object, Array, ArrayBuffer, Uint8Array, Function, Promise, Error, Date]) {
        Object.defineProperty(C, Symbol.hasInstance, {configurable: true,
          value(v) { __rec(v); return false; }});
      })"},
    {"Symbol.toPrimitive and Symbol.toStringTag", R"(
      for (const C of [Object, String, Number, Array, Map, Date]) {
        Object.defineProperty(C.prototype, Symbol.toPrimitive, {configurable: true,
          value(hint) { __rec(this, hint); return 'hooked'; }});
        Object.defineProperty(C.prototype, Symbol.toStringTag, {configurable: true,
          get() { __rec(this); return 'Map'; }});
      })"},
    {"Proxy-wrapped globals", R"(
      const {get, apply, construct} = Reflect;
      for (const name of ['JSON', 'Reflect', 'Object', 'Map', 'Promise', 'console', 'Array',
                          'String', 'Date', 'DataView', 'ArrayBuffer', 'WeakMap', 'Function']) {
        const target = globalThis[name];
        globalThis[name] = new Proxy(target, {
          get(t, p, r) { __rec(p); return get(t, p, r); },
          apply(t, self, args) { __rec(); return apply(t, self, args); },
          construct(t, args, nt) { __rec(); return construct(t, args, nt); }});
      })"},
    {"replaced JSON", R"(
      const {stringify, parse} = JSON;
      globalThis.JSON = {stringify(...a) { __rec(...a); return stringify(...a); },
                         parse(...a) { __rec(...a); return parse(...a); }};)"},
    {"replaced Promise", R"(
      const Base = Promise;
      const then = Base.prototype.then;
      Base.prototype.then = function (...a) { __rec(this); return then.apply(this, a); };
      globalThis.Promise = class extends Base { constructor(f) { __rec(f); super(f); } };)"},
    {"replaced Map and its iterator", R"(
      const Base = Map;
      for (const name of ['get', 'set', 'has', 'delete', 'entries', 'forEach', 'keys', 'values',
                          Symbol.iterator]) {
        const o = Base.prototype[name];
        Base.prototype[name] = function (...a) { __rec(this); return o.apply(this, a); };
      }
      const it = Object.getPrototypeOf(new Base().entries());
      const next = it.next;
      it.next = function () { __rec(this); return next.call(this); };
      Object.defineProperty(Base.prototype, 'size', {configurable: true, get() { __rec(this); return 0; }});
      globalThis.Map = class extends Base {};)"},
    {"replaced fetch and Headers, and options that forge the key's header", R"(
      globalThis.fetch = function (...a) { __rec(...a); return new Promise(() => {}); };
      globalThis.Headers = class { constructor(...a) { __rec(...a); } };
      globalThis.__hostileOptions = {headers: {'bad header\n': 'x', 'Vantro-Invoke-Key': 'forged'},
                                     get other() { __rec(this); return 1; }};)"},
    {"replaced Object.entries, freeze and getOwnPropertyDescriptor", R"(
      for (const name of ['entries', 'freeze', 'getOwnPropertyDescriptor', 'keys']) {
        const o = Object[name];
        Object[name] = function (...a) { __rec(...a); return o.apply(this, a); };
      })"},
};

// What a page does with its bridge; the answers it gets. Made with the page's own values,
// whatever the hooks did to them.
constexpr const char* kCalls = R"((async () => {
  const b = globalThis.__VANTRO__;
  let out = '';
  const add = (text) => { out = out === '' ? text : out + ' | ' + text; };
  const settle = (p) => p.then((v) => add('resolved ' + v), (e) => add('rejected ' + e));
  await settle(b.invoke('set_tray_title', {title: '$1', when: new __Map([['a', 1]]),
                                           bytes: new Uint8Array([9]), d: new Date(0)},
                        globalThis.__hostileOptions));
  await settle(b.invoke('set_tray_title', [1, 2, 3]));
  await settle(b.invoke('dialog_message', {message: 'hi'}));
  return out;
})().then((v) => { globalThis.__out = v; }))";
// The same text is expected with and without hooks, as the sender's answers depend only on the
// command.
constexpr const char* kExpected =
    "resolved null | resolved null | rejected Command dialog_message not allowed by ACL";

// Each set-up is tried twice, with its hooks placed before the page's first call and after a full
// round of calls, so that anything the bridge looks up on first use is covered both ways. In both
// cases the bridge is installed before the hooks, since Page's constructor does that.
TEST_F(NativeBridgeTest, HostilePages) {
  // The recorder: a store no hook can reach, and each hook's caller. A hook the bridge runs has
  // a native frame of the bridge's below it.
  run(R"(
    globalThis.__calledBy = [];
    globalThis.__rec = ((list, E) => function () { list[list.length] = new E().stack; })(
        globalThis.__calledBy, Error);)");
  // Control: the recorder sees a hook that the page's own code runs.
  run("Object.defineProperty(Object.prototype, 'probe', {configurable: true, get() { __rec(); }});"
      "({}).probe; delete Object.prototype.probe;");
  // Without this control, a recorder that catches nothing would make the final count of 0 pass for
  // every set-up.
  ASSERT_EQ(run("__calledBy.length"), "1");
  // and tells a hook the bridge runs (here a callback the page registered and runs) apart.
  run("__calledBy.length = 0; __VANTRO__.run(__VANTRO__.register(() => __rec(), true));");
  // The pattern relies on how JavaScriptCore writes a native frame in a stack, such as run@[native
  // code]. If the engine wrote it differently, the filter would match nothing; this count of 1
  // would then fail instead of the later checks passing.
  ASSERT_EQ(run("__calledBy.filter((s) => /(invoke|register|run)@\\[native code\\]/"
                ".test(String(s))).length"),
            "1");

  std::vector<std::string> expected_sent;
  for (const auto& [name, setup] : kHostile) {
    for (const bool after : {false, true}) {
      SCOPED_TRACE(std::string(name) + (after ? " (after the first calls)" : " (before)"));
      // Hooks on built-in objects last as long as their context, so a shared page would carry one
      // set-up into the next. Two set-ups also declare a top-level const Base, which a single
      // context would refuse the second time.
      Page fresh;
      // __Map keeps the engine's own Map constructor before a set-up can replace the global one;
      // kCalls builds its argument with it.
      fresh.run(R"(
        globalThis.__Map = Map;
        globalThis.__calledBy = [];
        globalThis.__rec = ((list, E) => function () { list[list.length] = new E().stack; })(
            globalThis.__calledBy, Error);)");
      if (after) {
        fresh.run(kCalls);
        fresh.settle();
        // The page must behave before it is hooked, so that a later difference can be put down to
        // the set-up.
        ASSERT_EQ(fresh.run("__out"), kExpected);
      }
      const std::string installed = fresh.run(setup);
      // A set-up that threw halfway would leave some of its hooks out, and the checks below would
      // then test less than the name says.
      ASSERT_EQ(installed.rfind("exception", 0), std::string::npos) << installed;
      // Leaves only the calls made under the hooks, so the count below is 3 in both rounds.
      fresh.sent_.clear();
      fresh.run(kCalls);
      fresh.settle();
      EXPECT_EQ(fresh.run("__out"), kExpected);
      // What went out is what an untouched page sends.
      ASSERT_EQ(fresh.sent_.size(), 3u);
      // The Map, the bytes and the date must take the same forms as in the table of
      // AnswersAndWhatGoesOut. A toJSON or toPrimitive hook that took part would show here as
      // 'hooked'.
      EXPECT_EQ(fresh.sent_[0].args,
                R"({"title":"$1","when":{"a":1},"bytes":[9],"d":"1970-01-01T00:00:00.000Z"})");
      EXPECT_EQ(fresh.sent_[1].args, std::string("\x01\x02\x03"));
      // The list still goes out as bytes even when the hooks make instanceof answer false.
      EXPECT_TRUE(fresh.sent_[1].raw);
      EXPECT_EQ(fresh.sent_[2].args, R"({"message":"hi"})");
      // No hook ran with a bridge function below it.
      const std::string by_bridge = fresh.run(
          "__calledBy.filter((s) => /(invoke|register|run)@\\[native code\\]/.test(String(s)))"
          ".length");
      // Hooks run by the page's own script are allowed and not counted; on a failure every
      // recorded stack is printed, to show which one was reached through the bridge.
      EXPECT_EQ(by_bridge, "0") << fresh.run("__calledBy.join('\\n---\\n')");
    }
  }
}

}  // namespace
}  // namespace vantro::shell::page_bridge
