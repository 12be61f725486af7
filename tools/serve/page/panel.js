// The workbench's page: every action is one request to /api/, whose answer
// carries the tool's result and the library's log of that action.
"use strict";

const state = { modules: [], openRow: null, restoreText: null };

function $(id) { return document.getElementById(id); }

function element(tag, text, className) {
  const node = document.createElement(tag);
  if (text !== undefined && text !== null) node.textContent = String(text);
  if (className) node.className = className;
  return node;
}

// Shows a failure with the tool's (the library's) exact text, or a success.
function showMessage(text, ok) {
  const box = $("message");
  box.textContent = text;
  box.className = ok ? "ok" : "";
  box.hidden = false;
}

function failureText(reply) {
  let text = reply.error || "the request failed";
  for (const detail of reply.details || []) text += "\n  detail: " + detail;
  return text;
}

// The library's log of one action, each entry as the host's logger got it.
function addLog(title, reply) {
  const log = $("log");
  log.appendChild(element("li", title, "action"));
  const replies = reply.change ? [reply.change, reply] : [reply];
  for (const one of replies) {
    for (const entry of one.log || []) {
      const item = element("li", entry.message.replace(/\n$/, ""), "level-" + entry.level);
      item.dataset.level = entry.level;
      log.appendChild(item);
    }
  }
  log.scrollTop = log.scrollHeight;
}

async function api(method, url, body, contentType) {
  const options = { method, credentials: "same-origin", headers: {} };
  if (body !== undefined) {
    options.body = typeof body === "string" ? body : JSON.stringify(body);
    options.headers["Content-Type"] = contentType || "application/json";
  }
  const response = await fetch(url, options);
  const type = response.headers.get("Content-Type") || "";
  if (!type.startsWith("application/json")) {
    const text = await response.text();
    if (response.ok) return { ok: true, text };
    return { ok: false, error: text.trim(), details: [], log: [] };
  }
  return response.json();
}

// One action: the request, its log, and a failure shown as the tool says it.
async function act(title, method, url, body, contentType) {
  let reply;
  try {
    reply = await api(method, url, body, contentType);
  } catch (error) {
    reply = { ok: false, error: "the workbench did not answer: " + error, details: [], log: [] };
  }
  addLog(title, reply);
  if (!reply.ok) showMessage(failureText(reply), false);
  return reply;
}

function statusText(module) {
  if (module.status === null || module.status === undefined) return "-";
  return module.status !== 0 ? "on" : "off";
}

function renderStatus(cell, module) {
  const text = statusText(module);
  const label = cell.querySelector(".status-text");
  label.textContent = text;
  label.className = "status-text " + text;
  const box = cell.querySelector("input");
  box.checked = text === "on";
}

function moduleRow(module) {
  const row = element("tr");
  row.id = "module-row-" + module.row;
  row.dataset.row = module.row;
  row.appendChild(element("td", module.row));
  const status = element("td", null, "status");
  const box = element("input");
  box.type = "checkbox";
  box.className = "switch";
  box.setAttribute("aria-label", "Switch module " + module.row);
  box.disabled = module.path === null;
  if (module.path === null) box.title = module.noPathBecause;
  box.addEventListener("change", () => switchModule(module, box.checked, status));
  status.appendChild(box);
  status.appendChild(element("span", "", "status-text"));
  row.appendChild(status);
  renderStatus(status, module);
  for (const text of [module.location, module.type, module.flow, module.endpointName]) row.appendChild(element("td", text));
  row.appendChild(element("td", module.path !== null ? module.path : "no path: " + module.noPathBecause, "path"));
  const notes = element("td", module.note || "");
  const open = element("button", "Blocks", "open");
  open.type = "button";
  open.disabled = module.path === null;
  open.addEventListener("click", () => openRow(module.row));
  notes.prepend(open, " ");
  row.appendChild(notes);
  return row;
}

async function loadModules() {
  const reply = await act("modules", "GET", "/api/modules");
  if (!reply.ok) return;
  state.modules = reply.result.modules;
  const body = $("modules").querySelector("tbody");
  body.replaceChildren(...state.modules.map(moduleRow));
  $("machine-summary").textContent = state.modules.length + " module(s): " + reply.result.firmwareModules +
      " on the DSP (FW), " + reply.result.apoModules + " APO";
  applyFilter();
}

function applyFilter() {
  const words = $("filter").value.toLowerCase().split(/\s+/).filter((word) => word);
  for (const row of $("modules").querySelectorAll("tbody tr")) {
    const text = row.textContent.toLowerCase();
    row.classList.toggle("hidden", !words.every((word) => text.includes(word)));
  }
}

