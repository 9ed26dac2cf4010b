// The page end to end in headless Chromium: build-web/site/ served on
// loopback, played through the keyboard, read through #story-text.
//   node web/browser.test.mjs
// Needs the site (scripts/web), Chromium (CORVEK_CHROMIUM, or chromium on
// PATH) and web/node_modules (scripts/setup). CORVEK_NATIVE names the native
// program, with which saved games are exchanged (default build/corvek).
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { launch, newPage, open as openPage, root, serve } from './harness.mjs';

const native = process.env.CORVEK_NATIVE || path.join(root, 'build', 'corvek');
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'corvek-web-'));

// A Blorb with a Glulx story in it: the resource index and a GLUL chunk.
function glulxBlorb() {
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.write(type, 0, 'latin1');
    head.writeUInt32BE(data.length, 4);
    return Buffer.concat([head, data, Buffer.alloc(data.length & 1)]);
  };
  const story = Buffer.from('Glul\x00\x03\x01\x00 a story of another machine');
  const index = Buffer.alloc(16);
  index.writeUInt32BE(1, 0);
  index.write('Exec', 4, 'latin1');
  index.writeUInt32BE(0, 8);
  index.writeUInt32BE(12 + 8 + 16, 12);
  const body = Buffer.concat([Buffer.from('IFRS'), chunk('RIdx', index), chunk('GLUL', story)]);
  const head = Buffer.alloc(8);
  head.write('FORM', 0, 'latin1');
  head.writeUInt32BE(body.length, 4);
  return Buffer.concat([head, body]);
}

// The test's own files, served at /fixtures/.
const fixtures = {
  'timed.z5': fs.readFileSync(path.join(root, 'tests', 'stories', 'timed.z5')),
  'timed_restart.z5': fs.readFileSync(path.join(root, 'tests', 'stories', 'timed_restart.z5')),
  'random.z5': fs.readFileSync(path.join(root, 'tests', 'stories', 'random.z5')),
  'long_text.z5': fs.readFileSync(path.join(root, 'tests', 'stories', 'long_text.z5')),
  'keyline.z5': fs.readFileSync(path.join(root, 'tests', 'stories', 'keyline.z5')),
  'styles.z5': fs.readFileSync(path.join(root, 'tests', 'stories', 'styles.z5')),
  'notes.txt': Buffer.from('Shopping: lamp oil, matches.\n'),
};
const server = await serve(fixtures);
const browser = await launch();
// Each pass of the tests has a page of its own, with storage of its own.
let page = null;
const pageErrors = [];

// --- Helpers ----------------------------------------------------------------------
const storyText = () => page.evaluate(() => document.getElementById('story-text').textContent);

const open = (query) => openPage(page, server.base, query);

// Waits until #story-text holds text at least count times, for up to ms.
async function waitFor(text, count = 1, ms = 10000) {
  try {
    await page.waitForFunction(([t, n]) => {
      const all = document.getElementById('story-text').textContent;
      return all.split(t).length - 1 >= n;
    }, [text, count], { timeout: ms });
  } catch {
    throw new Error(`"${text}" did not come (${count} times); the story's text ends:\n` +
                    (await storyText()).slice(-600));
  }
}

const occurrences = async (text) => (await storyText()).split(text).length - 1;

// Types keys and waits for the next read.
async function keys(text) {
  const reads = await page.evaluate(() => window.corvek.reads);
  await page.keyboard.type(text);
  await page.waitForFunction((n) => window.corvek.reads > n && window.corvek.state === 'waiting', reads);
}
const command = (text) => keys(`${text}\n`);

async function expectMessage(part) {
  try {
    await page.waitForFunction((p) => document.getElementById('message').textContent.includes(p), part,
                               { timeout: 5000 });
  } catch {
    throw new Error(`the message "${await page.textContent('#message')}" does not say "${part}"`);
  }
}

function runNative(args, input) {
  const result = spawnSync(native, args, { input, encoding: 'utf8', timeout: 10000 });
  if (result.status !== 0)
    throw new Error(`${native} ${args.join(' ')}: status ${result.status}, ${result.stderr}`);
  return result.stdout;
}

