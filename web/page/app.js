// The board's page: tiles built from GET /api/board, kept live by the
// event stream GET /api/events, commands by POST /api/entity/NAME.
'use strict';

const PLOT_SECONDS = 60;
const RETRY_MS = 2000;
const tiles = new Map();
let board = null;
let source = null;
let lastSeq = 0;
let readOnly = false;

const $ = (id) => document.getElementById(id);

function element(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs || {})) {
    if (key === 'class') node.className = value; else node.setAttribute(key, value);
  }
  for (const child of children) node.append(child);
  return node;
}

function banner(text) {
  $('banner').hidden = !text;
  $('banner').textContent = text || '';
}

function setStatus(online, text) {
  const status = $('status');
  status.className = 'status ' + (online ? 'online' : 'offline');
  status.textContent = text;
}

// ---- Commands: one request at a time per entity, only the newest value waits.
function sender(tile) {
  let busy = false;
  let pending = null;
  async function send(value) {
    busy = true;
    try {
      const response = await fetch('/api/entity/' + encodeURIComponent(tile.name), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ value }),
      });
      const answer = await response.json().catch(() => ({}));
      tile.error.textContent = response.ok ? '' : (answer.error || response.statusText);
      if (response.ok && tile.readback) showReadback(tile, answer.value);
    } catch (e) {
      tile.error.textContent = 'the server does not answer';
    }
    busy = false;
    if (pending !== null) { const next = pending; pending = null; send(next); }
  }
  return (value) => { if (busy) pending = value; else send(value); };
}

function showReadback(tile, value) {
  tile.readback.textContent = 'position ' + (value === null ? '–' : value) +
    (tile.commanded !== null ? ' · commanded ' + tile.commanded : '');
}

// ---- Plots: the last minute of a number, drawn by hand on a canvas.
function drawPlot(tile) {
  const canvas = tile.canvas;
  const ratio = window.devicePixelRatio || 1;
  const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
  const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
  if (canvas.width !== width || canvas.height !== height) { canvas.width = width; canvas.height = height; }
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, width, height);
  const now = Date.now();
  const points = tile.points.filter((p) => now - p[0] <= PLOT_SECONDS * 1000);
  tile.points = points;
  if (points.length === 0) return;
  let low = Math.min(...points.map((p) => p[1]));
  let high = Math.max(...points.map((p) => p[1]));
  if (high - low < 1) { high += 1; low -= 1; }
  const x = (t) => width - ((now - t) / (PLOT_SECONDS * 1000)) * width;
  const y = (v) => height - 2 * ratio - ((v - low) / (high - low)) * (height - 4 * ratio);
  g.strokeStyle = getComputedStyle(document.body).getPropertyValue('--on') || '#f5a623';
  g.lineWidth = 2 * ratio;
  g.beginPath();
  // Steps: a value holds until the next one came.
  points.forEach((p, i) => {
    if (i === 0) g.moveTo(x(p[0]), y(p[1]));
    else g.lineTo(x(p[0]), y(points[i - 1][1]));
    g.lineTo(x(p[0]), y(p[1]));
  });
  g.lineTo(width, y(points[points.length - 1][1]));
  g.stroke();
}

function plotLoop() {
  for (const tile of tiles.values()) if (tile.canvas) drawPlot(tile);
  setTimeout(() => requestAnimationFrame(plotLoop), 250);
}

// ---- Tiles, one per entity.
function makeTile(entity) {
  const tile = { name: entity.name, kind: entity.kind, unit: entity.unit, commanded: null, points: [] };
  tile.node = element('section', { class: 'tile', 'data-entity': entity.name, 'data-kind': entity.kind },
    element('h2', {}, entity.name), element('p', { class: 'kind' }, entity.kind + ' · pin ' + entity.pin));
  tile.error = element('p', { class: 'error' });
  const controls = entity.commands && !readOnly;
  if (entity.kind === 'switch') {
    tile.lamp = element('span', { class: 'lamp' });
    tile.text = element('span', { class: 'value' });
    tile.presses = element('p', { class: 'readback' });
    tile.node.append(element('div', {}, tile.lamp, tile.text), tile.presses);
  } else if (entity.kind === 'servo' || entity.kind === 'pwm') {
    const [min, max] = entity.range;
    tile.slider = element('input', { type: 'range', min, max, step: 1, value: min });
    tile.slider.disabled = !controls;
    tile.text = element('span', { class: 'value' });
    tile.node.append(tile.text, tile.slider);
    if (entity.kind === 'servo') { tile.readback = element('p', { class: 'readback' }); tile.node.append(tile.readback); }
    const send = sender(tile);
    tile.slider.addEventListener('input', () => {
      tile.commanded = Number(tile.slider.value);
      tile.dragging = true;
      if (entity.kind === 'servo') showReadback(tile, tile.value ?? null); else tile.text.textContent = tile.commanded;
      send(tile.commanded);
    });
    tile.slider.addEventListener('change', () => { tile.dragging = false; });
  } else if (entity.kind === 'digital_out') {
    tile.button = element('button', { class: 'toggle', type: 'button', 'aria-pressed': 'false' }, 'OFF');
    tile.button.disabled = !controls;
    const send = sender(tile);
    tile.button.addEventListener('click', () => send(tile.button.getAttribute('aria-pressed') === 'true' ? 'OFF' : 'ON'));
    tile.node.append(tile.button);
  } else {
    tile.text = element('span', { class: 'value' });
    tile.canvas = element('canvas', { 'aria-label': entity.name + ' over the last minute' });
    tile.node.append(element('div', {}, tile.text, element('span', { class: 'unit' }, entity.unit)), tile.canvas);
  }
  tile.node.append(tile.error);
  return tile;
}

