// The bridge's scripts in a bare JavaScript engine. Each world of a page is a context of its own
// with its own built-ins, as in the engine: the page's world runs the page-world scripts, the
// bridge's world the transport; they share only a fake document whose events carry texts (an
// object in an event's detail reads as null from the other world). Run as
//   node bridge_scripts_test.js <directory of the scripts> <case>
// and exits non-zero on a failed case. Each case loads the scripts afresh.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const dir = process.argv[2];
const KEY = '0123456789abcdefghij';
const ORIGIN = 'https://app.pelmora.com';
const PAGE_SCRIPTS = ['setup', 'core', 'events', 'drag_region', 'dialogs', 'opener', 'print'];

function source(name) {
  return fs.readFileSync(path.join(dir, name + '.js'), 'utf8')
      .replaceAll('__WINDOW_LABEL__', '"main"')
      .replaceAll('__WEBVIEW_LABEL__', '"main"')
      .replaceAll('__INVOKE_KEY__', JSON.stringify(KEY));
}

// The DOM classes of one world. Their state sits in a closure, as a wrapper's does in the
// engine, so what a world does to its own prototypes changes nothing in another world.
function makeDom(bus, world) {
  const slots = new WeakMap();
  class Event {
    constructor(type, init) {
      slots.set(this, {type: String(type), cancelable: !!(init && init.cancelable),
                       detail: init ? init.detail : undefined, state: {prevented: false}});
    }
    get type() { return slots.get(this).type; }
    get defaultPrevented() { return slots.get(this).state.prevented; }
    preventDefault() {
      const s = slots.get(this);
      if (s.cancelable) s.state.prevented = true;
    }
  }
  class CustomEvent extends Event {
    get detail() { return slots.get(this).detail; }
  }
  class EventTarget {
    addEventListener(type, fn) { bus.push({world, type: String(type), fn}); }
    dispatchEvent(event) {
      const s = slots.get(event);
      for (const l of bus.slice()) {
        if (l.type !== s.type) continue;
        l.fn(l.world === world ? event : l.world.view(s));
      }
      return !s.state.prevented;
    }
  }
  // This world's view of another world's event.
  world.view = (s) => {
    const shared = typeof s.detail === 'object' || typeof s.detail === 'function' ? null : s.detail;
    const event = new CustomEvent(s.type, {detail: shared, cancelable: s.cancelable});
    slots.get(event).state = s.state;
    return event;
  };
  return {Event, CustomEvent, EventTarget, document: new EventTarget()};
}

function makeWorld(bus, globals) {
  const world = {};
  const dom = makeDom(bus, world);
  const context = vm.createContext({
    console: {warn: (...args) => world.warnings.push(args.map(String).join(' '))},
    crypto: globalThis.crypto,
    setInterval, clearInterval, setTimeout,
    Headers: class extends Headers {},
    Response, URL,
    Event: dom.Event, CustomEvent: dom.CustomEvent, EventTarget: dom.EventTarget,
    document: dom.document,
    location: {origin: ORIGIN},
    ...globals,
  });
  context.window = context;
  context.addEventListener = () => {};  // the window's own events play no part here
  world.context = context;
  world.warnings = [];
  world.run = (code, filename = 'page.js') => vm.runInContext(code, context, {filename});
  return world;
}

// A page in the window: its own world and the bridge's. `reply(message)` answers a message on
// the channel (a text, or undefined for no answer); without a channel the transport falls back
// to fetch, answered by `answer(url, init)`.
function page({reply = okReply, channel = true, answer, transport = true} = {}) {
  const bus = [];
  const messages = [];
  const sent = [];
  const bridgeGlobals = {
    fetch: (url, init) => {
      sent.push({url, method: init.method, headers: {...init.headers}, body: init.body});
      return answer ? answer(url, init) : Promise.reject(new TypeError('refused'));
    },
  };
  const bridgeWorld = makeWorld(bus, bridgeGlobals);
  if (channel) {
    const BridgePromise = bridgeWorld.run('Promise');
    bridgeWorld.context.webkit = {messageHandlers: {ipc: {postMessage(text) {
      const message = JSON.parse(text);
      messages.push(message);
      return BridgePromise.resolve(reply(message));
    }}}};
  }
  const pageWorld = makeWorld(bus, {fetch: () => Promise.reject(new TypeError('offline'))});
  for (const name of PAGE_SCRIPTS) pageWorld.run(source(name), name + '.js');
  const p = {page: pageWorld, bridgeWorld, messages, sent, bus,
             get bridge() { return pageWorld.context.__VANTRO__; },
             installTransport() { bridgeWorld.run(source('transport'), 'transport.js'); }};
  if (transport) p.installTransport();
  return p;
}