async function fileNames() {
  return page.$$eval('#files-list td.name', (cells) => cells.map((cell) => cell.textContent));
}

// --- The tests --------------------------------------------------------------------
const tests = [];
const test = (name, body) => tests.push({ name, body });

test('the demo story plays, and the lower window is readable as text', async () => {
  await open('');
  const timings = await page.evaluate(() => window.corvek);
  console.log(`# ${timings.build}: first prompt ${timings.firstReadAt.toFixed(0)} ms after the page began to load`);
  if (timings.build !== expectedBuild)
    throw new Error(`the page runs ${timings.build}, not ${expectedBuild}`);
  if ((await page.getAttribute('#story-text', 'aria-live')) !== 'polite')
    throw new Error('#story-text is not aria-live="polite"');
  await waitFor('Rocky Shore');
  const before = await occurrences('Rocky Shore');
  await command('look');
  await waitFor('>look');
  if ((await occurrences('Rocky Shore')) !== before + 1)
    throw new Error('look did not describe the shore again');
  // Up brings the line back; Backspace, sent as DEL, takes characters off it.
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Backspace');
  await command('ok');
  if ((await occurrences('Rocky Shore')) !== before + 2)
    throw new Error('Up, Backspace twice and "ok" did not make "look" again');
  // A command longer than the row goes on to the next row, whole.
  await command(`${' '.repeat(110)}look`);
  if ((await occurrences('Rocky Shore')) !== before + 3)
    throw new Error('a command of 114 characters, "look" at its end, did not look');
  // The upper window is not part of it: the status line's score is not.
  if ((await storyText()).includes('Score:'))
    throw new Error('the status line is in #story-text');
});

test('a save survives a reload and is restored', async () => {
  await command('east');
  await waitFor("Fisherman's Shed");
  await command('save');
  await waitFor('(Default is "demo.qzl"): ');
  await command('');
  await waitFor('Ok.');
  await command('west');
  await page.reload();
  await page.waitForFunction(() => window.corvek.reads > 0);
  await page.click('#files-button');
  await page.waitForFunction(() => document.querySelectorAll('#files-list td.name').length > 0);
  if (!(await fileNames()).includes('demo.qzl'))
    throw new Error(`the files listed are ${await fileNames()}`);
  await page.keyboard.press('Escape'); // closes the panel, back to the game
  await command('restore');
  await command('');
  await waitFor('Ok.');
  await command('look');
  await waitFor("Fisherman's Shed"); // the page's text starts afresh at the reload
});

test('saved games move between the page and the terminal program', async () => {
  if (!fs.existsSync(native))
    return `skipped: no native program at ${native}`;
  // The page's Quetzal save, downloaded, restored by the terminal program.
  await page.click('#files-button');
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.click('#files-list button[data-action="download"]'),
  ]);
  const saved = path.join(scratch, 'page.qzl');
  await download.saveAs(saved);
  const bytes = fs.readFileSync(saved);
  if (bytes.toString('latin1', 0, 4) !== 'FORM' || bytes.toString('latin1', 8, 12) !== 'IFZS')
    throw new Error('the downloaded save is not Quetzal');
  const demo = path.join(root, 'stories', 'demo.z5');
  if (!runNative([demo], `restore\n${saved}\nlook\n`).includes("Fisherman's Shed"))
    throw new Error('the terminal program did not restore the page\'s save');
  // A save in the program's own format, uploaded and restored on the page.
  const own = path.join(scratch, 'foot.sav');
  runNative([demo], `north\nsave\n${own}\n`);
  await page.setInputFiles('#upload-file', own);
  await page.waitForFunction(() => [...document.querySelectorAll('#files-list td.name')]
    .some((cell) => cell.textContent === 'foot.sav'));
  await page.click('#files-close');
  await command('restore');
  await command('foot.sav');
  await waitFor('Ok.', 2);
  await command('look');
  await waitFor('Foot of the Lighthouse');
  // Deleted from the keyboard, it leaves the list, and the focus stays in
  // the panel for the next key.
  await page.click('#files-button');
  await page.focus('#files-list button[aria-label="Delete foot.sav"]');
  page.once('dialog', (dialog) => dialog.accept());
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => ![...document.querySelectorAll('#files-list td.name')]
    .some((cell) => cell.textContent === 'foot.sav'));
  const focused = await page.evaluate(() => document.activeElement.closest('#files') !== null);
  await page.keyboard.press('Escape');
  if (!focused)
    throw new Error('the focus left the files panel at the delete');
});

