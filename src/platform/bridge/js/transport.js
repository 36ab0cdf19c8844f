// Carries calls to the native side. First choice: a POST to ipc://localhost/<command> with the
// arguments as the body and the callback ids and the invoke key in headers. When a request
// fails (the engine refuses the scheme, or the page's content-security policy blocks it), the
// page switches to the "ipc" script message channel for the rest of its life.
//
// The key (__INVOKE_KEY__, a JSON string filled in by the program) lives only in this closure.
// Everything it is handed to was captured before any page script ran, and the objects that carry
// it have no prototype, so a page that patches built-ins afterwards neither sees it nor changes
// the path a call takes.
(function () {
  'use strict';
  const KEY = __INVOKE_KEY__;
  const bridge = window.__VANTRO__;
  const apply = Reflect.apply;
  const fetchFn = window.fetch;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const warn = console.warn;
  const encode = encodeURIComponent;
  const isArray = Array.isArray;
  const arrayFrom = Array.from;
  const isView = ArrayBuffer.isView;
  const NativeArrayBuffer = ArrayBuffer;
  const NativeUint8Array = Uint8Array;
  const NativeMap = Map;
  const NativeHeaders = Headers;
  const fromEntries = Object.fromEntries;
  const entries = Object.entries;
  const headersGet = Headers.prototype.get;
  const headersForEach = Headers.prototype.forEach;
  const responseHeaders = Object.getOwnPropertyDescriptor(Response.prototype, 'headers').get;
  const responseText = Response.prototype.text;
  const responseBytes = Response.prototype.arrayBuffer;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers ? handlers.ipc : undefined;
  const post = channel ? channel.postMessage : undefined;

  let useMessages = false;

  function bytesOf(value) {
    if (value instanceof NativeArrayBuffer) return new NativeUint8Array(value);
    return new NativeUint8Array(value.buffer, value.byteOffset, value.byteLength);
  }

  // Map values become objects and byte buffers arrays of numbers.
  function jsonReplacer(key, value) {
    if (value instanceof NativeMap) return fromEntries(value);
    if (value instanceof NativeArrayBuffer || isView(value)) return arrayFrom(bytesOf(value));
    return value;
  }

  function isRaw(args) {
    return isArray(args) || args instanceof NativeArrayBuffer || isView(args);
  }

  function extraHeaders(options, into) {
    const given = options && options.headers;
    if (!given) return;
    if (given instanceof NativeHeaders) {
      apply(headersForEach, given, [function (value, name) { into[name] = value; }]);
    } else {
      for (const [name, value] of entries(given)) into[name] = String(value);
    }
  }

  function sendMessage(call, blocked) {
    if (!post) {
      apply(warn, console, ['vantro: no transport for the call of ' + call.cmd]);
      return;
    }
    const options = {__proto__: null, blocked: blocked};
    if (call.options && call.options.headers) {
      options.headers = {__proto__: null};
      extraHeaders(call.options, options.headers);
    }
    const message = {
      __proto__: null,
      cmd: call.cmd,
      callback: call.callback,
      error: call.error,
      payload: call.payload,
      options: options,
      key: KEY,
    };
    apply(post, channel, [stringify(message, jsonReplacer)]);
  }

  async function readAnswer(response) {
    const headers = apply(responseHeaders, response, []);
    const status = apply(headersGet, headers, ['Vantro-Status']);
    // No outcome: the call was dropped and is never answered.
    if (status !== 'ok' && status !== 'error') return null;
    const type = apply(headersGet, headers, ['Content-Type']) || '';
    let value;
    if (type.indexOf('application/json') === 0) {
      value = parse(await apply(responseText, response, []));
    } else if (type.indexOf('text/plain') === 0) {
      value = await apply(responseText, response, []);
    } else {
      value = new NativeUint8Array(await apply(responseBytes, response, []));
    }
    return {ok: status === 'ok', value: value};
  }

  function send(call) {
    if (useMessages) {
      sendMessage(call, true);
      return;
    }
    const raw = isRaw(call.payload);
    const headers = {
      __proto__: null,
      'Content-Type': raw ? 'application/octet-stream' : 'application/json',
    };
    extraHeaders(call.options, headers);
    headers['Vantro-Callback'] = String(call.callback);
    headers['Vantro-Error'] = String(call.error);
    headers['Vantro-Invoke-Key'] = KEY;
    const body = raw ? (isArray(call.payload) ? new NativeUint8Array(call.payload) : call.payload)
                     : stringify(call.payload, jsonReplacer);
    const init = {__proto__: null, method: 'POST', body: body, headers: headers};
    apply(fetchFn, window, ['ipc://localhost/' + encode(call.cmd), init]).then(
      function (response) {
        readAnswer(response).then(function (answer) {
          if (answer) bridge.run(answer.ok ? call.callback : call.error, answer.value);
        }, function (reason) {
          bridge.run(call.error, String(reason));
        });
      },
      function (reason) {
        apply(warn, console, ['vantro: the ipc request failed; using the message channel', reason]);
        useMessages = true;
        sendMessage(call, true);
      });
  }

  Object.defineProperty(bridge, 'transport', {value: send});
})();
