// The page's modules, read as text: the shared module imports no flow, no module imports one that
// imports it back (directly or round a longer circle), and no page code decides by the words of an
// error message.

import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { uiDir } from './lib/harness.mjs';

// The modules a module's source names in its static import and export-from statements.
export function importsOf(source) {
  const named = [];
  const statement = /^\s*(?:import|export)\s+(?:[^'";]*?\sfrom\s+)?['"]([^'"]+)['"]/gm;
  for (const [, target] of source.matchAll(statement)) named.push(target);
  return named;
}

// The first circle of the graph (module name to the names it imports), as the list of modules
// round it with the first repeated at the end, or null when there is none.
export function findCircle(graph) {
  const done = new Set();
  const path = [];
  function visit(name) {
    const at = path.indexOf(name);
    if (at >= 0) return [...path.slice(at), name];
    if (done.has(name)) return null;
    path.push(name);
    for (const next of graph.get(name) ?? []) {
      const circle = visit(next);
      if (circle) return circle;
    }
    path.pop();
    done.add(name);
    return null;
  }
  for (const name of graph.keys()) {
    const circle = visit(name);
    if (circle) return circle;
  }
  return null;
}

function pageModules() {
  const files = readdirSync(uiDir).filter((name) => name.endsWith('.mjs')).sort();
  return new Map(files.map((name) => [name, readFileSync(path.join(uiDir, name), 'utf8')]));
}

function importGraph(modules) {
  const graph = new Map();
  for (const [name, source] of modules) {
    graph.set(name, importsOf(source).filter((target) => target.startsWith('./')).map((target) => target.slice(2)));
  }
  return graph;
}

describe('the import check itself', () => {
  test('reads every form of static import and export-from', () => {
    const source = [
      "import { a, b } from './one.mjs';",
      'import * as two from "./two.mjs";',
      "import './three.mjs';",
      "import {\n  c,\n  d,\n} from './four.mjs';",
      "export * from './five.mjs';",
      "export { e } from './six.mjs';",
      "const not = 'import x from ./seven.mjs';",
    ].join('\n');
    assert.deepEqual(importsOf(source), ['./one.mjs', './two.mjs', './three.mjs', './four.mjs', './five.mjs', './six.mjs']);
  });

  test('finds a circle of two, a longer one, and none in a tree', () => {
    assert.deepEqual(findCircle(new Map([['a', ['b']], ['b', ['a']]])), ['a', 'b', 'a']);
    assert.deepEqual(findCircle(new Map([['a', ['b']], ['b', ['c']], ['c', ['d', 'b']], ['d', []]])), ['b', 'c', 'b']);
    assert.equal(findCircle(new Map([['a', ['b', 'c']], ['b', ['c']], ['c', []]])), null);
  });
});

describe('the page modules', () => {
  const modules = pageModules();
  const graph = importGraph(modules);

  test('no module imports itself back round a circle', () => {
    assert.ok(graph.size >= 9, 'the page modules were found');
    assert.equal(findCircle(graph), null);
  });

  test('the shared module imports nothing, and only the composer imports flows', () => {
    assert.deepEqual(graph.get('common.mjs'), []);
    for (const [name, targets] of graph) {
      if (name === 'uploader.mjs') continue;
      assert.deepEqual(targets, targets.includes('common.mjs') ? ['common.mjs'] : [], `${name} imports only the shared module`);
    }
  });

  test('no page code matches the words of an error', () => {
    for (const [name, source] of modules) {
      // No regular expression is tested or matched against any text, and no text of an error is
      // searched for words; the one expression of the page reads the date of a stamp.
      assert.doesNotMatch(source, /\.(?:test|match|matchAll|search)\(|RegExp\(/, name);
      assert.doesNotMatch(source, /\b(?:message|error|errorText\([^)]*\))\s*\.\s*(?:includes|indexOf|startsWith|endsWith|exec)\(/, name);
      const expressions = [...source.matchAll(/\/\^?[^/\n*]+\/[a-z]*\.exec\(/g)].map(([text]) => text);
      assert.deepEqual(expressions, name === 'rank.mjs' ? ['/^(\\d{4})-(\\d{2})-(\\d{2})/.exec('] : [], name);
    }
  });
});