test('without the browser\'s storage the files panel lists the game\'s saves, to download', async () => {
  const main = page;
  const own = await newPage(browser, expectedBuild === 'corvek', { acceptDownloads: true });
  await own.context.addInitScript(() => {
    Object.defineProperty(window, 'indexedDB', { get: () => ({ open() { throw new Error('storage is off'); } }) });
  });
  page = own.page;
  try {
    await open('');
    await expectMessage('This browser keeps no files');
    await command('save');
    await command('');
    await waitFor('Ok.');
    await page.click('#files-button');
    await page.waitForFunction(() => document.querySelectorAll('#files-list td.name').length > 0, null,
                               { timeout: 3000 }).catch(() => {});
    const names = await fileNames();
    if (names.join() !== 'demo.qzl')
      throw new Error(`the files listed are "${names}", not demo.qzl`);
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.click('#files-list button[data-action="download"]'),
    ]);
    const saved = path.join(scratch, 'unkept.qzl');
    await download.saveAs(saved);
    if (fs.readFileSync(saved).toString('latin1', 8, 12) !== 'IFZS')
      throw new Error('the downloaded save is not Quetzal');
  } finally {
    page = main;
    await own.context.close();
  }
});

test('each line reaches #story-text whole, the "[MORE]" written over it included', async () => {
  await open('?story=/fixtures/long_text.z5');
  await waitFor('[MORE]');
  for (let screen = 0; screen < 2; ++screen)
    await keys(' ');
  const lines = (await storyText()).split('\n');
  const last = Number(lines.filter((line) => /^Line \d+\.$/.test(line)).pop().slice(5, -1));
  lines.pop(); // the line of the prompt
  const expected = Array.from({ length: last }, (_, i) => `Line ${i + 1}.`);
  if (lines.join('\n') !== expected.join('\n'))
    throw new Error(`the lines are not Line 1. to Line ${last}.:\n${lines.join('\n').slice(0, 800)}`);
});

test('a story by its address, with timed reads whose routine ends them', async () => {
  // While the story is on its way the page says so; then it plays.
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const late = (url) => url.pathname === '/fixtures/late.z5';
  await page.route(late, async (route) => {
    await held;
    await route.fulfill({ body: fixtures['timed.z5'] });
  });
  await page.goto(`${server.base}/index.html?story=/fixtures/late.z5`);
  await expectMessage('Fetching the story /fixtures/late.z5');
  release();
  await waitFor('key 0 after 4 ticks');
  if ((await page.textContent('#message')) !== '')
    throw new Error(`the page still says "${await page.textContent('#message')}"`);
  await page.unroute(late);
  await waitFor('line [] ended by 0 after 4 ticks');
  if ((await page.textContent('#title')) !== 'late.z5')
    throw new Error('the page does not name the story');
  // A restart in the timeout routine ends the read and its loop through an
  // exception, which each build throws in its own way.
  await open('?story=/fixtures/timed_restart.z5');
  await waitFor('start', 3);
  await page.keyboard.type('x');
  await waitFor('key 120');
});

test('keys reach the story as they do in the terminal', async () => {
  await open('?story=/fixtures/keyline.z5');
  await waitFor('Key? ');
  // A control key has no code a story can be given: the key read waits on.
  await page.keyboard.press('Control+a');
  await keys('k');
  await waitFor('key 107');
  // Neither the mouse wheel nor Alt with an arrow types anything: the
  // terminal sends them as sequences.
  await page.mouse.move(300, 300);
  await page.mouse.wheel(0, -200);
  await page.keyboard.press('Alt+ArrowUp');
  await page.keyboard.type('abc');
  await page.keyboard.press('ArrowLeft');
  await command('X');
  await waitFor('>abXc');
  await waitFor('line [abxc] words 1'); // the story's buffer holds it in lower case
});