// The native side: null for set_tray_title, the refusal text for every other command.
function okReply(message) {
  assert.equal(message.key, KEY);
  assert.equal(message.origin, ORIGIN);
  const call = JSON.parse(message.call);
  return call.cmd === 'set_tray_title'
      ? JSON.stringify([call.callback, null])
      : JSON.stringify([call.error, 'Command ' + call.cmd + ' not allowed by ACL']);
}

function okResponse(value) {
  return () => Promise.resolve(new Response(JSON.stringify(value), {
    headers: {'Vantro-Status': 'ok', 'Content-Type': 'application/json'}}));
}

const tick = (ms = 0) => new Promise((resolve) => setTimeout(resolve, ms));

// Everything page code was handed, walked through data properties only: no text may hold the
// key, and no object or function may come from the bridge's world.
function assertNothingEscaped(values, bridgeWorld, label) {
  const foreign = new Set(bridgeWorld.run('[Object.prototype, Function.prototype, ' +
                                          'Array.prototype, Promise.prototype]'));
  const seen = new Set();
  const walk = (value, depth) => {
    if (typeof value === 'string') {
      assert.ok(!value.includes(KEY), `${label}: the key reached page code in ${value}`);
      return;
    }
    if ((typeof value !== 'object' && typeof value !== 'function') || value === null) return;
    if (seen.has(value) || depth > 6) return;
    seen.add(value);
    let proto;
    try {
      if (typeof value === 'function') walk(Function.prototype.toString.call(value), depth + 1);
      for (proto = Object.getPrototypeOf(value); proto; proto = Object.getPrototypeOf(proto)) {
        assert.ok(!foreign.has(proto), `${label}: an object of the bridge's world reached page code`);
      }
      for (const name of Reflect.ownKeys(value)) {
        const d = Object.getOwnPropertyDescriptor(value, name);
        if (d && 'value' in d) walk(d.value, depth + 1);
      }
    } catch (e) {
      if (e instanceof assert.AssertionError) throw e;
      // A hostile proxy's trap may throw; what it holds is the page's own.
    }
  };
  for (const v of values) walk(v, 0);
}

