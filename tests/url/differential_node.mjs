// Differential check: the same inputs through tools/url-inspect (batch mode) and Node.js's URL
// class. Inputs are the WPT urltestdata inputs with their bases plus deterministic mutations of
// them. Every disagreement is listed; those that involve internationalised domain names are
// reported apart, since Node carries its own IDNA tables, which may differ from the system ICU.
// Usage: node differential_node.mjs URL_INSPECT WPT_DIR [MUTATIONS_PER_INPUT]
import { spawnSync } from "node:child_process";
import { readFileSync, existsSync } from "node:fs";
import { join } from "node:path";

const [inspect, wptDir, perInputArg] = process.argv.slice(2);
const SKIP = 77;
const dataPath = join(wptDir ?? "", "urltestdata.json");
if (!existsSync(dataPath)) {
  console.log(`skipped: web-platform-tests data not found at ${dataPath}`);
  process.exit(SKIP);
}
const perInput = Number(perInputArg ?? 5);
const data = JSON.parse(readFileSync(dataPath, "utf8")).filter((t) => typeof t === "object");

// mulberry32: a small deterministic generator, so every run checks the same inputs.
let seed = 0x5eed1234;
const random = () => {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = seed;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
};
const pick = (s) => s[Math.floor(random() * s.length)];
const alphabet = [..."/\\?#@:%.[]|^`{}<>\"' \t-_~+=&;,aZ09xX", "é", "ß", "\u3002", "\uFF0E", "%2e", "%41", "0x", "::", "xn--"];

function mutate(input) {
  const chars = [...input];
  const at = Math.floor(random() * (chars.length + 1));
  switch (Math.floor(random() * 4)) {
    case 0: // insertion
      chars.splice(at, 0, pick(alphabet));
      break;
    case 1: // deletion
      chars.splice(Math.min(at, chars.length - 1), 1);
      break;
    case 2: { // case flip
      const c = chars[at] ?? "";
      chars[at] = c === c.toUpperCase() ? c.toLowerCase() : c.toUpperCase();
      break;
    }
    default: { // percent-escape one character
      const c = chars[at];
      if (c !== undefined) {
        chars[at] = [...new TextEncoder().encode(c)].map((b) => "%" + b.toString(16).padStart(2, "0").toUpperCase()).join("");
      }
    }
  }
  return chars.join("");
}

// Lone surrogates cannot cross into UTF-8 unchanged; Node replaces them by U+FFFD, so do we here.
const wellFormed = (s) => s.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, "\uFFFD");

const cases = [];
const seen = new Set();
const add = (input, base) => {
  input = wellFormed(input);
  base = base === null ? null : wellFormed(base);
  const key = JSON.stringify([input, base]);
  if (seen.has(key)) return;
  seen.add(key);
  cases.push({ input, base });
};
for (const t of data) {
  add(t.input, t.base ?? null);
  for (let i = 0; i < perInput; ++i) add(mutate(t.input), t.base ?? null);
}

const members = ["href", "origin", "protocol", "username", "password", "host", "hostname", "port", "pathname", "search", "hash"];
function viaNode({ input, base }) {
  try {
    const u = base === null ? new URL(input) : new URL(input, base);
    return Object.fromEntries(members.map((m) => [m, u[m]]));
  } catch {
    return { failure: true };
  }
}

const run = spawnSync(inspect, ["--batch"], {
  input: cases.map((c) => JSON.stringify(c)).join("\n") + "\n",
  maxBuffer: 1 << 28,
  encoding: "utf8",
});
if (run.status !== 0) {
  console.log(`url-inspect --batch failed: status ${run.status} ${run.stderr}`);
  process.exit(1);
}
const ours = run.stdout.trim().split("\n").map((l) => JSON.parse(l));
if (ours.length !== cases.length) {
  console.log(`url-inspect answered ${ours.length} of ${cases.length} requests`);
  process.exit(1);
}

const idnaLike = (s) => s !== null && (/[^\x00-\x7f]/.test(s) || /xn(-|%2d)(-|%2d)/i.test(s) || /%[89a-f][0-9a-f]/i.test(s));

