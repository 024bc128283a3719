// Checks every relative link of README.md and docs/*.md: the file it names exists, and so does the
// heading its "#anchor" names (anchors as GitHub makes them from headings). Prints each broken
// link; exits 1 when there is one.
'use strict';
const fs = require('fs');
const path = require('path');

const root = path.resolve(__dirname, '..', '..');
const documents = ['README.md', ...fs.readdirSync(path.join(root, 'docs')).filter((f) => f.endsWith('.md')).map((f) => `docs/${f}`)];

// GitHub's anchor of a heading: lower case, punctuation but "-" and "_" dropped, spaces to "-".
function anchorOf(heading) {
  return heading.trim().toLowerCase().replace(/[^\p{L}\p{N}\s_-]/gu, '').replace(/\s/g, '-');
}

function anchorsOf(file) {
  const text = fs.readFileSync(file, 'utf8').replace(/```[\s\S]*?```/g, '');
  return new Set([...text.matchAll(/^#{1,6}\s+(.*)$/gm)].map((m) => anchorOf(m[1])));
}

const broken = [];
let checked = 0;
for (const document of documents) {
  const file = path.join(root, document);
  const text = fs.readFileSync(file, 'utf8').replace(/```[\s\S]*?```/g, '');
  for (const [, target] of text.matchAll(/\]\(([^)\s]+)\)/g)) {
    if (/^[a-z]+:/i.test(target)) continue;  // another site's: not ours to check
    checked += 1;
    const [name, anchor] = target.split('#');
    const linked = name ? path.resolve(path.dirname(file), name) : file;
    if (!fs.existsSync(linked)) broken.push(`${document}: ${target} (no such file)`);
    else if (anchor && linked.endsWith('.md') && !anchorsOf(linked).has(anchor)) broken.push(`${document}: ${target} (no such heading)`);
  }
}
for (const line of broken) console.log(`broken link: ${line}`);
console.log(`links: ${checked} checked in ${documents.length} documents, ${broken.length} broken`);
process.exit(broken.length ? 1 : 0);