async function switchModule(module, on, cell) {
  const reply = await act((on ? "enable" : "disable") + " #" + module.row, "POST", "/api/status",
                          { path: module.path, on });
  // What the module says now, whether or not the change was taken.
  if (reply.ok) {
    module.status = reply.result.status;
  } else {
    const read = await act("status #" + module.row, "GET", "/api/status?path=" + encodeURIComponent(module.path));
    if (read.ok) module.status = read.result.status;
  }
  renderStatus(cell, module);
}

function openRow(index) {
  for (const row of document.querySelectorAll("tr.opened")) row.classList.remove("opened");
  const row = $("module-row-" + index);
  if (!row) return;
  row.classList.add("opened");
  row.classList.remove("hidden");
  row.scrollIntoView({ block: "center" });
  const module = state.modules[index];
  state.openRow = index;
  $("block-section").hidden = module.path === null;
  $("block-row").textContent = "#" + index;
  $("block-path").value = module.path || "";
  $("hex-view").textContent = "";
  $("fields").replaceChildren();
  loadParams(module);
}

async function loadParams(module) {
  const params = $("params");
  params.replaceChildren();
  const reply = await api("GET", "/api/params?path=" + encodeURIComponent(module.path));
  if (!reply.ok) return;  // no params command: ids and sizes are typed in
  addLog("params #" + module.row, reply);
  const list = element("ul");
  for (const block of reply.result.parameters || reply.result.blocks || []) {
    const id = block.parameterId !== undefined ? block.parameterId : block.id;
    const item = element("li");
    const choose = element("button", id + " (" + block.size + " bytes)");
    choose.type = "button";
    choose.addEventListener("click", () => {
      $("block-parameter").value = id;
      $("block-size").value = block.size;
      readBlock();
    });
    item.appendChild(choose);
    list.appendChild(item);
  }
  params.appendChild(list);
}

function hexDump(hex) {
  const lines = [];
  for (let at = 0; at < hex.length; at += 32) {
    const bytes = hex.slice(at, at + 32).match(/../g).join(" ");
    lines.push((at / 2).toString(16).padStart(4, "0") + "  " + bytes);
  }
  return lines.length ? lines.join("\n") : "(0 bytes)";
}

function showBlock(result) {
  $("hex-view").textContent = hexDump(result.hex);
  $("block-hex").value = result.hex;
  const fields = $("fields");
  fields.replaceChildren();
  if (!result.fields) return;
  // The fields through the layout, each editable; written back together.
  const table = element("table");
  for (const [name, value] of Object.entries(result.fields)) {
    const row = element("tr");
    row.appendChild(element("td", name));
    const cell = element("td");
    const input = element("input", null, "field");
    input.dataset.name = name;
    input.value = Array.isArray(value) ? value.join(",") : String(value);
    input.dataset.shown = input.value;
    cell.appendChild(input);
    row.appendChild(cell);
    table.appendChild(row);
  }
  const write = element("button", "Write fields");
  write.type = "button";
  write.id = "fields-write";
  write.addEventListener("click", writeFields);
  fields.append(table, write);
}

async function readBlock() {
  const path = $("block-path").value;
  let url = "/api/block?path=" + encodeURIComponent(path) + "&parameter=" +
      encodeURIComponent($("block-parameter").value);
  if ($("block-size").value !== "") url += "&size=" + encodeURIComponent($("block-size").value);
  if ($("block-layout").value !== "") url += "&layout=" + encodeURIComponent($("block-layout").value);
  const reply = await act("get " + path + " " + $("block-parameter").value, "GET", url);
  if (reply.ok) showBlock(reply.result);
}

async function writeBlock() {
  const path = $("block-path").value;
  const hex = $("block-hex").value.replace(/\s+/g, "");
  const reply = await act("set " + path + " " + $("block-parameter").value, "POST", "/api/block",
                          { path, parameter: $("block-parameter").value, hex });
  if (!reply.ok) return;
  $("block-size").value = reply.result.size;
  showBlock(reply.result);
  showMessage("wrote " + reply.result.size + " byte(s) to parameter " + reply.result.parameterId +
              "; read back as shown", true);
}

async function writeFields() {
  const path = $("block-path").value;
  // Only the fields changed: the others keep their bytes, not a rounding of
  // the value shown.
  const values = {};
  for (const input of $("fields").querySelectorAll("input.field")) {
    if (input.value !== input.dataset.shown) values[input.dataset.name] = input.value;
  }
  if (Object.keys(values).length === 0) {
    showMessage("no field was changed", false);
    return;
  }
  const reply = await act("set " + path + " " + $("block-parameter").value + " (layout)", "POST", "/api/block",
                          { path, parameter: $("block-parameter").value, layout: $("block-layout").value,
                            fields: values });
  if (!reply.ok) return;
  showBlock(reply.result);
  showMessage("wrote the fields of parameter " + reply.result.parameterId + "; read back as shown", true);
}