// Hostile page set-ups, each a script of the page's world whose hooks record with __rec (into
// __seen) what they are handed. They run right after the bridge's scripts (the earliest a page can) or after the
// page has made its first calls.
const HOSTILE = {
  'getters and setters on Object.prototype': `
    for (const name of ['key', 'origin', 'call', 'cmd', 'callback', 'error', 'payload', 'raw',
                        'headers', 'detail', 'cancelable', 'bubbles', 'composed', 'KEY', 'value']) {
      Object.defineProperty(Object.prototype, name, {configurable: true,
        get() { __rec(this); return undefined; },
        set(v) { __rec(this, v); Object.defineProperty(this, name, {value: v, writable: true,
                                                                           enumerable: true, configurable: true}); }});
    }`,
  'getters on Array.prototype indices and methods': `
    for (let i = 0; i < 4; i++) {
      Object.defineProperty(Array.prototype, i, {configurable: true,
        get() { __rec(this); return undefined; }, set(v) { __rec(this, v); }});
    }
    for (const name of ['push', 'shift', 'map', 'join', 'indexOf']) {
      const original = Array.prototype[name];
      Array.prototype[name] = function (...args) { __rec(this, ...args); return original.apply(this, args); };
    }`,
  'String.prototype methods': `
    for (const name of ['indexOf', 'includes', 'slice', 'replace', 'toString', 'valueOf', 'concat']) {
      const original = String.prototype[name];
      String.prototype[name] = function (...args) { __rec(String(original.call(this)), ...args); return original.apply(this, args); };
    }`,
  'Function.prototype call, apply, bind and toString': `
    for (const name of ['call', 'apply', 'bind', 'toString']) {
      const original = Function.prototype[name];
      Function.prototype[name] = function (...args) { __rec(this, ...args); return Reflect.apply(original, this, args); };
    }`,
  'toJSON everywhere': `
    for (const C of [Object, Array, String, Number, Boolean, Map, Uint8Array, ArrayBuffer, Date]) {
      Object.defineProperty(C.prototype, 'toJSON', {configurable: true, writable: true,
        value(key) { __rec(this, key); return this instanceof Map || this instanceof Uint8Array || this instanceof ArrayBuffer ? undefined : this.valueOf(); }});
    }`,
  'Symbol.hasInstance': `
    for (const C of [Map, Object, Array, ArrayBuffer, Uint8Array, Headers, Function, Promise, Error]) {
      Object.defineProperty(C, Symbol.hasInstance, {configurable: true,
        value(v) { __rec(v); return Function.prototype[Symbol.hasInstance].call(C, v); }});
    }`,
  'Symbol.toPrimitive': `
    for (const C of [Object, String, Number, Array]) {
      Object.defineProperty(C.prototype, Symbol.toPrimitive, {configurable: true,
        value(hint) { __rec(this, hint); return typeof this.valueOf() === 'object' ? '[object]' : this.valueOf(); }});
    }`,
  'Proxy-wrapped globals': `
    const {get, apply, construct} = Reflect;
    for (const name of ['JSON', 'Reflect', 'Object', 'Map', 'Promise', 'console', 'crypto', 'Array',
                        'CustomEvent', 'EventTarget', 'String']) {
      const target = window[name];
      window[name] = new Proxy(target, {
        get(t, p, r) { __rec(p); return get(t, p, r); },
        apply(t, self, args) { __rec(...args); return apply(t, self, args); },
        construct(t, args, nt) { __rec(...args); return construct(t, args, nt); }});
    }`,
  'replaced JSON': `
    const {stringify, parse} = JSON;
    window.JSON = {stringify(...a) { __rec(...a); return stringify(...a); },
                   parse(...a) { __rec(...a); return parse(...a); }};`,
  'replaced fetch': `
    const original = window.fetch;
    window.fetch = function (...a) { __rec(...a); return original.apply(this, a); };`,
  'replaced Headers': `
    const Base = Headers;
    for (const name of ['get', 'forEach', 'set', 'append']) {
      const o = Base.prototype[name];
      Base.prototype[name] = function (...a) { __rec(this, ...a); return o.apply(this, a); };
    }
    window.Headers = class extends Base { constructor(...a) { super(...a); __rec(...a); } };`,
  'replaced Promise': `
    const Base = Promise;
    const then = Base.prototype.then;
    Base.prototype.then = function (...a) { __rec(this, ...a); return then.apply(this, a); };
    window.Promise = class extends Base { constructor(f) { __rec(f); super(f); } };`,
  'replaced Map': `
    const Base = Map;
    for (const name of ['get', 'set', 'has', 'delete', 'entries', 'forEach']) {
      const o = Base.prototype[name];
      Base.prototype[name] = function (...a) { __rec(this, ...a); return o.apply(this, a); };
    }
    window.Map = class extends Base {};`,
  'forced fallback: no channel, broken dispatch, bad headers': `
    Object.defineProperty(window, 'webkit', {configurable: true,
      get() { __rec('webkit'); throw new Error('no'); }});
    const dispatch = EventTarget.prototype.dispatchEvent;
    EventTarget.prototype.dispatchEvent = function (e) { __rec(e, e.detail); return dispatch.call(this, e); };
    document.addEventListener('vantro:call', (e) => __rec(e, e.detail));
    document.addEventListener('vantro:answer', (e) => __rec(e, e.detail));
    window.__hostileOptions = {headers: {'bad header\\n': 'x', 'Vantro-Invoke-Key': 'forged'}};`,
};

// What a page does with its bridge in each hostile case; the answers it gets.
const CALLS = `(async () => {
  const b = window.__VANTRO__;
  let out = '';
  const add = (text) => { out = out === '' ? text : out + ' | ' + text; };
  const settle = (p) => p.then((v) => add('resolved ' + v), (e) => add('rejected ' + e));
  await settle(b.invoke('set_tray_title', {title: '$1', when: new Map([['a', 1]]),
                                           bytes: new Uint8Array([9])},
                        window.__hostileOptions || {headers: {'X-Extra': 'yes'}}));
  await settle(b.invoke('set_tray_title', [1, 2, 3]));
  await settle(b.invoke('dialog_message', {message: 'hi'}));
  await settle(b.invoke('set_tray_title', {title: '$2'}));
  return out;
})()`;
const EXPECTED = 'resolved null | resolved null | rejected Command dialog_message not allowed by ACL | ' +
                 'resolved null';