test('Ctrl+V pastes into the command, Ctrl+C copies what the mouse selected', async () => {
  await open('');
  await page.evaluate(() => navigator.clipboard.writeText('east\n'));
  const reads = await page.evaluate(() => window.corvek.reads);
  await page.keyboard.press('Control+v');
  await page.waitForFunction((n) => window.corvek.reads > n && window.corvek.state === 'waiting', reads);
  await waitFor("Fisherman's Shed");
  // Across the start of the status line, which names the room.
  const box = await page.locator('#screen .xterm-screen').boundingBox();
  const row = box.height / (await page.evaluate(() => window.corvek.rows));
  await page.mouse.move(box.x + 2, box.y + row / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + 200, box.y + row / 2, { steps: 4 });
  await page.mouse.up();
  await page.keyboard.press('Control+c');
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  if (!copied.includes('Fisherman'))
    throw new Error(`Ctrl+C copied "${copied}"`);
});

test('colours: the terminal\'s own where the story sets none, else those it asks for', async () => {
  await open('?story=/fixtures/styles.z5');
  await waitFor('Press a key.');
  // [row, column, colours]: ANSI's numbers of the PC colours the story's
  // become, "d" the terminal's own.
  const expected = [
    [0, 0, '0/1'],  // black on red
    [0, 4, '7/2'],  // white on green
    [0, 8, 'd/d'],  // nothing drawn, in the upper window
    [1, 0, '11/4'], // yellow (bright) on blue
    [1, 4, 'd/d'],  // colour 1: the default
    [2, 0, 'd/dr'], // reverse video of the terminal's own
    [4, 0, 'd/d'],  // the lower window's "Press a key."
  ];
  const rows = await page.evaluate(() => [0, 1, 2, 3, 4].map((row) => window.corvek.screenColours(row)));
  const wrong = expected.filter(([row, column, colours]) => rows[row][column] !== colours)
    .map(([row, column, colours]) => `row ${row + 1} column ${column + 1}: ${rows[row][column]}, not ${colours}`);
  if (wrong.length > 0)
    throw new Error(wrong.join('; '));
});

test('?seed= fixes the random numbers as -s does in the terminal', async () => {
  if (!fs.existsSync(native))
    return `skipped: no native program at ${native}`;
  const story = path.join(root, 'tests', 'stories', 'random.z5');
  const expected = runNative(['-s', '12', story], 'x').match(/random \d+/)[0];
  await open('?story=/fixtures/random.z5&seed=12');
  await waitFor(expected);
  // A seed out of the program's range is told on the page, and the story plays.
  await open('?story=/fixtures/random.z5&seed=70000');
  await expectMessage('from 0 to 65535, not "70000"');
  await waitFor('random ');
});

