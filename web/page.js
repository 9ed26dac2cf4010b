// The page: Corvek's browser build playing a story on an xterm.js terminal,
// with the player's files kept in IndexedDB, per story.
'use strict';

(() => {
  const params = new URLSearchParams(location.search);
  const $ = (id) => document.getElementById(id);
  const screenElement = $('screen');
  const storyText = $('story-text');
  const message = $('message');

  // The folder of the story and its files in the program's file system.
  const FOLDER = '/play';
  // What a read answers when the window changed size before a key came.
  const NO_KEY = -2;
  // The lines kept for screen readers; older ones go.
  const KEPT_LINES = 1000;
  // The most the story's header can say.
  const LARGEST = 255;

  // What tests and the benchmark read: the state of the game and its timings.
  const status = {
    state: 'loading', // loading, playing, waiting, ended, failed
    reads: 0,
    startedAt: 0, // performance.now() when the program started
    firstReadAt: 0, // ... and when it first waited for the player
    storyKey: '',
    rows: 0,
    cols: 0,
    screenText: () => {
      const buffer = term.buffer.active;
      const rows = [];
      for (let i = 0; i < term.rows; ++i)
        rows.push(buffer.getLine(buffer.viewportY + i).translateToString(true));
      return rows;
    },
    // A row's cells as the terminal colours them: foreground/background, each
    // "d" for the terminal's own colour or the palette's number, and "r"
    // after them for reverse video.
    screenColours: (row) => {
      const line = term.buffer.active.getLine(term.buffer.active.viewportY + row);
      const colour = (isDefault, number) => (isDefault ? 'd' : String(number));
      const cells = [];
      for (let x = 0; x < term.cols; ++x) {
        const cell = line.getCell(x);
        cells.push(`${colour(cell.isFgDefault(), cell.getFgColor())}/${colour(cell.isBgDefault(), cell.getBgColor())}` +
                   (cell.isInverse() ? 'r' : ''));
      }
      return cells;
    },
  };
  window.corvek = status;

  function show(text, quiet) {
    message.textContent = text;
    message.classList.toggle('quiet', !!quiet);
  }

  // --- The terminal -------------------------------------------------------------
  // The PC's sixteen colours, which the story's colours are drawn in.
  const term = new Terminal({
    fontFamily: '"DejaVu Sans Mono", Menlo, Consolas, "Liberation Mono", monospace',
    fontSize: 16,
    cursorBlink: true,
    scrollback: 0,
    drawBoldTextInBrightColors: false,
    minimumContrastRatio: 1,
    theme: {
      background: '#000000', foreground: '#aaaaaa', cursor: '#aaaaaa',
      black: '#000000', red: '#aa0000', green: '#00aa00', yellow: '#aa5500',
      blue: '#0000aa', magenta: '#aa00aa', cyan: '#00aaaa', white: '#aaaaaa',
      brightBlack: '#555555', brightRed: '#ff5555', brightGreen: '#55ff55',
      brightYellow: '#ffff55', brightBlue: '#5555ff', brightMagenta: '#ff55ff',
      brightCyan: '#55ffff', brightWhite: '#ffffff',
    },
  });
  const fit = new FitAddon.FitAddon();
  term.loadAddon(fit);
  term.open(screenElement);

  function fitToWindow() {
    const size = fit.proposeDimensions();
    if (!size || !(size.cols > 0) || !(size.rows > 0))
      return;
    const cols = Math.min(size.cols, LARGEST);
    const rows = Math.min(size.rows, LARGEST);
    if (cols !== term.cols || rows !== term.rows)
      term.resize(cols, rows);
  }
  fitToWindow();
  new ResizeObserver(fitToWindow).observe(screenElement);
  term.onResize(({ rows, cols }) => {
    status.rows = rows;
    status.cols = cols;
    if (session)
      session.resized();
  });
  status.rows = term.rows;
  status.cols = term.cols;

  // Keys the program names (sent once by it at start) by KeyboardEvent.key.
  let namedKeys = new Map();
  term.attachCustomKeyEventHandler((event) => {
    // Tab moves the focus, so that the page's buttons are reached by keyboard.
    if (event.key === 'Tab')
      return false;
    if (event.type !== 'keydown' || event.altKey || event.metaKey)
      return true;
    // Control keys reach no story: Ctrl+V pastes, and Ctrl+C copies what
    // the mouse selected, as elsewhere in the browser.
    const letter = event.key.toLowerCase();
    if (event.ctrlKey && (letter === 'v' || (letter === 'c' && term.hasSelection())))
      return false;
    const key = namedKeys.get(event.key);
    if (key === undefined)
      return true;
    event.preventDefault();
    if (session)
      session.push(key);
    return false;
  });
  // Typed text, as a terminal sends it (Enter as CR, Backspace as DEL): the
  // console makes keys of it as it does of a terminal's. An escape sequence
  // is a key not in the program's table (Alt with an arrow, the mouse wheel
  // turned into arrows): no story key, so nothing is typed.
  term.onData((data) => {
    if (!session || (data.length > 1 && data[0] === '\x1b'))
      return;
    for (const ch of data)
      session.push(ch.codePointAt(0));
  });

  // --- The text for screen readers ------------------------------------------------
  let promptLine = null;
  function addLine(text) {
    if (promptLine) {
      promptLine.remove();
      promptLine = null;
    }
    const line = document.createElement('div');
    line.textContent = text + '\n';
    storyText.append(line);
    while (storyText.childElementCount > KEPT_LINES)
      storyText.firstElementChild.remove();
  }
  function showPrompt(text) {
    if (!promptLine) {
      promptLine = document.createElement('div');
      storyText.append(promptLine);
    }
    promptLine.textContent = text;
  }

  // --- The player's files: IndexedDB, one record per file of a story ---------------
  // Without it (storage turned off) the game plays, and its files last as
  // long as the page.
  const database = new Promise((resolve) => {
    let request;
    try {
      request = indexedDB.open('corvek', 1);
    } catch {
      resolve(null);
      return;
    }
    request.onupgradeneeded = () => {
      const files = request.result.createObjectStore('files', { keyPath: ['story', 'name'] });
      files.createIndex('story', 'story');
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => resolve(null);
  });

  // Without the database a map in the page answers the three requests
  // below, so that the files panel lists, downloads and deletes the game's
  // files all the same.
  const memory = new Map();
  const inMemory = {
    index: () => ({ getAll: (story) => ({ result: [...memory.values()].filter((file) => file.story === story) }) }),
    put: (file) => memory.set(`${file.story}/${file.name}`, file),
    delete: ([story, name]) => memory.delete(`${story}/${name}`),
  };

  async function store(mode, work) {
    const db = await database;
    if (!db) {
      const result = work(inMemory);
      return result && result.result;
    }
    return new Promise((resolve, reject) => {
      const transaction = db.transaction('files', mode);
      const result = work(transaction.objectStore('files'));
      transaction.oncomplete = () => resolve(result && result.result);
      transaction.onerror = () => reject(transaction.error);
      transaction.onabort = () => reject(transaction.error);
    });
  }
  const filesOf = async (story) =>
    (await store('readonly', (files) => files.index('story').getAll(story))) || [];
  const putFile = (story, name, data) =>
    store('readwrite', (files) => files.put({ story, name, data, changed: Date.now() }));
  const dropFile = (story, name) => store('readwrite', (files) => files.delete([story, name]));

  // --- Stories ----------------------------------------------------------------------
  const ascii = (bytes, at, count) => String.fromCharCode(...bytes.subarray(at, at + count));
  const be32 = (b, at) => ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;
  const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

  // What the bytes are: a Z-code story (alone or in a Blorb), or why not.
  // The program checks the story itself; this is for a clear word first.
  function classify(bytes) {
    if (bytes.length >= 12 && ascii(bytes, 0, 4) === 'FORM') {
      const form = ascii(bytes, 8, 4);
      if (form === 'IFZS')
        return { problem: 'is a saved game, not a story: put it in with Files, Upload' };
      if (form !== 'IFRS')
        return { problem: 'is not a Z-machine story file' };
      const end = Math.min(bytes.length, 8 + be32(bytes, 4));
      for (let at = 12; at + 8 <= end;) {
        const type = ascii(bytes, at, 4);
        const length = be32(bytes, at + 4);
        if (type === 'ZCOD')
          return { zcode: bytes.subarray(at + 8, Math.min(end, at + 8 + length)) };
        if (type === 'GLUL')
          return { problem: 'is a Glulx story in a Blorb file: Corvek plays Z-code stories only' };
        at += 8 + length + (length & 1);
      }
      return { problem: 'is a Blorb file with no story in it' };
    }
    if (bytes.length >= 4 && ascii(bytes, 0, 4) === 'Glul')
      return { problem: 'is a Glulx story: Corvek plays Z-code stories only' };
    if (bytes.length >= 64 && bytes[0] >= 1 && bytes[0] <= 8)
      return { zcode: bytes };
    return { problem: 'is not a Z-machine story file' };
  }

  // A story's files are its own: the same story has them whatever its file is
  // called or wherever it came from.
  function storyKey(zcode) {
    const release = (zcode[2] << 8) | zcode[3];
    return `${release}-${hex(zcode.subarray(0x12, 0x18))}-${hex(zcode.subarray(0x1c, 0x1e))}`;
  }

  function fileName(name, fallback) {
    const base = (name || '').split(/[/\\]/).pop().replace(/[^A-Za-z0-9._-]/g, '_');
    return base && !base.startsWith('.') ? base : fallback;
  }

  // The program in one of its two builds (web/browser.cmake): where the
  // browser can suspend WebAssembly at a wait (JSPI), the one that runs as
  // compiled; else the one rewritten by Asyncify.
  const jspi = typeof WebAssembly.Suspending === 'function' && typeof WebAssembly.promising === 'function';
  const build = jspi ? 'corvek' : 'corvek-asyncify';
  status.build = build;
  const glue = new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = `${build}.js`;
    script.onload = resolve;
    script.onerror = () => reject(new Error(`${build}.js could not be loaded`));
    document.head.append(script);
  });
  // Compiled once however many stories are played. Compiled as it arrives,
  // the browser may keep the compiled code for the next visit; a server that
  // does not call it application/wasm gets it compiled after.
  const compiled = (async () => {
    const response = await fetch(`${build}.wasm`);
    if (!response.ok)
      throw new Error(`${build}.wasm: ${response.status} ${response.statusText}`);
    if (WebAssembly.compileStreaming && response.headers.get('content-type') === 'application/wasm')
      return WebAssembly.compileStreaming(response);
    return WebAssembly.compile(await response.arrayBuffer());
  })();

  // With JSPI the two imports that wait return promises, on which the
  // program is suspended, and main runs as a promise.
  async function instantiate(imports) {
    if (jspi) {
      for (const name of ['page_read_key', 'page_wait'])
        imports.env[name] = new WebAssembly.Suspending(imports.env[name]);
    }
    const instance = await WebAssembly.instantiate(await compiled, imports);
    if (!jspi)
      return instance;
    return { exports: { ...instance.exports, main: WebAssembly.promising(instance.exports.main) } };
  }

  // --- A game: one run of the program on one story ---------------------------------------
  let session = null;

  class Session {
    constructor(name, bytes, key) {
      this.name = name;
      this.bytes = bytes;
      this.key = key;
      this.keys = [];
      this.wake = null; // ends the current wait
      this.resize = false;
      this.kept = new Map(); // name -> the bytes last put in the database
      this.module = null;
      this.errors = []; // what the program wrote to standard error
      this.dropped = false; // another game took the page: this one waits for ever
    }

    // --- What the program calls (Module.tty) ---
    start(table) {
      namedKeys = new Map(table.split(',').map((entry) => {
        const [name, code] = entry.split('=');
        return [name, Number(code)];
      }));
      term.reset();
      // The alternate screen, as curses takes in a terminal: the program
      // redraws the whole screen at a resize, and the normal screen's
      // rewrapping of the old rows left them a row out of place.
      term.write('\x1b[?1049h');
      // Focusing lays the page out: done after the program's first screen,
      // not in the middle of its start (3 ms of a fresh page's first run).
      setTimeout(() => term.focus());
    }
    rows() { return term.rows; }
    cols() { return term.cols; }
    takeResize() {
      const was = this.resize;
      this.resize = false;
      return was;
    }
    write(text) {
      if (!this.dropped)
        term.write(text);
    }
    bell() {
      screenElement.classList.add('bell');
      setTimeout(() => screenElement.classList.remove('bell'), 150);
    }
    keyWaiting() { return this.keys.length > 0; }
    readKey() {
      this.waiting();
      return new Promise((resolve) => {
        const answer = () => {
          this.wake = null;
          status.state = 'playing';
          resolve(this.keys.length > 0 ? this.keys.shift() : NO_KEY);
        };
        if (this.keys.length > 0)
          answer();
        else
          this.wake = answer;
      });
    }
    wait(ms) {
      this.waiting();
      return new Promise((resolve) => {
        let timer = 0;
        const answer = () => {
          clearTimeout(timer);
          this.wake = null;
          status.state = 'playing';
          resolve();
        };
        if (this.keys.length > 0 || this.resize) {
          answer();
          return;
        }
        timer = setTimeout(() => {
          if (!this.dropped)
            answer();
        }, ms);
        this.wake = answer;
      });
    }
    addLine(text) {
      if (!this.dropped)
        addLine(text);
    }
    showPrompt(text) {
      if (!this.dropped)
        showPrompt(text);
    }

    // --- The page's side ---
    push(key) {
      if (this.dropped)
        return;
      this.keys.push(key);
      if (this.wake)
        this.wake();
    }
    resized() {
      this.resize = true;
      if (this.wake)
        this.wake();
    }
    waiting() {
      if (this.dropped)
        return;
      if (status.reads++ === 0)
        status.firstReadAt = performance.now();
      status.state = 'waiting';
      this.persist();
    }

    // Files the story wrote, changed or removed since the last look go to
    // the database.
    persist() {
      const fs = this.module && this.module.FS;
      if (!fs)
        return;
      const present = new Set();
      let changed = false;
      for (const name of fs.readdir(FOLDER)) {
        const path = `${FOLDER}/${name}`;
        if (name === '.' || name === '..' || name === this.name || !fs.isFile(fs.stat(path).mode))
          continue;
        present.add(name);
        const data = fs.readFile(path);
        const kept = this.kept.get(name);
        if (kept && kept.length === data.length && kept.every((b, i) => b === data[i]))
          continue;
        this.kept.set(name, data);
        putFile(this.key, name, data).catch((error) => show(`${name} could not be kept: ${error}`));
        changed = true;
      }
      for (const name of [...this.kept.keys()]) {
        if (!present.has(name)) {
          this.kept.delete(name);
          dropFile(this.key, name).catch(() => {});
          changed = true;
        }
      }
      if (changed)
        listFiles();
    }

    async run(args) {
      const files = await filesOf(this.key);
      await glue;
      const module = await createCorvek({
        tty: this,
        print: (text) => console.log(text),
        printErr: (text) => this.errors.push(text),
        instantiateWasm: (imports, done) => {
          instantiate(imports).then(done, (error) => {
            show(`The program could not be started: ${error.message || error}`);
            status.state = 'failed';
          });
          return {};
        },
      });
      this.module = module;
      const fs = module.FS;
      fs.mkdir(FOLDER);
      for (const file of files) {
        if (file.name === this.name)
          continue;
        fs.writeFile(`${FOLDER}/${file.name}`, file.data);
        this.kept.set(file.name, file.data);
      }
      fs.writeFile(`${FOLDER}/${this.name}`, this.bytes);
      fs.chdir(FOLDER);
      listFiles();

      // main(argc, argv), a promise that lasts as long as the game.
      const argv = ['corvek', ...args, this.name];
      const pointers = module._malloc(4 * (argv.length + 1));
      argv.forEach((text, i) => {
        const size = module.lengthBytesUTF8(text) + 1;
        const at = module._malloc(size);
        module.stringToUTF8(text, at, size);
        module.HEAP32[(pointers >> 2) + i] = at;
      });
      module.HEAP32[(pointers >> 2) + argv.length] = 0;
      status.state = 'playing';
      status.startedAt = performance.now();
      let exitStatus;
      try {
        exitStatus = jspi ? await module._main(argv.length, pointers)
                          : await module.ccall('main', 'number', ['number', 'number'],
                                               [argv.length, pointers], { async: true });
      } catch (error) {
        if (!error || error.name !== 'ExitStatus')
          throw error;
        exitStatus = error.status;
      }
      this.persist();
      return exitStatus;
    }
  }

  // Plays the story in bytes, named name, instead of whatever plays now.
  async function play(name, bytes) {
    const { zcode, problem } = classify(bytes);
    if (problem) {
      show(`${name} ${problem}.`);
      status.state = 'failed';
      return;
    }
    if (session) {
      session.dropped = true;
      session.wake = null;
    }
    const game = new Session(fileName(name, 'story.z5'), bytes, storyKey(zcode));
    session = game;
    // Files are a story's: until one plays there are none to list or upload.
    $('files-button').disabled = false;
    status.storyKey = game.key;
    status.reads = 0;
    storyText.replaceChildren();
    promptLine = null;
    show((await database) ? '' : 'This browser keeps no files for the page: saved games last as long as it.', true);
    $('again').hidden = true;
    $('title').textContent = game.name;
    $('files-story').textContent = game.name;
    document.title = `${game.name} - Corvek`;

    const args = [];
    if (params.get('format') !== 'corvek')
      args.push('-q'); // saves that any interpreter reading Quetzal restores
    const seed = params.get('seed');
    if (seed !== null) {
      // The program's own range; out of it, the program would stop.
      if (/^\d+$/.test(seed) && Number(seed) <= 65535)
        args.push('-s', seed);
      else
        show(`The seed must be a whole number from 0 to 65535, not "${seed}": the random numbers are not fixed.`);
    }
    try {
      const exitStatus = await game.run(args);
      if (session !== game)
        return;
      if (exitStatus === 0) {
        status.state = 'ended';
        show('The story has ended.', true);
      } else {
        status.state = 'failed';
        show(game.errors.filter((line) => line.trim() !== '').join(' ') ||
             `The story stopped (status ${exitStatus}).`);
      }
    } catch (error) {
      if (session !== game)
        return;
      status.state = 'failed';
      show(`The story stopped: ${error && error.message ? error.message : error}`);
    }
    $('again').hidden = false;
    if (screenElement.contains(document.activeElement))
      $('again').focus();
  }

  async function playAddress(address) {
    let url;
    try {
      url = new URL(address, location.href);
    } catch {
      url = null;
    }
    if (!url || url.origin !== location.origin) {
      show(`${address}: only a story from this site can be opened by its address; ` +
           'open the file from your disk instead.');
      status.state = 'failed';
      return;
    }
    // A story slow to come is told, instead of a blank screen; play's
    // message takes its place.
    const slow = setTimeout(() => show(`Fetching the story ${address}…`, true), 500);
    let bytes;
    try {
      const response = await fetch(url);
      if (!response.ok)
        throw new Error(`${response.status} ${response.statusText}`.trim());
      bytes = new Uint8Array(await response.arrayBuffer());
    } catch (error) {
      show(`The story ${address} could not be fetched (${error.message}).`);
      status.state = 'failed';
      return;
    } finally {
      clearTimeout(slow);
    }
    // An address of a folder names no file: the message names the address.
    await play(decodeURIComponent(url.pathname.split('/').pop()) || address, bytes);
  }

  async function playFile(file) {
    if (file)
      await play(file.name, new Uint8Array(await file.arrayBuffer()));
  }

  $('again').addEventListener('click', () => {
    if (session)
      play(session.name, session.bytes);
  });
  $('open').addEventListener('click', () => $('open-file').click());
  $('open-file').addEventListener('change', (event) => {
    playFile(event.target.files[0]);
    event.target.value = '';
  });
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    screenElement.classList.add('dropping');
  });
  document.addEventListener('dragleave', () => screenElement.classList.remove('dropping'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    screenElement.classList.remove('dropping');
    playFile(event.dataTransfer.files[0]);
  });

  // --- The files panel -----------------------------------------------------------------
  const filesPanel = $('files');
  function openFiles(open) {
    filesPanel.hidden = !open;
    $('files-button').setAttribute('aria-expanded', String(open));
    if (open) {
      listFiles();
      $('upload').focus();
    } else {
      term.focus();
    }
  }
  $('files-button').addEventListener('click', () => openFiles(filesPanel.hidden));
  $('files-close').addEventListener('click', () => openFiles(false));
  // Escape outside the terminal goes back to the game, closing the panel.
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || screenElement.contains(document.activeElement))
      return;
    if (!filesPanel.hidden)
      openFiles(false);
    else
      term.focus();
  });

  function download(name, data) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([data], { type: 'application/octet-stream' }));
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  }

  async function listFiles() {
    const game = session;
    if (!game)
      return;
    const files = (await filesOf(game.key)).filter((file) => file.name !== game.name);
    files.sort((a, b) => a.name.localeCompare(b.name));
    const rows = files.map((file) => {
      const row = document.createElement('tr');
      const cell = (text, className) => {
        const td = document.createElement('td');
        td.textContent = text;
        if (className)
          td.className = className;
        row.append(td);
        return td;
      };
      cell(file.name, 'name');
      cell(`${file.data.length} bytes`, 'size');
      cell(new Date(file.changed).toLocaleString());
      const actions = cell('');
      const button = (label, what, action) => {
        const b = document.createElement('button');
        b.type = 'button';
        b.textContent = label;
        b.setAttribute('aria-label', `${label} ${file.name}`);
        b.dataset.action = what;
        b.addEventListener('click', action);
        actions.append(b, ' ');
      };
      button('Download', 'download', () => download(file.name, file.data));
      button('Delete', 'delete', async () => {
        if (!confirm(`Delete ${file.name} from this browser?`))
          return;
        const fs = game.module && game.module.FS;
        try {
          fs.unlink(`${FOLDER}/${file.name}`);
        } catch {
          // not in the game's folder (the game has ended)
        }
        game.kept.delete(file.name);
        await dropFile(game.key, file.name);
        await listFiles();
        // The button went with its row: the focus stays in the panel.
        $('upload').focus();
      });
      return row;
    });
    $('files-list').replaceChildren(...rows);
    $('files-empty').hidden = rows.length > 0;
  }

  $('upload').addEventListener('click', () => $('upload-file').click());
  $('upload-file').addEventListener('change', async (event) => {
    const game = session;
    const chosen = [...event.target.files];
    event.target.value = '';
    if (!game)
      return;
    for (const file of chosen) {
      const name = fileName(file.name, 'upload.qzl');
      if (name === game.name) {
        show(`${name} is the story's own name: rename the file first.`);
        continue;
      }
      const data = new Uint8Array(await file.arrayBuffer());
      const fs = game.module && game.module.FS;
      if (fs) {
        fs.writeFile(`${FOLDER}/${name}`, data);
        game.kept.set(name, data);
      }
      await putFile(game.key, name, data);
      show(`${name} is uploaded: restore it by that name.`, true);
    }
    listFiles();
  });

  // --- Start ---------------------------------------------------------------------------
  playAddress(params.get('story') || 'demo.z5');
})();
