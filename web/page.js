// The status page: asks /status once a second and redraws the tiles in place.
// When the station does not answer (stopped, restarting) the page says so and
// goes on asking; a station of another version reloads the page.
"use strict";

const POLL_MS = 1000;
const TIMEOUT_MS = 3000;
const tiles = new Map(); // slot -> its tile's elements
let version = null;
let lastAnswer = null;

function element(tag, className, parent) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (parent) parent.appendChild(node);
  return node;
}

function tileClass(result) {
  switch (result) {
    case "updated": return "updated";
    case "already current": return "current";
    case "running": return "running";
    case "waiting": return "waiting";
    default: return "failed";
  }
}

function clock(seconds) {
  const s = Math.max(0, Math.floor(seconds || 0));
  return Math.floor(s / 60) + ":" + String(s % 60).padStart(2, "0");
}

function tileFor(slot) {
  let tile = tiles.get(slot);
  if (!tile) {
    const root = element("div", "tile", document.getElementById("tiles"));
    tile = {
      root,
      slot: element("div", "slot", root),
      result: element("div", "result", root),
      detail: element("div", "detail", root),
      bar: element("div", "bar", root),
      small: element("div", "small", root),
    };
    tile.fill = element("div", "", tile.bar);
    tile.root.dataset.slot = slot;
    tiles.set(slot, tile);
  }
  return tile;
}

function detailOf(unit) {
  const records = (unit.records_written || 0) + "/" + (unit.records_total || 0);
  switch (unit.result) {
    case "running": return (unit.phase || "") + "  " + records;
    case "waiting": return "";
    case "updated":
    case "already current": return unit.version_after || unit.file_version || "";
    default: return unit.message || unit.result;
  }
}

function smallOf(unit) {
  const parts = [];
  if (unit.slot && unit.location) parts.push(unit.location);
  if (unit.serial) parts.push("serial " + unit.serial);
  if (unit.result !== "waiting") parts.push(clock(unit.seconds));
  return parts.join("  ");
}

function showUnit(unit) {
  const slot = unit.slot || unit.location;
  const tile = tileFor(slot);
  tile.root.className = "tile " + tileClass(unit.result);
  tile.root.dataset.result = unit.result;
  tile.slot.textContent = slot;
  tile.result.textContent = unit.result;
  tile.detail.textContent = detailOf(unit);
  tile.small.textContent = smallOf(unit);
  const total = unit.records_total || 0;
  const share = total > 0 ? Math.min(100, (100 * (unit.records_written || 0)) / total) : 0;
  tile.fill.style.width = share.toFixed(1) + "%";
  return slot;
}

function show(status) {
  if (version !== null && status.station_version !== version) {
    location.reload();
    return;
  }
  version = status.station_version;
  document.getElementById("station").textContent =
    "wingload-station" + (status.host ? " on " + status.host : "");
  let file = "file " + (status.file_version || "?");
  if (status.sha256) file += "  sha256 " + status.sha256.slice(0, 12);
  document.getElementById("file").textContent = file;
  const counts = status.counts || {};
  document.getElementById("count-updated").textContent =
    (counts.updated || 0) + (counts.already_current || 0);
  document.getElementById("count-failed").textContent =
    (counts.failed || 0) + (counts.unplugged || 0) + (counts.left_in_bootloader || 0);
  document.getElementById("count-running").textContent = counts.running || 0;
  document.getElementById("rate").textContent =
    status.units_per_hour == null ? "-" : Math.round(status.units_per_hour);
  document.getElementById("note").textContent = status.note || "";
  const shown = new Set((status.units || []).map(showUnit));
  for (const [slot, tile] of tiles) {
    if (!shown.has(slot)) {
      tile.root.remove();
      tiles.delete(slot);
    }
  }
}

function setBanner(text) {
  const banner = document.getElementById("banner");
  banner.textContent = text;
  banner.classList.toggle("shown", text !== "");
  document.body.classList.toggle("stale", text !== "");
}

async function poll() {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), TIMEOUT_MS);
  try {
    const answer = await fetch("/status", { cache: "no-store", signal: abort.signal });
    if (!answer.ok) throw new Error("status " + answer.status);
    show(await answer.json());
    lastAnswer = new Date();
    setBanner("");
  } catch (e) {
    const since = lastAnswer ? " since " + lastAnswer.toLocaleTimeString() : "";
    setBanner("The station does not answer" + since + "; still trying.");
  } finally {
    clearTimeout(timer);
    document.getElementById("clock").textContent = new Date().toLocaleTimeString();
    setTimeout(poll, POLL_MS);
  }
}

poll();