test('a resized window resizes the terminal, which goes on following the game', async () => {
  await open('');
  const wide = await page.evaluate(() => [window.corvek.rows, window.corvek.cols]);
  // Narrower by a third: rows wider than that, rewrapped by the terminal,
  // would push the redrawn screen a row down.
  const reads = await page.evaluate(() => window.corvek.reads);
  await page.setViewportSize({ width: 700, height: 500 });
  await page.waitForFunction((n) => window.corvek.reads > n && window.corvek.state === 'waiting', reads);
  const redrawn = await page.evaluate(() => window.corvek.screenText().slice(0, 3).join('\n'));
  if (!redrawn.startsWith(' Rocky Shore'))
    throw new Error(`the status line is not on the first row at 700 x 500:\n${redrawn}`);
  await page.setViewportSize({ width: 560, height: 300 });
  await page.waitForFunction((w) => window.corvek.cols < w[1] && window.corvek.rows < w[0], wide);
  await command('look');
  const rows = (await page.evaluate(() => window.corvek.screenText())).map((r) => r.trimEnd());
  const last = rows.filter((r) => r !== '').pop();
  if (last !== '>')
    throw new Error(`the terminal's last row is "${last}", not the prompt:\n${rows.join('\n')}`);
  // The story is told the new size: its status line is laid out for it and
  // its text wraps at it, on the screen and in #story-text.
  const cols = await page.evaluate(() => window.corvek.cols);
  if (!/(Moves: \d+|\d+\/\d+)$/.test(rows[0])) // the score at the right, in the narrow form here
    throw new Error(`the status line is "${rows[0]}" at ${cols} columns`);
  const text = await storyText();
  // The prompt's line moved with the screen: it is one line still, after
  // the one empty line the story writes before a prompt.
  if (text.slice(0, text.lastIndexOf('>look')).endsWith('\n\n\n'))
    throw new Error(`a line more in #story-text at the resize:\n${text.slice(-400)}`);
  const look = text.slice(text.lastIndexOf('>look')).split('\n');
  if (look.some((line) => line.length > cols) ||
      !look.join(' ').replace(/ +/g, ' ').includes('Waves break on black rocks. A whitewashed lighthouse'))
    throw new Error(`look in #story-text at ${cols} columns:\n${look.join('\n')}`);
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.waitForFunction((w) => window.corvek.cols === w[1], wide);
  await command('look');
  const top = (await page.evaluate(() => window.corvek.screenText()))[0];
  if (!top.includes('Rocky Shore'))
    throw new Error(`the status line is "${top}" after the window grew back`);
});

test('what is not a story is refused with a clear message', async () => {
  await open('?story=/fixtures/missing.z5');
  await expectMessage('could not be fetched (404');
  // No story, no files: the panel cannot be opened on nothing.
  if (!(await page.isDisabled('#files-button')))
    throw new Error('the files button works with no story played');
  await open('?story=/fixtures/notes.txt');
  await expectMessage('notes.txt is not a Z-machine story file');
  await open('?story=/'); // the site's own page
  await expectMessage('/ is not a Z-machine story file');
  // Dropped on the page, and through the open button.
  await page.evaluate((bytes) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(bytes)], 'other.gblorb'));
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
  }, [...glulxBlorb()]);
  await expectMessage('other.gblorb is a Glulx story');
  await page.setInputFiles('#open-file', { name: 'list.z5', mimeType: 'text/plain', buffer: fixtures['notes.txt'] });
  await expectMessage('list.z5 is not a Z-machine story file');
});

// --- Run ---------------------------------------------------------------------------
// Twice: as this browser runs the page (the JSPI build), and as a browser
// without JSPI would (the Asyncify build).
let failed = 0;
let skips = 0;
let expectedBuild = '';
for (const pass of [{ build: 'corvek', jspi: true }, { build: 'corvek-asyncify', jspi: false }]) {
  const opened = await newPage(browser, pass.jspi,
                               { acceptDownloads: true, permissions: ['clipboard-read', 'clipboard-write'] });
  page = opened.page;
  page.on('pageerror', (error) => pageErrors.push(`${pass.build}: ${error.message}`));
  // What the program writes reaches the page through the terminal alone.
  page.on('console', (message) => {
    if (message.type() === 'log')
      pageErrors.push(`${pass.build}: the program wrote "${message.text()}" to standard output`);
  });
  expectedBuild = pass.build;
  for (const { name, body } of tests) {
    try {
      const skipped = await body();
      skips += skipped ? 1 : 0;
      console.log(`${skipped ? `skip (${skipped})` : 'ok'} - ${pass.build}: ${name}`);
    } catch (error) {
      ++failed;
      console.log(`FAIL - ${pass.build}: ${name}\n  ${String(error.message || error).replace(/\n/g, '\n  ')}`);
    }
  }
  await opened.context.close();
}
if (pageErrors.length > 0) {
  ++failed;
  console.log(`FAIL - the page threw: ${pageErrors.join('; ')}`);
}
await browser.close();
server.close();
fs.rmSync(scratch, { recursive: true, force: true });
const ran = 2 * tests.length - skips;
console.log(failed === 0 ? `browser test: ${ran} passed, ${skips} skipped` : `browser test: ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