// Dot's drawing of the machine, its modules clickable to open their rows.
async function loadPicture() {
  const picture = $("picture");
  const reply = await act("graph", "GET", "/api/graph");
  if (!reply.ok) {
    picture.textContent = failureText(reply);
    return;
  }
  const drawing = new DOMParser().parseFromString(reply.text, "image/svg+xml");
  const svg = drawing.documentElement;
  if (svg.nodeName !== "svg") {
    picture.textContent = "the drawing cannot be shown";
    return;
  }
  for (const node of svg.querySelectorAll("script, foreignObject")) node.remove();
  for (const node of svg.querySelectorAll("*")) {
    for (const attribute of [...node.attributes]) {
      if (attribute.name.toLowerCase().startsWith("on")) node.removeAttribute(attribute.name);
    }
  }
  for (const group of svg.querySelectorAll("g.node.found")) {
    const found = [...group.querySelectorAll("text")].map((text) => text.textContent)
        .find((text) => text.startsWith("found by Init: "));
    const first = found && found.match(/#(\d+)/);
    if (!first) continue;
    group.classList.add("clickable");
    group.dataset.row = first[1];
  }
  picture.replaceChildren(document.importNode(svg, true));
  // importNode drops the listeners: set them on the copy.
  for (const group of picture.querySelectorAll("g.clickable")) {
    group.addEventListener("click", () => openRow(Number(group.dataset.row)));
  }
}

function writeText(write) {
  const where = "#" + write.row + " " + write.path;
  if (write.parameterId === undefined) {
    if (write.status > 1) return "set the status byte of " + where + " to " + write.status;
    return "switch " + (write.status === 1 ? "on " : "off ") + where;
  }
  return "write " + write.size + " byte(s) to parameter " + write.parameterId + " of " + where;
}

function showPlan(result, applied) {
  const plan = $("restore-plan");
  plan.replaceChildren();
  plan.appendChild(element("p", (applied ? "Restored " : "Would change ") + result.writes.length + " value(s), " +
                                    result.skipped.length + " skipped" + (applied ? ", " + result.failed + " failed" : "")));
  const list = element("ul", null, "plan");
  for (const write of result.writes) {
    const text = applied ? (write.done ? "done: " : "failed: ") + writeText(write) + (write.error ? ": " + write.error : "")
                         : writeText(write);
    list.appendChild(element("li", text, "write"));
  }
  for (const skip of result.skipped) list.appendChild(element("li", "skipped: " + skip.recorded + ": " + skip.why, "skipped"));
  plan.appendChild(list);
}

async function readFile(input) {
  const file = input.files[0];
  if (!file) {
    showMessage("choose a file first", false);
    return null;
  }
  return file.text();
}

async function planRestore() {
  const text = await readFile($("restore-file"));
  if (text === null) return;
  state.restoreText = text;
  const reply = await act("restore --dry-run", "POST", "/api/restore", text);
  $("restore-apply").hidden = !reply.result || !reply.result.writes || reply.result.writes.length === 0;
  if (reply.result && reply.result.writes) showPlan(reply.result, false);
}

async function applyRestore() {
  $("restore-apply").hidden = true;
  const reply = await act("restore", "POST", "/api/restore?apply=1", state.restoreText);
  if (reply.result && reply.result.writes) showPlan(reply.result, true);
  await loadModules();
}

async function diff() {
  const text = await readFile($("diff-file"));
  if (text === null) return;
  const reply = await act("diff", "POST", "/api/diff", text);
  $("diff-result").textContent = reply.ok ? JSON.stringify(reply.result, null, 2) : failureText(reply);
}

async function loadLayouts() {
  const reply = await api("GET", "/api/layouts");
  if (!reply.ok || reply.layouts.length === 0) return;
  const select = $("block-layout");
  for (const name of reply.layouts) {
    const option = element("option", name);
    option.value = name;
    select.appendChild(option);
  }
  $("layout-choice").hidden = false;
}

function submitted(form, run) {
  $(form).addEventListener("submit", (event) => {
    event.preventDefault();
    run();
  });
}

document.addEventListener("DOMContentLoaded", async () => {
  $("filter").addEventListener("input", applyFilter);
  $("reload").addEventListener("click", () => { loadModules(); loadPicture(); });
  submitted("block-read", readBlock);
  submitted("block-write", writeBlock);
  submitted("restore-form", planRestore);
  submitted("diff-form", diff);
  $("restore-apply").addEventListener("click", applyRestore);
  await loadModules();
  await Promise.all([loadPicture(), loadLayouts()]);
  document.body.dataset.ready = "true";
});
