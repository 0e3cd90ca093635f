// tarvik-web's figures, in Debian's Chromium against tarvik-sim paced at the
// real line rate:
//   - a press in the emulator to the lamp changing in the page, p50/p99;
//   - a slider move in the page to the servo write on the wire, p99;
//   - the server's CPU with the built-in entities and ten pages open;
//   - its resident memory over the run (sampled every 10 s).
// Environment: TARVIK_WEB, TARVIK_SIM, CHROMIUM. Arguments: --presses N,
// --moves N, --cpu-seconds S, --memory-minutes M.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, arg, i, all) => {
  if (arg.startsWith('--')) pairs.push([arg.slice(2), Number(all[i + 1])]);
  return pairs;
}, []));
const PRESSES = args.presses ?? 200;
const MOVES = args.moves ?? 200;
const CPU_SECONDS = args['cpu-seconds'] ?? 60;
const MEMORY_MINUTES = args['memory-minutes'] ?? 10;

const dir = mkdtempSync(join(tmpdir(), 'tarvik-web-bench-'));
const link = join(dir, 'board');
const children = [];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function start(program, argv) {
  const child = spawn(program, argv, { stdio: ['pipe', 'pipe', 'pipe'] });
  children.push(child);
  child.lines = [];
  child.listeners = [];
  let pending = '';
  const take = (chunk) => {
    const now = Date.now();
    pending += chunk.toString();
    let at;
    while ((at = pending.indexOf('\n')) >= 0) {
      const line = pending.slice(0, at);
      pending = pending.slice(at + 1);
      for (const listener of child.listeners) listener(line, now);
      if (child.lines.length < 200) child.lines.push(line);
    }
  };
  child.stdout.on('data', take);
  child.stderr.on('data', take);
  child.seen = (pattern) => new Promise((resolve) => {
    const found = child.lines.map((l) => l.match(pattern)).find(Boolean);
    if (found) return resolve(found);
    const listener = (line) => {
      const match = line.match(pattern);
      if (match) { child.listeners.splice(child.listeners.indexOf(listener), 1); resolve(match); }
    };
    child.listeners.push(listener);
  });
  return child;
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

function cpuTicks(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(fields[11]) + Number(fields[12]);  // utime + stime
}

function rssKiB(pid) {
  return Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]);
}

const board = start(process.env.TARVIK_SIM, ['--pty', '--link', link, '--trace']);
await board.seen(/serving the board/);
const web = start(process.env.TARVIK_WEB, ['-d', link, '--listen', '127.0.0.1:0']);
const [, url] = await web.seen(/on (http:\/\/127\.0\.0\.1:\d+\/)/);
const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM, headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage',
    // Background tabs keep their timers and streams as a shown page does.
    '--disable-background-timer-throttling', '--disable-renderer-backgrounding'],
});
try {
  const page = await browser.newPage();
  await page.goto(url);
  await page.waitForFunction(() => document.body.dataset.online === 'true');

  // Press to lamp: the page notes when the lamp's class changes.
  await page.evaluate(() => {
    window.lampTimes = [];
    const lamp = () => document.querySelector('[data-entity=left_bumper] .lamp');
    new MutationObserver(() => window.lampTimes.push([lamp().classList.contains('on'), Date.now()]))
      .observe(document.getElementById('tiles'), { attributes: true, subtree: true, attributeFilter: ['class'] });
  });
  const latencies = [];
  for (let i = 0; i < PRESSES; ++i) {
    for (const [command, on] of [['press', true], ['release', false]]) {
      const seen = await page.evaluate(() => window.lampTimes.length);
      const sent = Date.now();
      board.stdin.write(`${command} 22\n`);
      await page.waitForFunction((n, want) => window.lampTimes.slice(n).some(([o]) => o === want),
        { polling: 5 }, seen, on);
      const [, at] = (await page.evaluate((n) => window.lampTimes.slice(n), seen)).find(([o]) => o === on);
      latencies.push(at - sent);
      // Held well past the debounce, and a random phase against the polls.
      await sleep(60 + Math.random() * 40);
    }
  }

  // Slider to wire: the page notes when it moves the slider; the trace says
  // when the write arrived.
  const wire = new Map();
  board.listeners.push((line, now) => {
    const match = line.match(/-> servoWrite pin 0 value (\d+)/);
    if (match && !wire.has(Number(match[1]))) wire.set(Number(match[1]), now);
  });
  const moves = [];
  for (let i = 0; i < MOVES; ++i) {
    const value = 600 + i * 7;
    const moved = await page.evaluate((v) => {
      const slider = document.querySelector('[data-entity=left_servo] input');
      slider.value = v;
      const at = Date.now();
      slider.dispatchEvent(new Event('input'));
      return at;
    }, value);
    while (!wire.has(value)) await sleep(2);
    moves.push(wire.get(value) - moved);
    await sleep(40 + Math.random() * 40);
  }

  // Ten pages open: the server's CPU over CPU_SECONDS. Each in a context of
  // its own, as ten viewers are: one browser keeps at most six connections
  // to one server over HTTP/1.1, and each page holds one for its stream.
  const pages = [page];
  for (let i = 1; i < 10; ++i) {
    const context = await browser.createBrowserContext();
    const more = await context.newPage();
    await more.goto(url);
    pages.push(more);
  }
  await Promise.all(pages.map((p) => p.waitForFunction(() => document.body.dataset.online === 'true')));
  const ticksPerSecond = 100;
  const cpuStart = cpuTicks(web.pid);
  const wallStart = Date.now();
  await sleep(CPU_SECONDS * 1000);
  const cpu = ((cpuTicks(web.pid) - cpuStart) / ticksPerSecond) / ((Date.now() - wallStart) / 1000) * 100;

  // Memory: ten pages open, the board's events flowing (the distance varies).
  const memory = [];
  for (let minute = 0; minute <= MEMORY_MINUTES * 6; ++minute) {
    memory.push(rssKiB(web.pid));
    if (minute < MEMORY_MINUTES * 6) await sleep(10000);
  }
  const events = await page.evaluate(() => document.getElementById('exchanges').textContent);

  const ms = (v) => `${v} ms`;
  console.log(`press to lamp (${latencies.length} edges): p50 ${ms(percentile(latencies, 50))}, ` +
    `p99 ${ms(percentile(latencies, 99))}, max ${ms(Math.max(...latencies))}`);
  console.log(`slider to wire (${moves.length} moves): p50 ${ms(percentile(moves, 50))}, ` +
    `p99 ${ms(percentile(moves, 99))}, max ${ms(Math.max(...moves))}`);
  console.log(`server CPU, ten pages open, ${CPU_SECONDS} s: ${cpu.toFixed(2)} % of a core`);
  console.log(`resident memory over ${MEMORY_MINUTES} min (every 10 s, KiB): first ${memory[0]}, ` +
    `min ${Math.min(...memory)}, max ${Math.max(...memory)}, last ${memory[memory.length - 1]}` +
    ` (board exchanges at the end: ${events})`);
} finally {
  await browser.close();
  for (const child of children) child.kill('SIGTERM');
  rmSync(dir, { recursive: true, force: true });
}
