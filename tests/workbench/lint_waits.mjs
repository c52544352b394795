// Refuses a wait that cannot fail: a predicate given to waitForFunction
// that returns a Promise. waitForFunction takes any truthy answer as the
// end of the wait, and a Promise is truthy, so such a wait ends at once.
// (wait.mjs's waitFor awaits the answer: use it to wait on a fetch.)
//
//   node lint_waits.mjs FILE_OR_FOLDER...   every .js and .mjs file in them
//   node lint_waits.mjs --self-test         the checker against its cases
//
// Refused, as the first argument of a waitForFunction call:
//   - an async function or arrow;
//   - a function given by name (its body cannot be checked here);
//   - a body that makes a Promise: await, fetch(, .then(, new Promise.
// Each refusal is printed as FILE:LINE: ...; the exit status is 1 when there
// is one, 0 when there is none.
import {readdirSync, readFileSync, statSync} from 'node:fs';
import {join} from 'node:path';

// Text with comments, strings and template literals blanked (newlines
// kept), so that what is code can be read and lines still count.
function codeOnly(text) {
  let out = '';
  for (let i = 0; i < text.length;) {
    const c = text[i], next = text[i + 1];
    if (c === '/' && next === '/') {
      while (i < text.length && text[i] !== '\n') { out += ' '; i++; }
    } else if (c === '/' && next === '*') {
      const end = text.indexOf('*/', i + 2);
      const stop = end < 0 ? text.length : end + 2;
      for (; i < stop; i++) out += text[i] === '\n' ? '\n' : ' ';
    } else if (c === '"' || c === "'" || c === '`') {
      out += c;
      i++;
      while (i < text.length && text[i] !== c) {
        if (text[i] === '\\') { out += '  '; i += 2; continue; }
        out += text[i] === '\n' ? '\n' : ' ';
        i++;
      }
      out += c;
      i++;
    } else {
      out += c;
      i++;
    }
  }
  return out;
}

// The first argument of the call whose '(' is at `open`: up to the first
// ',' or ')' outside brackets.
function firstArgument(code, open) {
  let depth = 0;
  for (let i = open + 1; i < code.length; i++) {
    const c = code[i];
    if (c === '(' || c === '[' || c === '{') depth++;
    else if (c === ')' || c === ']' || c === '}') {
      if (depth === 0) return code.slice(open + 1, i);
      depth--;
    } else if (c === ',' && depth === 0) {
      return code.slice(open + 1, i);
    }
  }
  return code.slice(open + 1);
}

function why(argument) {
  const a = argument.trim();
  if (/^async\b/.test(a)) return 'an async predicate';
  const inline = /^function\b/.test(a) || /^(\([^)]*\)|[A-Za-z_$][\w$]*)\s*=>/.test(a);
  if (!inline) return `a predicate given by name (${a.split(/\s/)[0] || 'nothing'}): give it inline or use waitFor`;
  if (/\bawait\b/.test(a)) return 'a predicate that awaits';
  if (/\bfetch\s*\(/.test(a)) return 'a predicate that fetches (it returns a Promise)';
  if (/\.then\s*\(/.test(a) || /\bnew\s+Promise\b/.test(a)) return 'a predicate that returns a Promise';
  return null;
}

export function check(text, name) {
  const code = codeOnly(text);
  const problems = [];
  for (const m of code.matchAll(/\bwaitForFunction\s*\(/g)) {
    const open = m.index + m[0].length - 1;
    const reason = why(firstArgument(code, open));
    if (!reason) continue;
    const line = code.slice(0, m.index).split('\n').length;
    problems.push(`${name}:${line}: waitForFunction with ${reason}: a Promise counts as true at once, ` +
                  'so the wait checks nothing (use waitFor of wait.mjs)');
  }
  return problems;
}

function files(path) {
  if (statSync(path).isDirectory()) {
    return readdirSync(path).filter(n => n !== 'node_modules' && !n.startsWith('.'))
      .flatMap(n => files(join(path, n)));
  }
  return /\.m?js$/.test(path) ? [path] : [];
}

function selfTest() {
  const cases = [
    ['page.waitForFunction(async () => (await fetch("/api/state")).ok);', true],
    ['page.waitForFunction(async function () { return false; });', true],
    ['page.waitForFunction(ready, null, {timeout: 5});', true],
    ['page.waitForFunction(() => fetch("/api/state").then(r => r.ok));', true],
    ['page.waitForFunction(t => new Promise(r => r(t)), 1);', true],
    ['other.waitForFunction(\n  async t => {\n    return t;\n  }, 3);', true],
    ['page.waitForFunction(() => document.title === "a, b");', false],
    ['page.waitForFunction(c => panelView.drawnUpTo >= c, s.cycles);', false],
    ['page.waitForFunction(function () { return [1, 2].length === 2; });', false],
    ['// page.waitForFunction(async () => false)\nconst s = "waitForFunction(async () => 1)";', false],
  ];
  let wrong = 0;
  for (const [text, refused] of cases) {
    if ((check(text, 'case').length > 0) !== refused) {
      wrong++;
      console.log(`lint_waits self-test: ${refused ? 'let through' : 'refused'}: ${text}`);
    }
  }
  const line = check('a();\n\npage.waitForFunction(async () => 1);\n', 'f.mjs')[0] ?? '';
  if (!line.startsWith('f.mjs:3: ')) {
    wrong++;
    console.log(`lint_waits self-test: wrong place: ${line}`);
  }
  console.log(`lint_waits self-test: ${cases.length + 1 - wrong} of ${cases.length + 1} right`);
  return wrong === 0;
}

const args = process.argv.slice(2);
if (args[0] === '--self-test') process.exit(selfTest() ? 0 : 1);
if (args.length === 0) {
  console.error('usage: node lint_waits.mjs FILE_OR_FOLDER... | --self-test');
  process.exit(2);
}
const problems = args.flatMap(files).flatMap(f => check(readFileSync(f, 'utf8'), f));
for (const p of problems) console.log(p);
process.exit(problems.length ? 1 : 0);
