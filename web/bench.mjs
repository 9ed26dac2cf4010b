// The browser build beside the native one, on bench/bench.z5 and the demo
// story, in rounds so that both meet the same load on a shared machine:
//   node web/bench.mjs NATIVE_PROGRAM [ROUNDS]
// For each build of the page (JSPI, Asyncify) it measures the story's run
// from main to its first read (bench.z5's is the exit prompt after its
// work): the first run in a fresh page, where the browser still compiles the
// program as it runs, and runs again in the same page, with the program
// compiled; and the time from the start of loading a fresh page to the demo
// story's first prompt. The native program runs bench.z5 with input from
// /dev/null, timed as a whole process, as scripts/bench times it. Medians,
// in milliseconds.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { launch, newPage, open, root, serve } from './harness.mjs';

const native = process.argv[2];
const rounds = Number(process.argv[3] || 5);
const AGAIN = 3; // runs again per fresh page

const server = await serve({ 'bench.z5': fs.readFileSync(path.join(root, 'bench', 'bench.z5')) });
const browser = await launch();

const runMs = (page) => page.evaluate(() => window.corvek.firstReadAt - window.corvek.startedAt);

// Each in a fresh page of its own: a browser keeps what it compiled, and how,
// for a second page that loads the same program.
async function measure(jspi, figures) {
  const demo = await newPage(browser, jspi);
  await open(demo.page, server.base, '');
  figures.startup.push(await demo.page.evaluate(() => window.corvek.firstReadAt));
  await demo.context.close();
  const { context, page } = await newPage(browser, jspi);
  await open(page, server.base, '?story=/fixtures/bench.z5');
  figures.first.push(await runMs(page));
  for (let i = 0; i < AGAIN; ++i) {
    await page.keyboard.type('x'); // the exit prompt's key
    await page.waitForFunction(() => window.corvek.state === 'ended');
    await page.click('#again');
    await page.waitForFunction(() => window.corvek.state === 'waiting');
    figures.again.push(await runMs(page));
  }
  await context.close();
}

const nativeMs = [];
const builds = [
  { name: 'JSPI build', jspi: true, startup: [], first: [], again: [] },
  { name: 'Asyncify build', jspi: false, startup: [], first: [], again: [] },
];
// Timed by the shell as scripts/bench times it, without node's own cost of
// starting a process.
const timed = 'start=$(date +%s%N); "$0" "$1" </dev/null >/dev/null 2>&1; end=$(date +%s%N); ' +
              'echo $(((end - start) / 1000))';
for (let round = 0; round < rounds; ++round) {
  // What the browser does after a page closes (compiling, collecting) is
  // let finish first.
  await new Promise((resolve) => setTimeout(resolve, 500));
  const result = spawnSync('bash', ['-c', timed, native, path.join(root, 'bench', 'bench.z5')],
                           { encoding: 'utf8' });
  if (result.status !== 0 || !/^\d+\n$/.test(result.stdout))
    throw new Error(`${native} bench/bench.z5: ${result.stderr}`);
  nativeMs.push(Number(result.stdout) / 1000);
  for (const build of builds)
    await measure(build.jspi, build);
}
await browser.close();
server.close();

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (values) => `${median(values).toFixed(1)} ms`;
const ratio = (values) => `${(median(values) / median(nativeMs)).toFixed(2)} x`;
console.log(`bench/bench.z5, ${rounds} rounds side by side: native program ${ms(nativeMs)}`);
for (const b of builds) {
  console.log(`  page, ${b.name}: first run ${ms(b.first)} (${ratio(b.first)}),` +
              ` run again ${ms(b.again)} (${ratio(b.again)})`);
}
for (const b of builds)
  console.log(`page to the demo story's first prompt, ${b.name}: ${ms(b.startup)}`);