// Node 20's URL predates three changes of the URL Standard that the WPT data pins: "^" joined the
// path percent-encode set, a space ending an opaque path before "?" or "#" is written "%20", and
// ASCII "xn--" labels are no longer validated. Its parser also resolves some inputs against an
// opaque-path base, where the standard fails, and turns "sc:/.." into "sc:" where the path state
// leaves one empty segment ("sc:/"). A disagreement is put in one of these groups only
// when rewriting Node's answer by that one rule gives exactly ours.
function withPath(result, path) {
  const href = result.href.replace(result.pathname, () => path);
  return { ...result, pathname: path, href };
}
const same = (a, b) => members.every((m) => a[m] === b[m]);
function explain(c, ours, node) {
  if (!ours.failure && !node.failure) {
    if (node.pathname.includes("^") && same(ours, withPath(node, node.pathname.replaceAll("^", "%5E")))) {
      return "node-path-caret";
    }
    if (node.pathname === "" && ours.pathname === "/" && !ours.href.startsWith(ours.protocol + "//") &&
        same(ours, { ...node, pathname: "/", href: ours.protocol + "/" + node.search + node.hash })) {
      return "node-dotdot-root";
    }
    if (/ $/.test(node.pathname) && !node.pathname.startsWith("/") &&
        same(ours, withPath(node, node.pathname.slice(0, -1) + "%20"))) {
      return "node-opaque-path-space";
    }
  }
  if (ours.failure && !node.failure && c.base !== null && !c.input.startsWith("#")) {
    const base = viaNode({ input: c.base, base: null });
    if (!base.failure && !base.pathname.startsWith("/") && base.host === "" && !/^[a-z][a-z0-9+.-]*:/i.test(c.input)) {
      return "node-opaque-base";
    }
  }
  if (!ours.failure && node.failure && /(^|\.)xn--/.test(ours.hostname) &&
      c.input.replace(/%([0-9a-f]{2})/gi, (_, h) => String.fromCharCode(parseInt(h, 16)))
        .toLowerCase().includes(ours.hostname)) {
    return "node-ascii-xn-label";
  }
  return null;
}
const groups = {
  "node-path-caret": "Node leaves \"^\" unescaped in paths",
  "node-opaque-path-space": "Node keeps a space before \"?\"/\"#\" in an opaque path",
  "node-opaque-base": "Node resolves a relative input against an opaque-path base",
  "node-dotdot-root": "Node drops the empty segment \"..\" leaves at the root of a hostless path",
  "node-ascii-xn-label": "Node validates Punycode in ASCII \"xn--\" labels",
};
const disagreements = { parser: [], idna: [] };
const explained = {};
cases.forEach((c, i) => {
  const a = ours[i];
  const b = viaNode(c);
  const differing = a.failure || b.failure
    ? (a.failure && b.failure ? [] : ["failure"])
    : members.filter((m) => a[m] !== b[m]);
  if (differing.length === 0) return;
  const why = explain(c, a, b);
  if (why !== null) {
    (explained[why] ??= []).push({ ...c, differing, ours: a, node: b });
    return;
  }
  const hostOnly = differing.every((m) => ["failure", "href", "origin", "host", "hostname"].includes(m));
  const kind = hostOnly && (idnaLike(c.input) || idnaLike(c.base)) ? "idna" : "parser";
  disagreements[kind].push({ ...c, differing, ours: a, node: b });
});
const explainedCount = Object.values(explained).reduce((n, l) => n + l.length, 0);

console.log(`differential against Node.js ${process.version} (ICU ${process.versions.icu}, Unicode ${process.versions.unicode}): ` +
  `${cases.length} inputs, ${cases.length - disagreements.parser.length - disagreements.idna.length - explainedCount} agree, ` +
  `${explainedCount} disagree in known deviations of Node from the current standard, ` +
  `${disagreements.parser.length} parser disagreements, ${disagreements.idna.length} IDNA-related disagreements`);
const show = (tag, d) => {
  console.log(`  [${tag}] input ${JSON.stringify(d.input)} base ${JSON.stringify(d.base)}: ${d.differing.join(", ")}`);
  console.log(`      ours ${JSON.stringify(d.ours.failure ? d.ours : d.ours.href)}  node ${JSON.stringify(d.node.failure ? d.node : d.node.href)}`);
};
for (const [why, list] of Object.entries(explained)) {
  console.log(` ${list.length} × ${groups[why]}:`);
  for (const d of list) show(why, d);
}
for (const kind of ["parser", "idna"]) {
  for (const d of disagreements[kind]) show(kind, d);
}
process.exit(disagreements.parser.length === 0 ? 0 : 1);
