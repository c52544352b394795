// The page's decoder against the table of item kinds in host/base/frame.h, the
// table the protocol and the workbench's stream encoder use: every kind
// decodes to its fields by name, and the panel draws every kind's name.
// node items_test.mjs FRAME_H ITEMS_JS PANEL_JS
import {readFileSync} from 'node:fs';
import {pathToFileURL} from 'node:url';

const [frameH, itemsJs, panelJs] = process.argv.slice(2);
const {decoder} = await import(pathToFileURL(itemsJs).href);

// {DrawKind::Needle, "needle", 'n', "image,x,y,..."}, the string possibly
// on the next line.
const table = [...readFileSync(frameH, 'utf8').matchAll(/\{DrawKind::(\w+), "([^"]+)", '(.)',\s*"([^"]*)"\}/g)]
  .map(([, , name, letter, fields]) => ({name, letter, fields: fields.split(',')}));
const panel = readFileSync(panelJs, 'utf8');

let failed = 0;
const expect = (ok, what) => { if (!ok) { failed++; console.log(`FAILED - ${what}`); } };
expect(table.length >= 5, `the table of kinds was found in ${frameH} (${table.length} kinds)`);
const decode = decoder(table);
for (const k of table) {
  const item = [k.letter, ...k.fields.map((_, i) => 100 + i)];
  const d = decode(item);
  // Kinds that share a letter draw alike: the first of them names it.
  const first = table.find(t => t.letter === k.letter);
  expect(d.kind === first.name, `${k.name}: decoded as "${d.kind}"`);
  k.fields.forEach((f, i) => expect(d[f] === 100 + i, `${k.name}: field ${f} read as ${d[f]}, not ${100 + i}`));
  expect(panel.includes(`case '${k.name}':`), `the panel draws ${k.name} items`);
}
expect(decode(['?', 1]).kind === 'unknown', 'an unknown letter is no kind');
console.log(failed ? `${failed} failed` : `${table.length} kinds agree`);
process.exit(failed ? 1 : 0);
