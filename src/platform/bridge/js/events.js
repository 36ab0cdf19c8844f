// The page's side of the shell's event system. Its commands are granted to no page, so a page
// can neither listen to nor emit native events; each call rejects with the refusal text.
(function () {
  'use strict';
  const bridge = window.__VANTRO__;

  function unlisten(event, eventId) {
    return bridge.invoke('event_unlisten', {event: event, eventId: eventId});
  }

  function listen(event, handler) {
    const handlerId = bridge.register(handler, false);
    return bridge.invoke('event_listen', {event: event, handler: handlerId}).then(function (eventId) {
      return function () { return unlisten(event, eventId); };
    });
  }

  function emit(event, payload) {
    return bridge.invoke('event_emit', {event: event, payload: payload});
  }

  Object.defineProperty(bridge, 'event', {
    value: Object.freeze({listen: listen, emit: emit, unlisten: unlisten}),
    enumerable: true,
  });
})();