function showValue(tile, value, presses) {
  tile.value = value;
  tile.node.classList.toggle('stale', value === null);
  if (tile.lamp) {
    tile.lamp.classList.toggle('on', value === 'ON');
    tile.text.textContent = value === null ? '–' : value === 'ON' ? 'pressed' : 'released';
    tile.node.dataset.state = value === null ? '' : value;
    if (presses !== undefined) tile.presses.textContent = presses + (presses === 1 ? ' press' : ' presses');
  } else if (tile.slider) {
    if (tile.kind === 'servo') {
      tile.text.textContent = value === null ? '–' : value;
      showReadback(tile, value);
    } else if (value !== null) {
      tile.text.textContent = value;
    }
    if (value !== null && !tile.dragging && tile.commanded === null) tile.slider.value = value;
    tile.node.dataset.state = value === null ? '' : String(value);
  } else if (tile.button) {
    if (value !== null) {
      tile.button.setAttribute('aria-pressed', String(value === 'ON'));
      tile.button.textContent = value;
    }
    tile.node.dataset.state = value === null ? '' : value;
  } else {
    tile.text.textContent = value === null ? '–' : value;
    tile.node.dataset.state = value === null ? '' : String(value);
    if (value !== null) tile.points.push([Date.now(), value]);
  }
}

function build(snapshot) {
  board = snapshot;
  readOnly = snapshot.read_only;
  $('name').textContent = snapshot.name;
  document.title = snapshot.name + ' · Tarvik';
  const main = $('tiles');
  main.replaceChildren();
  tiles.clear();
  for (const entity of snapshot.entities) {
    const tile = makeTile(entity);
    tiles.set(entity.name, tile);
    main.append(tile.node);
    showValue(tile, entity.value, entity.presses);
  }
  showAvailability(snapshot);
  showStats(snapshot);
}

function showAvailability(event) {
  $('identification').textContent = event.identification || '';
  setStatus(event.online, event.online ? 'online' : 'offline');
  document.body.dataset.online = String(event.online);
  banner(event.online ? '' : 'The board is offline' + (event.reason ? ': ' + event.reason : '') +
    '. The page comes back by itself when it answers again.');
}

function showStats(event) {
  $('exchanges').textContent = event.exchanges;
  $('errors').textContent = event.errors;
}

function onEvent(handler) {
  return (message) => {
    const event = JSON.parse(message.data);
    if (event.seq !== lastSeq + 1 && lastSeq !== 0) {
      // Events were dropped (this page fell behind): the counts may be off,
      // so the board is read afresh.
      console.warn('events dropped: seq ' + lastSeq + ' -> ' + event.seq);
      refresh();
    }
    lastSeq = event.seq;
    handler(event);
  };
}

async function refresh() {
  try {
    const snapshot = await (await fetch('/api/board')).json();
    for (const entity of snapshot.entities) {
      const tile = tiles.get(entity.name);
      if (tile) showValue(tile, entity.value, entity.presses);
    }
    showStats(snapshot);
  } catch (e) {
    // The stream's own error handler deals with a server that is gone.
  }
}

function serverGone() {
  if (source) source.close();
  source = null;
  setStatus(false, 'no server');
  document.body.dataset.online = 'false';
  banner('The page has lost its server. It tries again every ' + RETRY_MS / 1000 + ' s.');
  for (const tile of tiles.values()) tile.node.classList.add('stale');
  setTimeout(connect, RETRY_MS);
}

async function connect() {
  try {
    const response = await fetch('/api/board');
    if (!response.ok) throw new Error(response.statusText);
    build(await response.json());
  } catch (e) {
    serverGone();
    return;
  }
  lastSeq = 0;
  source = new EventSource('/api/events');
  source.addEventListener('state', onEvent((event) => {
    const tile = tiles.get(event.entity);
    if (tile) showValue(tile, event.value, event.presses);
  }));
  source.addEventListener('availability', onEvent(showAvailability));
  source.addEventListener('stats', onEvent(showStats));
  source.onerror = serverGone;
}

connect();
requestAnimationFrame(plotLoop);
