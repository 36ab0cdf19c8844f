// alert and confirm through the message-dialog service: alert returns at once, confirm returns
// a promise of whether the user chose "Ok".
(function () {
  'use strict';
  const bridge = window.__VANTRO__;
  const text = function (message) { return message === undefined ? '' : String(message); };

  window.alert = function (message) {
    bridge.invoke('dialog_message', {message: text(message), kind: 'info'}).catch(function () {});
  };
  window.confirm = function (message) {
    return bridge.invoke('dialog_message', {message: text(message), kind: 'info', buttons: 'OkCancel'})
        .then(function (choice) { return choice === 'Ok' || choice === true; });
  };
})();
