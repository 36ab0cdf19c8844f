// invoke and the callback registry. A call made before the transport exists waits in a queue
// that is looked at every 50 ms and sent in order once it does.
(function () {
  'use strict';
  const bridge = window.__VANTRO__;
  const callbacks = new Map();
  const getRandomValues = crypto.getRandomValues.bind(crypto);
  const warn = console.warn;
  const queue = [];
  let timer = null;

  function randomId() {
    const value = new Uint32Array(1);
    do {
      getRandomValues(value);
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
      Reflect.apply(warn, console, ['vantro: no callback registered for id ' + id]);
      return;
    }
    callback(value);
  }

  function flush() {
    if (!bridge.transport) return;
    clearInterval(timer);
    timer = null;
    while (queue.length) bridge.transport(queue.shift());
  }

  function send(call) {
    if (bridge.transport && !queue.length) {
      bridge.transport(call);
      return;
    }
    queue.push(call);
    if (timer === null) timer = setInterval(flush, 50);
  }

  function invoke(cmd, args = {}, options) {
    return new Promise(function (resolve, reject) {
      const success = register(function (value) {
        callbacks.delete(failure);
        resolve(value);
      }, true);
      const failure = register(function (error) {
        callbacks.delete(success);
        reject(error);
      }, true);
      send({cmd: cmd, callback: success, error: failure, payload: args, options: options});
    });
  }

  Object.defineProperty(bridge, 'invoke', {value: invoke, enumerable: true});
  Object.defineProperty(bridge, 'register', {value: register, enumerable: true});
  Object.defineProperty(bridge, 'run', {value: run, enumerable: true});
})();
