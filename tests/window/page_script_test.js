// The main window's page script in a bare JavaScript engine, on a small model of the DOM: a
// document whose click listeners run in the capture phase, elements with parents, and the
// window's location. Run as
//   node page_script_test.js <page_script.js> <case>
// and exits non-zero on a failed case. Each case loads the script afresh.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const vm = require('node:vm');

const script = fs.readFileSync(process.argv[2], 'utf8');
const PAGE = 'https://app.pelmora.com/portfolio/holdings?tab=1';

// Elements know their tag, attributes and parent; closest() understands the one selector form
// tag[attribute="value"].
class Element {
  constructor(tag, attributes = {}, parent = null) {
    this.tag = tag;
    this.attributes = attributes;
    this.parent = parent;
  }
  get href() {
    const href = this.attributes.href;
    return this.tag === 'a' && href !== undefined ? new URL(href, PAGE).href : '';
  }
  closest(selector) {
    const [, tag, name, value] = /^(\w+)\[(\w+)="([^"]*)"\]$/.exec(selector);
    for (let e = this; e; e = e.parent) {
      if (e.tag === tag && e.attributes[name] === value) return e;
    }
    return null;
  }
}

function load() {
  const listeners = [];
  const context = vm.createContext({
    URL, Element, String,
    document: {
      addEventListener(type, fn, capture) { listeners.push({type, fn, capture}); },
    },
  });
  context.window = context;
  context.location = {href: PAGE};
  context.window.location = context.location;
  vm.runInContext(script, context, {filename: 'page_script.js'});
  // A click as the engine delivers it: to the capture listeners first; returns whether the
  // default action was cancelled.
  const click = (target) => {
    let cancelled = false;
    const event = {type: 'click', target, preventDefault() { cancelled = true; }};
    for (const l of listeners) if (l.type === 'click' && l.capture) l.fn(event);
    return cancelled;
  };
  return {context, click, listeners};
}

const cases = {
  window_open_resolves_against_the_page() {
    const table = [
      ['../reports?year=2026', 'https://app.pelmora.com/reports?year=2026'],
      ['/settings', 'https://app.pelmora.com/settings'],
      ['#top', 'https://app.pelmora.com/portfolio/holdings?tab=1#top'],
      ['https://help.pelmora.com/a b', 'https://help.pelmora.com/a%20b'],
    ];
    for (const [text, loaded] of table) {
      const p = load();
      assert.equal(p.context.window.open(text, '_blank', 'noopener'), null, text);
      assert.equal(p.context.location.href, loaded, text);
    }
    // Nothing to open: the page stays, and the caller still gets no window.
    for (const nothing of [undefined, '']) {
      const p = load();
      assert.equal(p.context.window.open(nothing), null);
      assert.equal(p.context.location.href, PAGE);
    }
  },

  unresolvable_text_throws_type_error() {
    for (const text of ['https://[not-an-address', 'http://exa mple.com/']) {
      const p = load();
      assert.throws(() => p.context.window.open(text), {name: 'TypeError'}, text);
      assert.equal(p.context.location.href, PAGE, text);
    }
  },

  blank_target_click_loads_in_place() {
    const p = load();
    assert.equal(p.listeners.filter((l) => l.type === 'click').length, 1);
    assert.ok(p.listeners[0].capture, 'runs before the page handlers');

    // A click anywhere inside a link to a new window is cancelled and loaded in place.
    const link = new Element('a', {href: '/statements/2026-11.pdf', target: '_blank'});
    const inside = new Element('span', {}, new Element('b', {}, link));
    assert.ok(p.click(inside));
    assert.equal(p.context.location.href, 'https://app.pelmora.com/statements/2026-11.pdf');

    // Everything else is left to the page and the engine.
    const q = load();
    const others = [
      ['a link into this window', new Element('a', {href: '/x', target: '_self'})],
      ['a plain link', new Element('a', {href: '/x'})],
      ['a new-window link without a target URL', new Element('a', {target: '_blank'})],
      ['not a link', new Element('button', {target: '_blank'})],
      ['not an element (a text node)', {parent: link}],
    ];
    for (const [what, target] of others) {
      assert.equal(q.click(target), false, what);
      assert.equal(q.context.location.href, PAGE, what);
    }
  },
};

const name = process.argv[3];
if (!cases[name]) {
  console.error('unknown case ' + name + '; cases: ' + Object.keys(cases).join(' '));
  process.exit(2);
}
try {
  cases[name]();
  console.log('passed: ' + name);
} catch (error) {
  console.error(error);
  process.exit(1);
}
