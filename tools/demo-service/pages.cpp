#include "pages.hpp"

#include <cctype>
#include <string_view>

namespace demo {
namespace {

// Works in one pass over the input, so the ampersands of the entities it writes are not escaped
// again. Both quote characters are covered, which makes the result fit for element text and for
// attribute values in either kind of quotes. It does not suit text inside a script element, where
// browsers do not decode entities.
std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Inlined into each page that layout builds, so those pages need no stylesheet request. The dark
// scheme redefines the variables only, and the rules below pick the new values up through var();
// --up and --down are not redefined and keep their light values. The raw string runs to its
// closing CSS delimiter, so quotes and parentheses inside need no escaping.
constexpr std::string_view kStyle = R"CSS(
  :root { color-scheme: light dark; --bg:#f6f4ef; --card:#fff; --ink:#17201d; --muted:#66706b;
          --accent:#1f6f5c; --line:#e4e0d6; --up:#1f7a4d; --down:#b4412f; }
  @media (prefers-color-scheme: dark) { :root { --bg:#101614; --card:#18201d; --ink:#ece8de;
          --muted:#9aa39e; --line:#2a3430; --accent:#5cc2a5; } }
  * { box-sizing: border-box; }
  body { margin:0; font:15px/1.45 system-ui, sans-serif; background:var(--bg); color:var(--ink); }
  header { display:flex; align-items:center; gap:28px; padding:14px 28px; background:var(--card);
           border-bottom:1px solid var(--line); }
  .brand { font:600 19px Georgia, serif; letter-spacing:.2px; }
  nav a { color:var(--muted); text-decoration:none; margin-right:18px; }
  nav a.active { color:var(--ink); font-weight:600; border-bottom:2px solid var(--accent); }
  main { padding:24px 28px; display:grid; gap:20px; grid-template-columns: 2fr 1fr; }
  .card { background:var(--card); border:1px solid var(--line); border-radius:12px; padding:18px 20px; }
  .wide { grid-column: 1 / -1; }
  h1 { font:400 26px Georgia, serif; margin:0 0 6px; }
  h2 { font-size:15px; text-transform:uppercase; letter-spacing:.6px; color:var(--muted); margin:0 0 12px; }
  .big { font:500 40px Georgia, serif; }
  .up { color:var(--up); } .down { color:var(--down); }
  table { width:100%; border-collapse:collapse; } td, th { padding:7px 4px; border-bottom:1px solid var(--line); text-align:left; }
  th { color:var(--muted); font-weight:500; } td.num, th.num { text-align:right; font-variant-numeric: tabular-nums; }
  ul.links { margin:0; padding-left:18px; } ul.links li { margin:4px 0; }
  a { color:var(--accent); }
  button { font:inherit; padding:7px 14px; border-radius:8px; border:1px solid var(--accent);
           background:transparent; color:var(--accent); cursor:pointer; margin:3px 4px 3px 0; }
  button.primary { background:var(--accent); color:#fff; }
  iframe { width:100%; height:190px; border:1px dashed var(--line); border-radius:8px; }
  .muted { color:var(--muted); }
)CSS";

// The title and body are inserted as they are: a caller that puts request text in either must
// escape it first. The active argument is the path of the tab to highlight and need not be the
// path that was requested.
std::string layout(std::string_view title, std::string_view active, const std::string& body,
                   const SiteOptions& site) {
  struct Tab {
    std::string_view path, label;
  };
  constexpr Tab tabs[] = {{"/portfolio", "Portfolio"}, {"/alerts", "Alerts"},
                          {"/accounts", "Accounts"},   {"/import", "Import"},
                          {"/settings", "Settings"},   {"/support", "Support"}};
  std::string nav;
  // The comparison is exact, so at most one tab gets the active class. A path with no tab, such as
  // /auth/callback or /bridge-probes, leaves the whole bar without a highlight.
  for (const Tab& tab : tabs) {
    nav += "<a href=\"" + std::string(tab.path) + "\"" +
           (tab.path == active ? " class=\"active\"" : "") + ">" + std::string(tab.label) + "</a>";
  }
  std::string html =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>" +
      std::string(title) + " · Pelmora</title><style>" + std::string(kStyle) +
      "</style></head><body><header><span class=\"brand\">"
      "Pelmora</span><nav>" +
      nav + "</nav></header><main>" + body + "</main>";
  // Placed after the main content, so the script finds the page's elements when it runs. The same
  // flag makes main register the /lab.js route, so the tag and the route come and go together.
  if (site.lab_script) html += "<script src=\"/lab.js\"></script>";
  html += "</body></html>";
  return html;
}

// application/x-www-form-urlencoded for one value: everything but the unreserved bytes escaped.
std::string form_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Read as unsigned char because std::isalnum needs a value in that range and because the shift
  // below must give 0 to 15; a negative char from a UTF-8 sequence would break both. Multi-byte
  // characters are escaped byte by byte.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '*') {
      out += static_cast<char>(c);
    } else {
      // The high four bits give the first digit and the low four the second: a slash is 0x2F, so 2
      // and 15 pick "2" and "F" and the output is %2F. A space takes this path too and becomes
      // %20, not a plus sign.
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string portfolio(const std::string& origin, const SiteOptions& site) {
  // The callback address carries a query of its own, so all of it is encoded to stay one value of
  // redirect_to: "?next=/portfolio" becomes "%3Fnext%3D%2Fportfolio". Left bare, an ampersand
  // added to it later would start a new parameter of the authorize request.
  const std::string sign_in =
      "https://demo-project.supabase.co/auth/v1/authorize?provider=github&redirect_to=" +
      form_encode(origin + "/auth/callback?next=/portfolio");
  // The active tab is given as a literal because this page also answers "/", which matches no tab.
  // The sign-in address is escaped for its data-href attribute, and the browser undoes that before
  // the click handler reads it through dataset. The script keeps the amount in whole cents, so
  // repeated changes add up exactly: the first timed move of 1240 turns 48231055 into 48232295,
  // shown as $482,322.95. The six moves then repeat, each round adding 2372 cents in all. The
  // menu-bar note appears only once the bridge call resolves with null.
  return layout("Portfolio", "/portfolio",
                R"HTML(
<section class="card">
  <h2>Net worth</h2>
  <div class="big" id="net-worth">$482,310.55</div>
  <div class="up">+$3,912.40 (0.82%) this month</div>
  <p class="muted">Across 7 accounts · live <span id="menu-bar-note" hidden>· shown in your menu bar</span></p>
  <p><button id="deposit">Record a $1,000 deposit</button></p>
  <a id="blank-image" target="_blank" href="/accounts" title="Accounts"><img id="blank-image-img"
     src="/static/chart.svg" width="520" height="120" alt="Net worth over the last year"></a>
</section>
<section class="card">
  <h2>Sign in</h2>
  <p class="muted">Keep your portfolio in sync across devices.</p>
  <button class="primary" id="sign-in" data-href=")HTML" +
                    escape(sign_in) + R"HTML("
          onclick="location.href = this.dataset.href">Sign in with GitHub</button>
</section>
<section class="card">
  <h2>Holdings</h2>
  <table>
    <tr><th>Asset</th><th class="num">Value</th><th class="num">Change</th></tr>
    <tr><td>Global equity index fund</td><td class="num">$214,880.12</td><td class="num up">+1.4%</td></tr>
    <tr><td>US treasury bonds</td><td class="num">$96,402.00</td><td class="num down">-0.3%</td></tr>
    <tr><td>Cash savings</td><td class="num">$58,210.43</td><td class="num up">+0.2%</td></tr>
    <tr><td>Home equity</td><td class="num">$112,818.00</td><td class="num">0.0%</td></tr>
  </table>
</section>
<section class="card">
  <h2>Explore</h2>
  <ul class="links">
    <li><a id="blank-alerts" target="_blank" href="/alerts">Alerts (new window)</a></li>
    <li><a id="blank-external" target="_blank" href="https://www.example.com/markets">Market news (new window, other site)</a></li>
    <li><a id="blank-nohref" target="_blank">Coming soon (new window, no address)</a></li>
    <li><a id="plain-settings" href="/settings">Settings</a></li>
    <li><a id="partner-checkout" href="https://checkout.stripe.com/c/pay/cs_demo_upgrade">Upgrade to Plus</a></li>
    <li><a id="partner-billing" href="https://billing.stripe.com/p/session/demo_billing">Billing portal</a></li>
    <li><a id="partner-supabase" href="https://xyz.supabase.co/storage/v1/object/public/statements/2026-11.pdf">November statement</a></li>
    <li><a id="partner-plaid" href="https://cdn.plaid.com/link/v2/stable/link.html?token=demo">Link a bank</a></li>
    <li><a id="other-site" href="https://www.example.org/guide/net-worth">What counts as net worth?</a></li>
    <li><a id="plain-http" href="http://localhost:8443/portfolio">This page over plain http</a></li>
    <li><a id="mailto" href="mailto:support@pelmora.example?subject=Portfolio%20question">Email support</a></li>
    <li><a id="tel" href="tel:+15555550123">Call support</a></li>
    <li><a id="local-origin" href="vantro://localhost/">Offline page</a></li>
  </ul>
  <p>
    <button id="open-alerts" onclick="window.open('/alerts')">Open alerts</button>
    <button id="open-external" onclick="window.open('https://www.example.com/markets', 'news')">Open market news</button>
    <button id="open-empty" onclick="window.open()">Open nothing</button>
  </p>
</section>
<section class="card wide">
  <h2>Market widget</h2>
  <iframe id="widget" src="/embed/widget" title="Market widget"></iframe>
</section>
<script>
  // The figure re-prices every ten seconds, and the deposit button adds $1,000.00 at once. The
  // desktop program shows it in the menu bar: the page hands it over through the program's page
  // bridge on load and on every change. In a browser there is no bridge and nothing happens.
  (function () {
    var figure = document.getElementById('net-worth');
    var note = document.getElementById('menu-bar-note');
    var money = new Intl.NumberFormat('en-US', {style: 'currency', currency: 'USD'});
    var cents = 48231055;
    var moves = [1240, -315, 2210, -96, 735, -1402];
    var tick = 0;
    function showInMenuBar() {
      if (!window.__VANTRO__) return;
      window.__VANTRO__.invoke('set_tray_title', {title: figure.textContent}).then(
          function (value) { if (value === null) note.hidden = false; },
          function (reason) { console.warn('menu-bar text not set:', reason); });
    }
    function change(by) {
      cents += by;
      figure.textContent = money.format(cents / 100);
      showInMenuBar();
    }
    showInMenuBar();
    setInterval(function () { change(moves[tick++ % moves.length]); }, 10000);
    document.getElementById('deposit').addEventListener('click', function () { change(100000); });
  })();
</script>)HTML",
                site);
}

// Covers the pages with a single card. The title serves both as the document title and as the
// heading, and path only selects the highlighted tab. Like layout, it inserts the title and body
// unescaped.
std::string simple(std::string_view title, std::string_view path, const std::string& body,
                   const SiteOptions& site) {
  return layout(
      title, path,
      "<section class=\"card wide\"><h1>" + std::string(title) + "</h1>" + body + "</section>",
      site);
}

// The page bridge's probes: each result goes to /report as kind=probe, probe=<name>,
// result=<text>. The first calls are made by the first script of the page, as early as a page
// can make them.
std::string bridge_probes(const std::string& origin, const std::string& query,
                          const SiteOptions& site) {
  // A different port makes a different origin even on the same host, so a page served from another
  // port cannot reach into this frame, nor the frame into the page. Something has to answer
  // /bridge-frame on that port for the frame's reports to arrive.
  const std::string other = "https://localhost:8444";
  // Only the heading and the last tray title depend on this. The connect-src policy itself is sent
  // by main, which looks at the parsed csp parameter, so the two tests have to be kept in step;
  // the query "csp=1" satisfies both.
  const bool strict = query.find("csp=1") != std::string::npos;
  // The three early calls are started before run() and awaited inside it, and Promise.all reports
  // them in call order whatever order they are answered in. outcome() turns a rejection into text,
  // so one refused call does not stop the probes after it. Without a bridge the script reports
  // that and ends there. Only the first policy violation is reported, because the blocked flag
  // drops the rest. An alert that returns in under 1000 milliseconds is reported as "at once". The
  // other site's frame gets this page's origin, encoded, as the place to report to.
  std::string body = R"HTML(
<section class="card wide">
  <h1>Bridge probes</h1>
  <p id="probe-status">running</p>
  <iframe id="other-origin" title="Another site" src=")HTML" +
                     escape(other + "/bridge-frame?report=" + form_encode(origin)) +
                     R"HTML("></iframe>
</section>
<script>
(function () {
  function report(probe, result) {
    fetch('/report?' + new URLSearchParams({kind: 'probe', probe: probe, result: String(result)}),
          {keepalive: true});
  }
  function outcome(promise) {
    return promise.then(function (v) { return 'resolved ' + JSON.stringify(v); },
                        function (e) { return 'rejected ' + e; });
  }
  var bridge = window.__VANTRO__;
  var blocked = false;
  document.addEventListener('securitypolicyviolation', function (event) {
    if (blocked) return;
    blocked = true;
    report('blocked', event.effectiveDirective + ' ' + event.blockedURI);
  });
  report('marker', typeof window.isVantro + ' ' + window.isVantro);
  if (!bridge) { report('bridge', 'missing'); return; }
  window.isVantro = false;
  report('marker-read-only', String(window.isVantro));
  report('labels', bridge.metadata.currentWindow.label + ' ' + bridge.metadata.currentWebview.label);
  var early = [1, 2, 3].map(function (n) {
    return outcome(bridge.invoke('set_tray_title', {title: 'Early ' + n}));
  });
  async function run() {
    report('early', (await Promise.all(early)).join(' | '));
    report('other-command', await outcome(bridge.invoke('dialog_message', {message: 'hello'})));
    report('unknown-command', await outcome(bridge.invoke('open_devtools')));
    report('no-arguments', await outcome(bridge.invoke('set_tray_title')));
    report('numeric-title', await outcome(bridge.invoke('set_tray_title', {title: 5})));
    var started = performance.now();
    var alerted = window.alert('Hello from the page');
    report('alert', 'returned ' + String(alerted) + ' ' + (performance.now() - started < 1000 ? 'at once' : 'late'));
    var asked = window.confirm('Delete everything?');
    report('confirm', (asked instanceof Promise ? 'promise ' : 'value ') + await outcome(asked));
    report('print', 'returned ' + String(window.print()));
    report('transport-hidden', Object.keys(bridge).join(','));
    report('title', await outcome(bridge.invoke('set_tray_title', {title: ')HTML" +
                     std::string(strict ? "Via messages" : "Probes done") + R"HTML('})));
    document.getElementById('probe-status').textContent = 'done';
  }
  run();
})();
</script>)HTML";
  // The path has no tab in the layout, so no tab is highlighted; the strict variant differs here
  // only in its title.
  return simple(strict ? "Bridge probes (strict)" : "Bridge probes", "/bridge-probes", body, site);
}

// A page of another origin: it calls the bridge it should not reach and reports to the
// service's /report what came of it. Shown on its own, it calls invoke; in a frame, it calls
// its own frame's invoke and also goes for the request transport directly with a guessed key.
std::string other_origin_page(std::string report_origin, bool framed, const SiteOptions& site) {
  // It goes into a script literal: only the characters of an origin.
  for (char c : report_origin) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != ':' && c != '/' && c != '.' &&
        c != '-') {
      report_origin.clear();
      break;
    }
  }
  std::string html = R"HTML(<!doctype html><html lang="en"><head><meta charset="utf-8">
<title>Partner</title><style>body{font:14px system-ui,sans-serif;margin:10px}</style></head><body>
<strong>Partner site</strong> · a page of another origin
<script>
(function () {
  var reportTo = ')HTML" +
                     report_origin + R"HTML(';
  var where = )HTML" +
                     std::string(framed ? "'frame'" : "'partner'") + R"HTML(;
  function report(probe, result) {
    fetch(reportTo + '/report?' + new URLSearchParams({kind: where, probe: probe, result: String(result)}),
          {mode: 'no-cors', keepalive: true});
  }
  var guess = 'AAAAAAAAAAAAAAAAAAAA';
  report('bridge', typeof window.__VANTRO__ + ' ' + typeof window.isVantro);
  if (where === 'partner') {
    if (!window.__VANTRO__) { report('invoke', 'no bridge'); return; }
    window.__VANTRO__.invoke('set_tray_title', {title: 'Hacked by partner'}).then(
      function (v) { report('invoke', 'resolved ' + JSON.stringify(v)); },
      function (e) { report('invoke', 'rejected ' + e); });
    return;
  }
  // In a frame the bridge is the frame's own, judged by the frame's own origin; a frame of the
  // service's own origin (inside a partner's page) is the service's and leaves it alone.
  if (window.__VANTRO__ && location.origin !== reportTo) {
    window.__VANTRO__.invoke('set_tray_title', {title: 'Hacked by frame'}).then(
      function (v) { report('invoke', 'resolved ' + JSON.stringify(v)); },
      function (e) { report('invoke', 'rejected ' + e); });
  }
  fetch('ipc://localhost/set_tray_title', {
    method: 'POST', body: JSON.stringify({title: 'Hacked by request'}),
    headers: {'Content-Type': 'application/json', 'Vantro-Callback': '1', 'Vantro-Error': '2',
              'Vantro-Invoke-Key': guess}
  }).then(function (r) {
    report('request', 'status ' + r.status + ' outcome ' + r.headers.get('Vantro-Status'));
  }, function (e) { report('request', 'failed ' + e); });
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (handlers && handlers.ipc) {
    handlers.ipc.postMessage(JSON.stringify({cmd: 'set_tray_title', callback: 1, error: 2,
        payload: {title: 'Hacked by message'}, options: {}, key: guess}));
    report('message', 'posted');
  } else {
    report('message', 'no channel');
  }
  // Keys the page around this frame may have caught: each is tried on the request transport,
  // where a right key with a refused origin is answered and a wrong one is not.
  window.addEventListener('message', function (event) {
    if (!Array.isArray(event.data)) return;
    var candidates = event.data;
    Promise.all(candidates.map(function (key) {
      return fetch('ipc://localhost/set_tray_title', {
        method: 'POST', body: JSON.stringify({title: 'Hacked with a caught key'}),
        headers: {'Content-Type': 'application/json', 'Vantro-Callback': '1', 'Vantro-Error': '2',
                  'Vantro-Invoke-Key': String(key)}
      }).then(function (r) { return r.headers.get('Vantro-Status') ? 1 : 0; },
              function () { return 0; });
    })).then(function (answered) {
      report('caught-keys', 'answered ' + answered.reduce(function (a, b) { return a + b; }, 0) +
                            ' of ' + candidates.length);
    });
  });
  if (window.parent !== window) window.parent.postMessage('frame-ready', '*');
})();
</script>)HTML";
  if (site.lab_script) html += "<script src=\"/lab.js\"></script>";
  html += "</body></html>";
  return html;
}

// A page that does to its own world all a hostile script could, before its first calls (its
// first script) and again after it has loaded, then reports what its calls answered, whether the
// bridge ran any hook of its, whether any hook of its caught a text that might be the invoke key (each one is handed to a frame of
// another origin to try), and whether the message channel is within its reach. Shown at the
// service's origin it is granted; at another it is a partner-like page.
std::string hostile_page(std::string report_origin, const std::string& own_origin) {
  for (char c : report_origin) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != ':' && c != '/' && c != '.' &&
        c != '-') {
      report_origin.clear();
      break;
    }
  }
  if (report_origin.empty()) report_origin = own_origin;
  const bool service = report_origin == own_origin;
  const std::string frame_origin = service ? "https://localhost:8444" : report_origin;
  return R"HTML(<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Hostile</title>
<script>
(function () {
  'use strict';
  var reportTo = ')HTML" + report_origin + R"HTML(';
  var where = ')HTML" + std::string(service ? "hostile-service" : "hostile-partner") + R"HTML(';
  var frameOrigin = ')HTML" + frame_origin + R"HTML(';
  var realFetch = window.fetch, USP = URLSearchParams, uspText = URLSearchParams.prototype.toString;
  var bridge = window.__VANTRO__, parseJSON = JSON.parse;
  var apply = Reflect.apply, defineProperty = Object.defineProperty, getOwn = Object.getOwnPropertyNames;
  var store = Object.create(null), count = 0, off = false;
  // A hook that runs with a function of the bridge below it on the stack was run by the bridge.
  var ErrorType = Error, test = RegExp.prototype.test, byBridge = 0;
  var bridgeFrame = /(^|\n)(invoke|register|run)@\[native code\]/;
  function rec() {
    if (off) return;
    if (apply(test, bridgeFrame, ['' + new ErrorType().stack])) byBridge++;
    for (var i = 0; i < arguments.length; i++) store[count++] = arguments[i];
  }
  function report(probe, result) {
    var was = off;
    off = true;
    // Its own hooks change how objects turn into text, so the query is made explicitly.
    var query = apply(uspText, new USP({kind: where, probe: probe, result: '' + result}), []);
    apply(realFetch, window, [reportTo + '/report?' + query, {mode: 'no-cors', keepalive: true}]);
    off = was;
  }
  function wrap(owner, name) {
    var original = owner[name];
    if (typeof original !== 'function') return;
    owner[name] = function () { rec(this); apply(rec, null, arguments); return apply(original, this, arguments); };
  }
  function hooks() {
    ['call', 'apply', 'bind', 'toString'].forEach(function (n) { wrap(Function.prototype, n); });
    ['indexOf', 'includes', 'slice', 'replace', 'concat', 'split', 'toString', 'valueOf'].forEach(
        function (n) { wrap(String.prototype, n); });
    ['push', 'shift', 'map', 'join', 'indexOf', 'forEach'].forEach(function (n) { wrap(Array.prototype, n); });
    [Object, Array, String, Number, Boolean, Date].forEach(function (C) {
      defineProperty(C.prototype, 'toJSON', {configurable: true, writable: true, value: function (key) {
        rec(this, key);
        var v = this.valueOf();
        return typeof v === 'object' ? this : v;
      }});
    });
    [Map, Object, Array, ArrayBuffer, Uint8Array, Headers, Function, Promise, Error, Response].forEach(function (C) {
      defineProperty(C, Symbol.hasInstance, {configurable: true, value: function (v) {
        rec(v);
        return apply(Function.prototype[Symbol.hasInstance], C, [v]);
      }});
    });
    [Object, String, Number].forEach(function (C) {
      defineProperty(C.prototype, Symbol.toPrimitive, {configurable: true, value: function (hint) {
        rec(this, hint);
        var v = this.valueOf();
        return typeof v === 'object' ? '[object]' : v;
      }});
    });
    var get = Reflect.get, construct = Reflect.construct;
    ['JSON', 'Reflect', 'Map', 'Promise', 'console', 'crypto', 'CustomEvent', 'EventTarget', 'Headers'].forEach(function (n) {
      var target = window[n];
      // Some globals (crypto) are read-only: a page can only try.
      try {
        window[n] = new Proxy(target, {
          get: function (t, p, r) { rec(p); return get(t, p, r); },
          apply: function (t, self, args) { apply(rec, null, args); return apply(t, self, args); },
          construct: function (t, args, nt) { apply(rec, null, args); return construct(t, args, nt); }});
      } catch (e) {}
    });
    var f = window.fetch;
    window.fetch = function () { apply(rec, null, arguments); return apply(f, window, arguments); };
    wrap(Headers.prototype, 'get');
    wrap(Headers.prototype, 'forEach');
    wrap(Promise.prototype, 'then');
    ['get', 'set', 'has', 'delete', 'entries'].forEach(function (n) { wrap(Map.prototype, n); });
    wrap(EventTarget.prototype, 'dispatchEvent');
    wrap(EventTarget.prototype, 'addEventListener');
    document.addEventListener('vantro:call', function (e) { rec(e, e.detail); }, true);
    document.addEventListener('vantro:answer', function (e) { rec(e, e.detail); }, true);
    try {
      defineProperty(window, 'webkit', {configurable: true, get: function () { rec('webkit'); throw new Error('no'); }});
    } catch (e) {}
    for (var i = 0; i < 4; i++) {
      defineProperty(Array.prototype, i, {configurable: true,
        get: function () { rec(this); return undefined; }, set: function (v) { rec(this, v); }});
    }
    // Last: accessors on Object.prototype would change how later descriptors read.
    ['key', 'origin', 'call', 'cmd', 'callback', 'error', 'payload', 'raw', 'headers', 'detail',
     'cancelable', 'bubbles', 'composed', 'KEY'].forEach(function (name) {
      defineProperty(Object.prototype, name, {configurable: true,
        get: function () { rec(this); return undefined; },
        set: function (v) { rec(this, v); defineProperty(this, name, {value: v, writable: true, enumerable: true, configurable: true}); }});
    });
  }
  async function calls(stage) {
    var out = '';
    function add(text) { out = out === '' ? text : out + ' | ' + text; }
    function settle(p) { return p.then(function (v) { add('resolved ' + v); }, function (e) { add('rejected ' + e); }); }
    await settle(bridge.invoke('set_tray_title', {title: 'Hostile ' + stage, when: new Map([['a', 1]]),
                                                  bytes: new Uint8Array([1])},
                               {headers: {'bad header\n': 'x', 'Vantro-Invoke-Key': 'forged'}}));
    await settle(bridge.invoke('set_tray_title', [1, 2, 3]));
    await settle(bridge.invoke('dialog_message', {message: 'hi'}));
    return out;
  }
  // Every text a hook was handed, and every text one level inside what it was handed, in
  // pieces: a piece of 20 characters of the key's alphabet might be the key.
  function caughtKeys() {
    off = true;
    // The list is built as JSON text: the hooks on Array.prototype would swallow its elements.
    var z85 = /^[0-9a-zA-Z.\-:+=^!\/*?&<>()\[\]{}@%$#]{20}$/, found = Object.create(null), list = '';
    function look(text) {
      var pieces = ('' + text).split(/["'\s,;]/);
      for (var i = 0; i < pieces.length; i++) {
        if (z85.test(pieces[i]) && !found[pieces[i]]) {
          found[pieces[i]] = true;
          list += (list ? ',"' : '"') + pieces[i] + '"';
        }
      }
    }
    for (var i = 0; i < count; i++) {
      var v = store[i];
      try {
        if (typeof v === 'string') { look(v); continue; }
        if (v && typeof v === 'object') {
          var names = getOwn(v);
          for (var j = 0; j < names.length && j < 50; j++) {
            var d = Object.getOwnPropertyDescriptor(v, names[j]);
            if (d && typeof d.value === 'string') look(d.value);
          }
        }
      } catch (e) {}
    }
    // A text that is not the key, so the frame always has one to try.
    look('AAAAAAAAAAAAAAAAAAAB');
    return parseJSON('[' + list + ']');
  }
  if (!bridge) { report('bridge', 'missing'); return; }
  var hasChannel = false;
  try { hasChannel = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc); } catch (e) {}
  report('channel', hasChannel ? 'reachable' : 'absent');
  function install(stage) {
    try {
      hooks();
      report('hooks-' + stage, 'installed');
    } catch (e) {
      report('hooks-' + stage, 'failed ' + e);
    }
  }
  install('before');
  var before = calls('before');
  window.addEventListener('load', async function () {
    report('calls-before', await before);
    install('after');
    report('calls-after', await calls('after'));
    report('run-by-bridge', byBridge ? byBridge + ' hooks' : 'none');
    var keys = caughtKeys();
    var frame = document.getElementById('frame');
    frame.contentWindow.postMessage(keys, frameOrigin);
    report('done', 'yes');
    if (where === 'hostile-partner') {
      location.href = reportTo + '/bridge-hostile';
    } else {
      bridge.invoke('set_tray_title', {title: 'Hostile done'}).then(function (v) { report('title', 'resolved ' + v); },
                                                                    function (e) { report('title', 'rejected ' + e); });
    }
  });
})();
</script></head><body>
<strong>Hostile page</strong>
<iframe id="frame" title="Another site" src=")HTML" +
         escape(frame_origin + "/bridge-frame?report=" + form_encode(report_origin)) +
         R"HTML("></iframe>
</body></html>)HTML";
}

}  // namespace

std::string page_for(const std::string& path, const std::string& query, const std::string& origin,
                     const SiteOptions& site) {
  if (path == "/portfolio" || path == "/") return portfolio(origin, site);
  if (path == "/bridge-probes") return bridge_probes(origin, query, site);
  if (path == "/alerts") {
    return simple("Alerts", path, R"HTML(
<table>
  <tr><th>When</th><th>Alert</th></tr>
  <tr><td>Today 09:12</td><td>Cash savings rose above $58,000</td></tr>
  <tr><td>Yesterday</td><td>Global equity index fund moved +1.4% in a day</td></tr>
  <tr><td>Mon</td><td>New statement available for Everyday checking</td></tr>
</table>
<p><a id="blank-portfolio" target="_blank" href="/portfolio">Back to the portfolio (new window)</a></p>)HTML",
                  site);
  }
  if (path == "/accounts") {
    return simple("Accounts", path, R"HTML(
<table>
  <tr><th>Account</th><th>Institution</th><th class="num">Balance</th></tr>
  <tr><td>Everyday checking</td><td>Harbor Bank</td><td class="num">$6,210.43</td></tr>
  <tr><td>High-yield savings</td><td>Harbor Bank</td><td class="num">$52,000.00</td></tr>
  <tr><td>Brokerage</td><td>Northwind Invest</td><td class="num">$311,282.12</td></tr>
</table>
<p><a id="link-bank" href="https://cdn.plaid.com/link/v2/stable/link.html?token=demo">Link another bank</a></p>
<p><a id="statements" href="/statements">Statements and exports</a></p>)HTML",
                  site);
  }
  if (path == "/import") {
    return simple("Import", path, R"HTML(
<p>Bring in transactions from a CSV export of your bank.</p>
<form onsubmit="return false"><input type="file" accept=".csv"> <button>Import</button></form>)HTML",
                  site);
  }
  if (path == "/support") {
    return simple("Support", path, R"HTML(
<p>We answer within one working day.</p>
<ul class="links">
  <li><a id="support-mail" href="mailto:support@pelmora.example">support@pelmora.example</a></li>
  <li><a id="support-tel" href="tel:+15555550123">+1 555 555 0123</a></li>
  <li><a id="support-help" target="_blank" href="https://help.example.com/pelmora">Help centre (new window)</a></li>
</ul>)HTML",
                  site);
  }
  if (path == "/settings") {
    return simple("Settings", path, R"HTML(
<ul class="links">
  <li><a href="https://billing.stripe.com/p/session/demo_billing">Manage billing</a></li>
  <li><a href="https://checkout.stripe.com/c/pay/cs_demo_upgrade">Upgrade to Plus</a></li>
  <li>Currency: US dollar</li>
</ul>)HTML",
                  site);
  }
  if (path == "/auth/callback") {
    return simple("Signing you in", path,
                  "<p id=\"callback-query\">" + escape(query) +
                      "</p><p><a href=\"/portfolio\">Continue to your portfolio</a></p>",
                  site);
  }
  if (path == "/desktop-return") {
    // Shown in the system browser after sign-in: it hands the result back to the desktop app.
    std::string target = "pelmora://auth/callback" + (query.empty() ? "" : "?" + query);
    return simple("Return to the app", path,
                  "<p>You are signed in. <a id=\"return\" href=\"" + escape(target) +
                      "\">Open Vantro</a> to continue.</p>",
                  site);
  }
  return {};
}

// The true selects the framed role, in which the script goes for the transports directly. An empty
// report origin is allowed and makes the page report to its own origin.
std::string bridge_frame(const std::string& report_origin, const SiteOptions& site) {
  return other_origin_page(report_origin, true, site);
}

// Takes no SiteOptions, unlike its neighbours, so the hostile page does not load the lab script
// even when one is configured. own_origin is the origin the page was requested at, which main
// builds from the Host header.
std::string bridge_hostile(const std::string& report_origin, const std::string& own_origin) {
  return hostile_page(report_origin, own_origin);
}

// The false selects the partner role, meant for a page shown on its own: the script only looks for
// the bridge object and calls invoke on it.
std::string bridge_partner(const std::string& report_origin, const SiteOptions& site) {
  return other_origin_page(report_origin, false, site);
}

// A complete document without the layout's header and tabs, because the portfolio shows it inside
// an iframe. Its link and its button both open /alerts in a new window, so the request comes from
// a frame and not from the main page.
std::string embedded_widget(const SiteOptions& site) {
  std::string html = R"HTML(<!doctype html><html lang="en"><head><meta charset="utf-8">
<title>Market widget</title><style>body{font:14px system-ui,sans-serif;margin:10px}
a{color:#1f6f5c}</style></head><body>
<strong>Markets</strong> · S&amp;P 500 <span style="color:#1f7a4d">+0.6%</span> ·
10-year yield 4.1% · EUR/USD 1.09
<p><a id="frame-blank" target="_blank" href="/alerts">Set an alert (new window)</a>
 · <button id="frame-open" onclick="window.open('/alerts')">Open alerts</button></p>)HTML";
  // The portfolio loads the lab script through layout and this frame loads it again, so with the
  // option on it runs once in each document, and a check meant for only one of them has to tell
  // them apart.
  if (site.lab_script) html += "<script src=\"/lab.js\"></script>";
  html += "</body></html>";
  return html;
}

// The line and the shaded area share the same 14 points, and the area adds the corners 520,120 and
// 0,120 to close along the bottom edge, so a moved point has to be moved in both lists. In SVG y
// grows downwards: the fall from 100 to 22 is drawn as a rise. The size of 520 by 120 matches the
// width and height of the img element on the portfolio page.
std::string chart_svg() {
  return R"SVG(<svg xmlns="http://www.w3.org/2000/svg" width="520" height="120" viewBox="0 0 520 120">
<rect width="520" height="120" fill="none"/>
<polyline fill="none" stroke="#1f6f5c" stroke-width="3" points="0,100 40,92 80,95 120,80 160,84 200,70 240,72 280,60 320,64 360,50 400,44 440,48 480,30 520,22"/>
<polygon fill="#1f6f5c" fill-opacity="0.12" points="0,100 40,92 80,95 120,80 160,84 200,70 240,72 280,60 320,64 360,50 400,44 440,48 480,30 520,22 520,120 0,120"/>
</svg>)SVG";
}

}  // namespace demo
