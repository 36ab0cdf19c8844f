// The bridge's page scripts in a bare JavaScript engine: a fake window whose fetch and message
// channel record what the scripts send. Run as
//   node bridge_scripts_test.js <directory of the scripts> <case>
// and exits non-zero on a failed case. Each case loads the scripts afresh.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const dir = process.argv[2];
const KEY = '0123456789abcdefghij';

function source(name) {
  return fs.readFileSync(path.join(dir, name + '.js'), 'utf8')
      .replaceAll('__WINDOW_LABEL__', '"main"')
      .replaceAll('__WEBVIEW_LABEL__', '"main"')
      .replaceAll('__INVOKE_KEY__', JSON.stringify(KEY));
}

// A page: the globals the scripts use, a fetch answered by `answer`, and a message channel.
function page({answer, channel = true} = {}) {
  const sent = [];
  const messages = [];
  const warnings = [];
  const context = {
    console: {warn: (...args) => warnings.push(args.map(String).join(' '))},
    crypto: globalThis.crypto,
    setInterval, clearInterval, setTimeout,
    Headers, Response, URL, Promise, Map, ArrayBuffer, Uint8Array, Uint32Array, Float32Array,
    encodeURIComponent, Reflect, Object, JSON, Array, String, Error,
    document: {addEventListener() {}},
    fetch: (url, init) => {
      const headers = {};
      for (const [name, value] of Object.entries(init.headers)) headers[name] = value;
      sent.push({url, method: init.method, headers, body: init.body});
      return answer ? answer(url, init) : Promise.reject(new TypeError('refused'));
    },
  };
  if (channel) {
    context.webkit = {messageHandlers: {ipc: {postMessage: (text) => messages.push(JSON.parse(text))}}};
  }
  context.window = context;
  vm.createContext(context);
  const run = (name) => vm.runInContext(source(name), context, {filename: name + '.js'});
  return {context, sent, messages, warnings, run};
}

function ok(value) {
  return () => Promise.resolve(new Response(JSON.stringify(value), {
    headers: {'Vantro-Status': 'ok', 'Content-Type': 'application/json'}}));
}

const tick = (ms = 0) => new Promise((resolve) => setTimeout(resolve, ms));

