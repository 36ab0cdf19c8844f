// invoke and the callback registry, in the page's own world. A call goes to the transport, which
// runs in the bridge's own script world, as a DOM event carrying one text: the page's world and
// the transport's share the document and nothing else, so nothing of the transport, its key
// above all, is ever within reach of page code. The transport acknowledges a call by cancelling
// its event; a call made before the transport listens waits in a queue that is looked at every
// 50 ms and sent in order once it does. Answers come back the same way, as texts.
(function () {
  'use strict';
  const bridge = window.__VANTRO__;
  const apply = Reflect.apply;
  const NativeMap = Map;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapHas = Map.prototype.has;
  const mapDelete = Map.prototype.delete;
  const mapEntries = Map.prototype.entries;
  const bind = Function.prototype.bind;
  const cryptoObject = crypto;
  const getRandomValues = crypto.getRandomValues;
  const NativeUint32Array = Uint32Array;
  const NativeUint8Array = Uint8Array;
  const NativeArrayBuffer = ArrayBuffer;
  const NativePromise = Promise;
  const NativeCustomEvent = CustomEvent;
  const NativeHeaders = Headers;
  const headersForEach = Headers.prototype.forEach;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const isArray = Array.isArray;
  const arrayFrom = Array.from;
  const isView = ArrayBuffer.isView;
  const entries = Object.entries;
  const fromEntries = Object.fromEntries;
  const push = Array.prototype.push;
  const shift = Array.prototype.shift;
  const NativeString = String;
  const consoleObject = console;
  const warn = console.warn;
  const setIntervalFn = setInterval;
  const clearIntervalFn = clearInterval;
  const doc = document;
  const queue = [];
  let timer = null;

  // What every call uses is called directly: methods are own properties of this script's private
  // map, or bound to the shared objects they act on. Through Reflect.apply, a script function of
  // the engine's, a dozen uses a call get it recompiled by the engine's optimising compiler
  // within minutes, which brings some 3 MiB of that compiler's code into memory for good.
  const callbacks = new NativeMap();
  Object.defineProperties(callbacks, {
    get: {value: mapGet}, set: {value: mapSet}, has: {value: mapHas}, delete: {value: mapDelete},
  });
  const fillRandom = apply(bind, getRandomValues, [cryptoObject]);
  const dispatchOnDocument = apply(bind, dispatch, [doc]);

  function randomId() {
    const value = new NativeUint32Array(1);
    do {
      fillRandom(value);
    } while (callbacks.has(value[0]));
    return value[0];
  }

  function register(fn, once) {
    const id = randomId();
    callbacks.set(id, function (value) {
      if (once) callbacks.delete(id);
      return fn(value);
    });
    return id;
  }

  function run(id, value) {
    const callback = callbacks.get(id);
    if (!callback) {
      apply(warn, consoleObject, ['vantro: no callback registered for id ' + id]);
      return;
    }
    callback(value);
  }

  function bytesOf(value) {
    if (value instanceof NativeArrayBuffer) return new NativeUint8Array(value);
    return new NativeUint8Array(value.buffer, value.byteOffset, value.byteLength);
  }

  // Map values become objects and byte buffers arrays of numbers.
  function jsonReplacer(key, value) {
    if (value instanceof NativeMap) return fromEntries(apply(mapEntries, value, []));
    if (value instanceof NativeArrayBuffer || isView(value)) return arrayFrom(bytesOf(value));
    return value;
  }

  function isRaw(args) {
    return isArray(args) || args instanceof NativeArrayBuffer || isView(args);
  }

  function extraHeaders(options) {
    const given = options && options.headers;
    if (!given) return undefined;
    const into = {};
    if (given instanceof NativeHeaders) {
      apply(headersForEach, given, [function (value, name) { into[name] = value; }]);
    } else {
      for (const [name, value] of entries(given)) into[name] = NativeString(value);
    }
    return into;
  }

  // True when the transport took the call.
  function deliver(text) {
    const event = new NativeCustomEvent('vantro:call', {detail: text, cancelable: true});
    return !dispatchOnDocument(event);
  }

  function flush() {
    while (queue.length) {
      if (!deliver(queue[0])) return;
      apply(shift, queue, []);
    }
    clearIntervalFn(timer);
    timer = null;
  }

  function send(text) {
    if (!queue.length && deliver(text)) return;
    apply(push, queue, [text]);
    if (timer === null) timer = setIntervalFn(flush, 50);
  }

  // An answer is the text [id, value] or [id, bytes, "bytes"].
  apply(listen, doc, ['vantro:answer', function (event) {
    const text = apply(detailOf, event, []);
    if (typeof text !== 'string') return;
    let answer;
    try {
      answer = parse(text);
    } catch (e) {
      return;
    }
    if (!isArray(answer) || typeof answer[0] !== 'number') return;
    run(answer[0], answer[2] === 'bytes' ? new NativeUint8Array(answer[1]) : answer[1]);
  }]);

  function invoke(cmd, args = {}, options) {
    return new NativePromise(function (resolve, reject) {
      const success = register(function (value) {
        callbacks.delete(failure);
        resolve(value);
      }, true);
      const failure = register(function (error) {
        callbacks.delete(success);
        reject(error);
      }, true);
      const raw = isRaw(args);
      const call = {
        cmd: NativeString(cmd),
        callback: success,
        error: failure,
        payload: raw ? arrayFrom(isArray(args) ? new NativeUint8Array(args) : bytesOf(args)) : args,
        raw: raw,
        headers: extraHeaders(options),
      };
      send(stringify(call, raw ? undefined : jsonReplacer));
    });
  }

  Object.defineProperty(bridge, 'invoke', {value: invoke, enumerable: true});
  Object.defineProperty(bridge, 'register', {value: register, enumerable: true});
  Object.defineProperty(bridge, 'run', {value: run, enumerable: true});
})();