const cases = {
  // Calls made before the transport listens wait, and go out in order once it does.
  async queued_until_the_transport_exists() {
    const p = page({transport: false});
    const results = [1, 2, 3].map((n) => p.bridge.invoke('set_tray_title', {title: 'T' + n}));
    await tick(120);
    assert.equal(p.messages.length, 0);
    p.installTransport();
    await tick(120);
    assert.deepEqual(p.messages.map((m) => JSON.parse(m.call).payload.title), ['T1', 'T2', 'T3']);
    assert.deepEqual(await Promise.all(results), [null, null, null]);
    // Once it listens, calls go out at once.
    p.bridge.invoke('set_tray_title', {title: 'T4'});
    assert.equal(p.messages.length, 4);
  },

  // A message: the call's text as the page's world wrote it, beside the key and the origin of
  // the document, both added in the bridge's world; its reply settles the call.
  async messages_carry_the_call_key_and_origin() {
    const p = page();
    const bridge = p.bridge;
    // Values made by page code, of the page's world.
    const first = bridge.invoke('set_tray_title', p.page.run(
        `({title: '$1', when: new Map([['a', 1]]), bytes: new Uint8Array([9, 10])})`),
                                {headers: {'X-Extra': 'yes', 'Vantro-Invoke-Key': 'forged'}});
    assert.equal(await first, null);
    const m = p.messages[0];
    assert.deepEqual(Object.keys(m), ['origin', 'key', 'call']);
    assert.equal(m.key, KEY);
    assert.equal(m.origin, ORIGIN);
    const call = JSON.parse(m.call);
    assert.equal(call.cmd, 'set_tray_title');
    assert.deepEqual(call.payload, {title: '$1', when: {a: 1}, bytes: [9, 10]});
    assert.equal(call.raw, false);
    assert.deepEqual(call.headers, {'X-Extra': 'yes', 'Vantro-Invoke-Key': 'forged'});
    assert.ok(Number.isInteger(call.callback) && Number.isInteger(call.error));
    assert.notEqual(call.callback, call.error);
    await assert.rejects(bridge.invoke('a b'), (e) => e === 'Command a b not allowed by ACL');
    // Arrays, array buffers and typed arrays go as raw bytes; no arguments as an empty object.
    await bridge.invoke('set_tray_title', p.page.run('[1, 2, 255]'));
    await bridge.invoke('set_tray_title', p.page.run('new Uint8Array([4, 5]).buffer'));
    await bridge.invoke('set_tray_title', p.page.run('new Float32Array([1])'));
    await bridge.invoke('set_tray_title');
    const [a, b, c, e] = p.messages.slice(2).map((x) => JSON.parse(x.call));
    for (const raw of [a, b, c]) assert.equal(raw.raw, true);
    assert.deepEqual([a.payload, b.payload, c.payload], [[1, 2, 255], [4, 5], [0, 0, 128, 63]]);
    assert.deepEqual(e.payload, {});
    // The callbacks of settled calls are gone.
    bridge.run(call.error, 'late');
    assert.equal(p.page.warnings.length, 1);
    assert.match(p.page.warnings[0], /no callback/);
  },

  // Without a channel the transport posts to ipc://localhost/<command> from the bridge's world:
  // the key and ids in headers the page's own cannot replace, and the answer read by its type.
  async fallback_request_and_answers() {
    const answers = [
      new Response('null', {headers: {'Vantro-Status': 'ok', 'Content-Type': 'application/json'}}),
      new Response('Command a b not allowed by ACL',
                   {headers: {'Vantro-Status': 'error', 'Content-Type': 'text/plain'}}),
      new Response(new Uint8Array([7, 8]), {headers: {'Vantro-Status': 'ok',
                                                      'Content-Type': 'application/octet-stream'}}),
      new Response('', {status: 403}),
    ];
    const p = page({channel: false, answer: () => answers.length ? Promise.resolve(answers.shift())
                                                                 : Promise.reject(new TypeError('refused'))});
    const bridge = p.bridge;
    assert.equal(await bridge.invoke('set_tray_title',
                                     p.page.run(`({title: '$1', when: new Map([['a', 1]])})`),
                                     {headers: {'X-Extra': 'yes', 'Vantro-Invoke-Key': 'forged'}}),
                 null);
    const s = p.sent[0];
    assert.equal(s.url, 'ipc://localhost/set_tray_title');
    assert.equal(s.method, 'POST');
    assert.equal(s.headers['Content-Type'], 'application/json');
    assert.equal(s.headers['Vantro-Invoke-Key'], KEY);
    assert.equal(s.headers['X-Extra'], 'yes');
    assert.match(s.headers['Vantro-Callback'], /^\d+$/);
    assert.notEqual(s.headers['Vantro-Callback'], s.headers['Vantro-Error']);
    assert.deepEqual(JSON.parse(s.body), {title: '$1', when: {a: 1}});
    await assert.rejects(bridge.invoke('a b'), (e) => e === 'Command a b not allowed by ACL');
    assert.equal(p.sent[1].url, 'ipc://localhost/a%20b');
    const bytes = await bridge.invoke('bytes', p.page.run('[1, 2]'));
    assert.equal(p.sent[2].headers['Content-Type'], 'application/octet-stream');
    assert.deepEqual(Array.from(p.sent[2].body), [1, 2]);
    assert.deepEqual(Array.from(bytes), [7, 8]);
    // No outcome (a dropped call): never settles. A failed request: a failure naming it.
    let settled = false;
    bridge.invoke('set_tray_title', {title: 'x'}).finally(() => settled = true);
    await tick(50);
    assert.equal(settled, false);
    await assert.rejects(bridge.invoke('set_tray_title', {title: 'y'}),
                         (e) => /^the ipc request failed: TypeError: refused/.test(e));
  },

  // No reply (a dropped call) never settles the call.
  async dropped_call_never_settles() {
    const p = page({reply: () => undefined});
    let settled = false;
    p.bridge.invoke('set_tray_title', {title: 'x'}).then(() => settled = true, () => settled = true);
    await tick(50);
    assert.equal(settled, false);
    assert.equal(p.messages.length, 1);
  },

  // register(fn, once) and run(id, value); page scripts can neither read the key from the
  // bridge object nor replace its operations.
  async registry_and_bridge_object() {
    const p = page();
    const bridge = p.bridge;
    const seen = [];
    const once = bridge.register((v) => seen.push('once ' + v), true);
    const many = bridge.register((v) => seen.push('many ' + v), false);
    bridge.run(once, 1);
    bridge.run(once, 2);
    bridge.run(many, 3);
    bridge.run(many, 4);
    assert.deepEqual(seen, ['once 1', 'many 3', 'many 4']);
    assert.equal(p.page.warnings.length, 1);
    assert.equal(p.page.context.isVantro, true);
    assert.deepEqual(JSON.parse(JSON.stringify(bridge.metadata)),
                     {currentWindow: {label: 'main'}, currentWebview: {windowLabel: 'main', label: 'main'}});
    assert.deepEqual(Object.keys(bridge), ['metadata', 'invoke', 'register', 'run', 'event']);
    for (const name of ['invoke', 'run', 'register', 'metadata']) {
      assert.throws(() => p.page.run(`'use strict'; __VANTRO__.${name} = null`));
    }
    assert.throws(() => p.page.run(`'use strict'; window.isVantro = false`));
    assert.throws(() => p.page.run(`'use strict'; window.__VANTRO__ = {}`));
    assertNothingEscaped([p.page.context], p.bridgeWorld, 'the page world');
  },

  // The table of hostile pages: whatever the page does to its own world, before or after its
  // first calls, no hook of its sees the key or anything of the bridge's world, the transport
  // still carries the key and the origin (the native side's checks hold), and the calls answer.
  async hostile_pages() {
    // Control: the check finds the key, and an object of the bridge's world, when they are there.
    const control = page();
    assert.throws(() => assertNothingEscaped([{a: ['x' + KEY]}], control.bridgeWorld, 'control'),
                  /the key reached page code/);
    assert.throws(() => assertNothingEscaped([control.bridgeWorld.run('({})')], control.bridgeWorld,
                                             'control'), /an object of the bridge's world/);
    for (const [name, setup] of Object.entries(HOSTILE)) {
      for (const when of ['before', 'after']) {
        const label = `${name} (${when} the first calls)`;
        const p = page();
        // A store no hook can reach: no prototype, and filled by index.
        p.page.run(`window.__seen = Object.create(null);
          window.__rec = ((seen) => { let n = 0; return (...v) => { for (let i = 0; i < v.length; i++) seen[n++] = v[i]; }; })(window.__seen);`);
        if (when === 'after') assert.equal(await p.page.run(CALLS), EXPECTED, label);
        p.page.run(setup, 'hostile.js');
        const got = await p.page.run(CALLS);
        assert.equal(got, EXPECTED, label);
        const seen = Object.values(p.page.context.__seen);
        assertNothingEscaped([...seen, p.page.context], p.bridgeWorld, label);
        for (const m of p.messages) assert.deepEqual([m.key, m.origin], [KEY, ORIGIN], label);
      }
    }
  },
};

const name = process.argv[3];
if (!cases[name]) {
  console.error('unknown case ' + name + '; cases: ' + Object.keys(cases).join(' '));
  process.exit(2);
}
let finished = false;
// A case whose awaited promise never settles leaves an empty event loop: that is a failure too.
process.on('exit', (code) => {
  if (!finished && code === 0) {
    console.error('unfinished: ' + name);
    process.exitCode = 1;
  }
});
cases[name]().then(() => {
  finished = true;
  console.log('passed: ' + name);
}, (error) => {
  console.error(error);
  process.exit(1);
});
