// tarvik-web's page in Debian's Chromium: a tile per entity, a press in the
// emulator lights its lamp, a servo slider writes the servo (the emulator's
// trace) and the read-back follows, the emulator gone shows offline and
// back brings the tiles back. Saves a screenshot.
//
// Environment: TARVIK_WEB, TARVIK_SIM (the built programs), CHROMIUM, and
// ARTIFACT_DIR for the screenshot.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

// Hang guards only: every wait ends as soon as its condition holds.
const HANG_MS = 30000;
const dir = mkdtempSync(join(tmpdir(), 'tarvik-web-browser-'));
const link = join(dir, 'board');
const children = [];

// A program with its standard error collected; `seen(text)` waits for it.
function start(program, args) {
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  children.push(child);
  child.log = '';
  child.waiters = [];
  const take = (chunk) => {
    child.log += chunk.toString();
    child.waiters = child.waiters.filter((w) => !w());
  };
  child.stdout.on('data', take);
  child.stderr.on('data', take);
  child.seen = (pattern) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${program}: no ${pattern} in ${HANG_MS} ms; log:\n${child.log}`)), HANG_MS);
    const check = () => {
      const match = child.log.match(pattern);
      if (match) { clearTimeout(timer); resolve(match); }
      return Boolean(match);
    };
    if (!check()) child.waiters.push(check);
  });
  child.ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve(code ?? signal)));
  return child;
}

function startBoard() {
  return start(process.env.TARVIK_SIM, ['--pty', '--link', link, '--trace']);
}

async function main() {
  let board = startBoard();
  await board.seen(/serving the board/);
  const web = start(process.env.TARVIK_WEB, ['-d', link, '--listen', '127.0.0.1:0']);
  const [, url] = await web.seen(/on (http:\/\/127\.0\.0\.1:\d+\/)/);

  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
  });
  try {
    const page = await browser.newPage();
    // A phone's narrow screen.
    await page.setViewport({ width: 390, height: 1100, deviceScaleFactor: 1 });
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(url);
    const wait = (fn, ...args) => page.waitForFunction(fn, { timeout: HANG_MS, polling: 50 }, ...args);

    // A tile per entity of the built-in board, live once the board answers.
    await wait(() => document.body.dataset.online === 'true');
    const entities = await page.$$eval('.tile', (tiles) => tiles.map((t) => t.dataset.entity));
    check(JSON.stringify(entities) === JSON.stringify(['left_bumper', 'right_bumper', 'distance', 'left_servo', 'right_servo']),
      `tiles ${entities}`);
    await wait(() => document.querySelector('[data-entity=distance]').dataset.state !== '');

    // A press in the emulator lights its lamp, the release puts it out.
    board.stdin.write('press 22\n');
    await wait(() => document.querySelector('[data-entity=left_bumper] .lamp.on') !== null);
    check(await page.$eval('[data-entity=right_bumper] .lamp', (l) => !l.classList.contains('on')),
      'the other lamp stays off');
    board.stdin.write('release 22\n');
    await wait(() => document.querySelector('[data-entity=left_bumper]').dataset.state === 'OFF');
    check((await page.$eval('[data-entity=left_bumper]', (t) => t.textContent)).includes('1 press'),
      'the press is counted');

    // Moving the slider writes the servo, and the position read back follows.
    const slider = await page.$('[data-entity=left_servo] input[type=range]');
    const box = await slider.boundingBox();
    await page.mouse.click(box.x + box.width * 0.75, box.y + box.height / 2);
    const commanded = Number(await slider.evaluate((s) => s.value));
    check(commanded > 1500, `slider moved to ${commanded}`);
    await board.seen(new RegExp(`servoWrite pin 0 value ${commanded}`));
    await wait((v) => document.querySelector('[data-entity=left_servo]').dataset.state === String(v), commanded);

    await page.screenshot({ path: join(process.env.ARTIFACT_DIR, 'tarvik-web.png'), fullPage: true });

    // The emulator gone: the page says offline; back: the tiles come back.
    board.kill('SIGINT');
    await board.ended;
    await wait(() => document.body.dataset.online === 'false');
    check(await page.$eval('#banner', (b) => !b.hidden && /offline/.test(b.textContent)), 'the banner says offline');
    check(await page.$eval('[data-entity=distance]', (t) => t.classList.contains('stale')), 'readings shown as unknown');
    board = startBoard();
    await wait(() => document.body.dataset.online === 'true');
    await wait(() => document.querySelector('[data-entity=distance]').dataset.state !== '');
    check(errors.length === 0, `page errors: ${errors}`);
  } finally {
    await browser.close();
  }
  console.log('ok: tarvik-web page in Chromium');
}

function check(condition, what) {
  if (!condition) throw new Error(`failed: ${what}`);
}

mkdirSync(process.env.ARTIFACT_DIR, { recursive: true });
let status = 0;
try {
  await main();
} catch (e) {
  console.error(e);
  status = 1;
} finally {
  for (const child of children) if (child.exitCode === null) child.kill('SIGTERM');
  await Promise.all(children.map((c) => c.ended));
  rmSync(dir, { recursive: true, force: true });
}
process.exit(status);
