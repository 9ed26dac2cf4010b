// What the browser test and the browser benchmark share: the site served on
// loopback and Debian's (or the player's) Chromium driven by playwright-core.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { chromium } = require('playwright-core');

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const site = path.join(root, 'build-web', 'site');

function findChromium() {
  if (process.env.CORVEK_CHROMIUM)
    return process.env.CORVEK_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate))
        return candidate;
    }
  }
  throw new Error('no chromium on PATH (or set CORVEK_CHROMIUM)');
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };

// Serves the site at / and the given files (name -> bytes) at /fixtures/;
// resolves to the server's address.
export async function serve(fixtures) {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    let data = null;
    if (name.startsWith('/fixtures/')) {
      data = fixtures[name.slice('/fixtures/'.length)] || null;
    } else {
      const file = path.join(site, path.normalize(name === '/' ? '/index.html' : name));
      if (file.startsWith(site) && fs.existsSync(file) && fs.statSync(file).isFile())
        data = fs.readFileSync(file);
    }
    if (data === null) {
      response.writeHead(404, { 'content-type': 'text/plain' });
      response.end('not here');
      return;
    }
    response.writeHead(200, { 'content-type': types[path.extname(name)] || 'application/octet-stream' });
    response.end(data);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { base: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

export function launch() {
  return chromium.launch({
    executablePath: findChromium(),
    // The sandbox cannot run as root; everyone else keeps it.
    chromiumSandbox: process.getuid?.() !== 0,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
}

// A page of its own storage, running the JSPI build or, as a browser
// without JSPI would, the Asyncify build.
export async function newPage(browser, jspi, options = {}) {
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 }, ...options });
  if (!jspi)
    await context.addInitScript(() => { delete WebAssembly.Suspending; });
  return { context, page: await context.newPage() };
}

// Opens the page and waits for its first read (or its failure to start).
export async function open(page, base, query) {
  await page.goto(`${base}/index.html${query}`);
  await page.waitForFunction(() => window.corvek.reads > 0 || window.corvek.state === 'failed');
}