const cases = {
  // Calls made before the transport exists wait, and go out in order once it does.
  async queued_until_the_transport_exists() {
    const p = page({answer: ok(null)});
    p.run('setup');
    p.run('core');
    const results = [1, 2, 3].map((n) => p.context.__VANTRO__.invoke('set_tray_title', {title: 'T' + n}));
    await tick(120);
    assert.equal(p.sent.length, 0);
    p.run('transport');
    await tick(120);
    assert.deepEqual(p.sent.map((s) => JSON.parse(s.body).title), ['T1', 'T2', 'T3']);
    assert.deepEqual(await Promise.all(results), [null, null, null]);
    // Once it exists, calls go out at once.
    p.context.__VANTRO__.invoke('set_tray_title', {title: 'T4'});
    assert.equal(p.sent.length, 4);
  },

  // The request: its URL, body, headers (the page's own ones cannot replace the transport's) and
  // how the answer's outcome and content type are read.
  async request_and_answers() {
    const answers = [
      new Response('null', {headers: {'Vantro-Status': 'ok', 'Content-Type': 'application/json'}}),
      new Response('Command a b not allowed by ACL',
                   {headers: {'Vantro-Status': 'error', 'Content-Type': 'text/plain'}}),
      new Response(new Uint8Array([7, 8]), {headers: {'Vantro-Status': 'ok',
                                                      'Content-Type': 'application/octet-stream'}}),
    ];
    const p = page({answer: () => Promise.resolve(answers.shift())});
    for (const name of ['setup', 'transport', 'core']) p.run(name);
    const bridge = p.context.__VANTRO__;
    const first = bridge.invoke('set_tray_title', {title: '$1', when: new Map([['a', 1]])},
                                {headers: {'X-Extra': 'yes', 'Vantro-Invoke-Key': 'forged'}});
    assert.equal(await first, null);
    const s = p.sent[0];
    assert.equal(s.url, 'ipc://localhost/set_tray_title');
    assert.equal(s.method, 'POST');
    assert.equal(s.headers['Content-Type'], 'application/json');
    assert.equal(s.headers['Vantro-Invoke-Key'], KEY);
    assert.equal(s.headers['X-Extra'], 'yes');
    assert.match(s.headers['Vantro-Callback'], /^\d+$/);
    assert.match(s.headers['Vantro-Error'], /^\d+$/);
    assert.notEqual(s.headers['Vantro-Callback'], s.headers['Vantro-Error']);
    assert.deepEqual(JSON.parse(s.body), {title: '$1', when: {a: 1}});
    await assert.rejects(bridge.invoke('a b'), (e) => e === 'Command a b not allowed by ACL');
    assert.equal(p.sent[1].url, 'ipc://localhost/a%20b');
    assert.deepEqual(Array.from(await bridge.invoke('bytes')), [7, 8]);
    // The callbacks of settled calls are gone.
    bridge.run(Number(s.headers['Vantro-Error']), 'late');
    assert.equal(p.warnings.length, 1);
    assert.match(p.warnings[0], /no callback/);
  },

  // Arrays, array buffers and typed arrays go as raw bytes; buffers inside JSON as numbers.
  async body_rules() {
    const p = page({answer: ok(null)});
    for (const name of ['setup', 'transport', 'core']) p.run(name);
    const bridge = p.context.__VANTRO__;
    await bridge.invoke('a', [1, 2, 255]);
    await bridge.invoke('b', new Uint8Array([4, 5]).buffer);
    await bridge.invoke('c', new Float32Array([1]));
    await bridge.invoke('d', {bytes: new Uint8Array([9, 10])});
    await bridge.invoke('e');
    const [a, b, c, d, e] = p.sent;
    for (const raw of [a, b, c]) assert.equal(raw.headers['Content-Type'], 'application/octet-stream');
    assert.deepEqual(Array.from(a.body), [1, 2, 255]);
    assert.deepEqual(Array.from(new Uint8Array(b.body)), [4, 5]);
    assert.deepEqual(Array.from(new Uint8Array(c.body.buffer)), [0, 0, 128, 63]);
    assert.deepEqual(JSON.parse(d.body), {bytes: [9, 10]});
    assert.equal(e.body, '{}');
  },

  // A failed request switches to the message channel for good: the same call again, with the
  // key and the flag, and later calls go there directly. The answer comes back through run().
  async falls_back_to_messages() {
    const p = page();
    for (const name of ['setup', 'transport', 'core']) p.run(name);
    const bridge = p.context.__VANTRO__;
    const first = bridge.invoke('set_tray_title', {title: 'x'}, {headers: {'X-Extra': 'yes'}});
    await tick();
    await tick();
    assert.equal(p.sent.length, 1);
    assert.equal(p.messages.length, 1);
    assert.equal(p.warnings.length, 1);
    const m = p.messages[0];
    assert.deepEqual({cmd: m.cmd, payload: m.payload, key: m.key, options: m.options},
                     {cmd: 'set_tray_title', payload: {title: 'x'}, key: KEY,
                      options: {blocked: true, headers: {'X-Extra': 'yes'}}});
    bridge.run(m.callback, null);
    assert.equal(await first, null);
    const second = bridge.invoke('other');
    assert.equal(p.sent.length, 1);
    assert.equal(p.messages.length, 2);
    bridge.run(p.messages[1].error, 'Command other not allowed by ACL');
    await assert.rejects(second, (e) => e === 'Command other not allowed by ACL');
  },

  // An answer without an outcome (a dropped call) never settles the call.
  async dropped_call_never_settles() {
    const p = page({answer: () => Promise.resolve(new Response('', {status: 403}))});
    for (const name of ['setup', 'transport', 'core']) p.run(name);
    let settled = false;
    p.context.__VANTRO__.invoke('set_tray_title', {title: 'x'}).then(() => settled = true,
                                                                      () => settled = true);
    await tick(50);
    assert.equal(settled, false);
    assert.equal(p.messages.length, 0);
  },

  // register(fn, once) and run(id, value); page scripts can neither read the key from the
  // bridge object nor replace its operations.
  async registry_and_bridge_object() {
    const p = page({answer: ok(null)});
    for (const name of ['setup', 'transport', 'core']) p.run(name);
    const bridge = p.context.__VANTRO__;
    const seen = [];
    const once = bridge.register((v) => seen.push('once ' + v), true);
    const many = bridge.register((v) => seen.push('many ' + v), false);
    bridge.run(once, 1);
    bridge.run(once, 2);
    bridge.run(many, 3);
    bridge.run(many, 4);
    assert.deepEqual(seen, ['once 1', 'many 3', 'many 4']);
    assert.equal(p.warnings.length, 1);
    assert.equal(p.context.isVantro, true);
    assert.deepEqual(JSON.parse(JSON.stringify(bridge.metadata)),
                     {currentWindow: {label: 'main'}, currentWebview: {windowLabel: 'main', label: 'main'}});
    for (const name of ['invoke', 'run', 'transport']) {
      assert.throws(() => vm.runInContext(`'use strict'; __VANTRO__.${name} = null`, p.context));
    }
    assert.throws(() => vm.runInContext(`'use strict'; window.isVantro = false`, p.context));
    assert.throws(() => vm.runInContext(`'use strict'; window.__VANTRO__ = {}`, p.context));
    assert.ok(!JSON.stringify(Object.getOwnPropertyNames(bridge).map((n) => String(bridge[n]))).includes(KEY));
  },
};

const name = process.argv[3];
if (!cases[name]) {
  console.error('unknown case ' + name + '; cases: ' + Object.keys(cases).join(' '));
  process.exit(2);
}
cases[name]().then(() => console.log('passed: ' + name), (error) => {
  console.error(error);
  process.exit(1);
});
