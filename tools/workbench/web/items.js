// The display list's items by name: an item is [letter, fields...], and the
// workbench serves which fields each kind has (/api/info, facts), from the
// one table the protocol and the stream encoder use too.

// A function from an item to {kind, field: value, ...}; an unknown letter
// gives {kind: 'unknown'} (nothing is drawn for it).
export function decoder(kinds) {
  const byLetter = new Map();
  for (const k of kinds) if (!byLetter.has(k.letter)) byLetter.set(k.letter, k);
  return item => {
    const k = byLetter.get(item[0]);
    const d = {kind: k ? k.name : 'unknown'};
    if (k) k.fields.forEach((f, i) => { d[f] = item[i + 1]; });
    return d;
  };
}
