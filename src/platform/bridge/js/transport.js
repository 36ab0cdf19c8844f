// The transport, in the bridge's own script world of the top-level document. Page code cannot
// run in this world, and the "ipc" message channel exists only here, so the key and the channel
// are out of reach of every script of the page and of its frames. Everything here is this
// world's own: a page that patches built-ins changes only its own world's copies.
//
// A call arrives from the page's world as a DOM event whose detail is the call's text; it goes
// out unread, next to the key and the origin of this document, which the engine fixed when the
// document was made and page code cannot change. The answer goes back as the text the native
// side replied. Without the channel (a shell that offers none) the call goes as a POST to
// ipc://localhost/<command>, which the engine stamps with this document's Origin.
//
// __INVOKE_KEY__ is a JSON string filled in by the program.
(function () {
  'use strict';
  const KEY = __INVOKE_KEY__;
  const origin = location.origin;
  const doc = document;
  const stringify = JSON.stringify;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers ? handlers.ipc : undefined;

  function answer(text) {
    if (typeof text !== 'string') return;  // a dropped call is never answered
    doc.dispatchEvent(new CustomEvent('vantro:answer', {detail: text}));
  }

  function viaMessage(text) {
    channel.postMessage(stringify({origin: origin, key: KEY, call: text})).then(answer, function (e) {
      console.warn('vantro: the bridge message failed', String(e));
    });
  }

  async function viaRequest(text) {
    const call = JSON.parse(text);
    const headers = {};
    if (call.headers && typeof call.headers === 'object') {
      for (const name of Object.keys(call.headers)) headers[name] = String(call.headers[name]);
    }
    headers['Content-Type'] = call.raw ? 'application/octet-stream' : 'application/json';
    headers['Vantro-Callback'] = String(call.callback);
    headers['Vantro-Error'] = String(call.error);
    headers['Vantro-Invoke-Key'] = KEY;
    const body = call.raw ? new Uint8Array(call.payload) : stringify(call.payload);
    let response;
    try {
      response = await fetch('ipc://localhost/' + encodeURIComponent(call.cmd),
                             {method: 'POST', body: body, headers: headers});
    } catch (e) {
      answer(stringify([call.error, 'the ipc request failed: ' + String(e)]));
      return;
    }
    const status = response.headers.get('Vantro-Status');
    if (status !== 'ok' && status !== 'error') return;  // dropped
    const id = status === 'ok' ? call.callback : call.error;
    const type = response.headers.get('Content-Type') || '';
    if (type.indexOf('application/json') === 0) {
      answer('[' + id + ',' + stringify(JSON.parse(await response.text())) + ']');
    } else if (type.indexOf('text/plain') === 0) {
      answer(stringify([id, await response.text()]));
    } else {
      answer(stringify([id, Array.from(new Uint8Array(await response.arrayBuffer())), 'bytes']));
    }
  }

  doc.addEventListener('vantro:call', function (event) {
    const text = event.detail;
    if (typeof text !== 'string') return;
    event.preventDefault();  // tells the page's world the call was taken
    if (channel) {
      viaMessage(text);
    } else {
      viaRequest(text).catch(function (e) { console.warn('vantro: the ipc request failed', String(e)); });
    }
  });
})();
