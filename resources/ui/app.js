// The Velmoranth editor page. It speaks to the plug-in only through
// window.tarvoHost: page messages out with postMessage, the plug-in's
// messages in through onMessage. It fetches nothing from any network.
"use strict";
(function () {
  var host = window.tarvoHost;
  var PARAMS = window.VELMORANTH_PARAMS;
  var COARSE_PER_PIXEL = 1 / 200;
  var FINE_PER_PIXEL = 1 / 2000;
  var CURVES = ["linear", "exp", "log", "s-curve"];
  var MODES = ["absolute", "relative-signed-bit", "relative-binary-offset", "relative-twos-complement", "toggle"];
  var MODE_TEXT = ["absolute", "rel. signed bit", "rel. offset", "rel. two's compl.", "toggle"];
  var TAKEOVERS = ["none", "pickup", "scaled"];

  var values = {};
  var controls = {};
  var presets = window.VELMORANTH_PRESET_NAMES.map(function (p) { return { id: p.id, name: p.name, values: null }; });
  var currentPresetId = "";
  var hostDirty = false;
  var bindings = [];
  var lifecycle = [];
  var ccActivity = {};  // "cc/channel" -> last value, for the rows of the CC map

  function send(message) {
    if (host) host.postMessage(message);
  }

  function clamp01(v) {
    v = Number(v);
    if (!isFinite(v)) return 0;
    return v < 0 ? 0 : v > 1 ? 1 : v;
  }

  // "Drive", "Drive tone", ... "Master output": one name per macro.
  function displayName(p) {
    return p.label === p.group ? p.label : p.group + " " + p.label.toLowerCase();
  }

  function percent(v) {
    return Math.round(v * 100) + "%";
  }

  // ---- macros ------------------------------------------------------------

  function showValue(path) {
    var c = controls[path];
    if (!c) return;
    var v = values[path];
    c.knob.style.setProperty("--v", String(v));
    c.knob.setAttribute("aria-valuenow", String(v));
    c.knob.setAttribute("aria-valuetext", percent(v));
    c.value.textContent = percent(v);
  }

  // A user gesture: begin, one or more values, end.
  function gestureBegin(path) { send({ type: "tarvo.beginEdit", path: path }); }
  function gestureEnd(path) { send({ type: "tarvo.endEdit", path: path }); }
  function gestureSet(path, v) {
    v = clamp01(v);
    if (v === values[path]) return;
    values[path] = v;
    showValue(path);
    send({ type: "tarvo.setParam", path: path, value: v });
    updateModified(false);
  }
  function singleEdit(path, v) {
    if (clamp01(v) === values[path]) return;
    gestureBegin(path);
    gestureSet(path, v);
    gestureEnd(path);
  }

  function buildMacro(param, parent) {
    var box = document.createElement("div");
    box.className = "macro";
    var knob = document.createElement("div");
    knob.className = "knob";
    knob.tabIndex = 0;
    knob.setAttribute("role", "slider");
    knob.setAttribute("aria-label", displayName(param));
    knob.setAttribute("aria-valuemin", "0");
    knob.setAttribute("aria-valuemax", "1");
    knob.dataset.path = param.path;
    var label = document.createElement("div");
    label.className = "macro-label";
    label.textContent = param.label;
    label.setAttribute("aria-hidden", "true");
    var value = document.createElement("div");
    value.className = "macro-value";
    value.setAttribute("aria-hidden", "true");
    box.appendChild(knob);
    box.appendChild(label);
    box.appendChild(value);
    parent.appendChild(box);
    controls[param.path] = { knob: knob, value: value, param: param };

    var drag = null;
    knob.addEventListener("pointerdown", function (e) {
      if (e.button !== 0) return;
      e.preventDefault();
      knob.focus();
      if (knob.setPointerCapture && e.pointerId !== undefined) {
        try { knob.setPointerCapture(e.pointerId); } catch (ignored) { /* synthetic pointer */ }
      }
      drag = { y: e.clientY, start: values[param.path] };
      knob.classList.add("dragging");
      gestureBegin(param.path);
    });
    knob.addEventListener("pointermove", function (e) {
      if (!drag) return;
      var perPixel = e.shiftKey ? FINE_PER_PIXEL : COARSE_PER_PIXEL;
      // Fine steps continue from where the value is when Shift goes down.
      drag.start = drag.start + (drag.y - e.clientY) * perPixel;
      drag.y = e.clientY;
      drag.start = clamp01(drag.start);
      gestureSet(param.path, drag.start);
    });
    function finish() {
      if (!drag) return;
      drag = null;
      knob.classList.remove("dragging");
      gestureEnd(param.path);
    }
    knob.addEventListener("pointerup", finish);
    knob.addEventListener("pointercancel", finish);
    knob.addEventListener("lostpointercapture", finish);
    knob.addEventListener("dblclick", function () {
      singleEdit(param.path, param.defaultValue);
    });
    knob.addEventListener("keydown", function (e) {
      var v = values[param.path];
      var step = e.shiftKey ? 0.001 : 0.01;
      var next = null;
      switch (e.key) {
        case "ArrowUp": case "ArrowRight": next = v + step; break;
        case "ArrowDown": case "ArrowLeft": next = v - step; break;
        case "PageUp": next = v + 0.1; break;
        case "PageDown": next = v - 0.1; break;
        case "Home": next = 0; break;
        case "End": next = 1; break;
        case "Delete": case "Backspace": next = param.defaultValue; break;
        default: return;
      }
      e.preventDefault();
      singleEdit(param.path, Math.round(clamp01(next) * 1000) / 1000);
    });
  }

  function buildMacros() {
    var root = document.getElementById("macros");
    var group = "";
    var box = null;
    PARAMS.forEach(function (p) {
      if (p.group !== group) {
        group = p.group;
        box = document.createElement("div");
        box.className = "group";
        box.setAttribute("role", "group");
        var title = document.createElement("div");
        title.className = "group-title";
        title.id = "group-" + group.toLowerCase();
        title.textContent = group;
        box.setAttribute("aria-labelledby", title.id);
        box.appendChild(title);
        var row = document.createElement("div");
        row.className = "group-row";
        box.appendChild(row);
        root.appendChild(box);
      }
      values[p.path] = p.defaultValue;
      buildMacro(p, box.lastChild);
      showValue(p.path);
    });
  }

  // ---- presets -----------------------------------------------------------

  function buildPresetMenu() {
    var select = document.getElementById("preset-select");
    select.textContent = "";
    var none = document.createElement("option");
    none.value = "";
    none.textContent = "(none)";
    none.disabled = true;
    select.appendChild(none);
    presets.forEach(function (p) {
      var o = document.createElement("option");
      o.value = p.id;
      o.textContent = p.name;
      select.appendChild(o);
    });
    select.value = currentPresetId;
  }

  // The modified mark: the plug-in's own word first; afterwards the page
  // compares the values with the current preset's, when it knows them.
  function updateModified(fromHost) {
    var mark = document.getElementById("preset-modified");
    var dirty = hostDirty;
    var preset = presets.filter(function (p) { return p.id === currentPresetId; })[0];
    if (!fromHost && preset && preset.values) {
      dirty = PARAMS.some(function (p) {
        return preset.values[p.path] !== undefined && Math.abs(preset.values[p.path] - values[p.path]) > 1e-9;
      });
      hostDirty = dirty;
    }
    mark.hidden = !(currentPresetId && dirty);
    document.getElementById("preset-select").value = currentPresetId;
  }

  document.getElementById("preset-select").addEventListener("change", function (e) {
    var id = e.target.value;
    if (!id) return;
    currentPresetId = id;
    hostDirty = false;
    send({ type: "tarvo.loadFactoryPreset", id: id });
    updateModified(true);
  });

  // ---- CC map ------------------------------------------------------------

  function option(select, value, text) {
    var o = document.createElement("option");
    o.value = value;
    o.textContent = text;
    select.appendChild(o);
  }

  function sendCcMap() {
    send({ type: "tarvo.setCcMap", map: { bindings: bindings.map(function (b) {
      var out = { cc: b.cc, path: b.path };
      if (b.channel) out.channel = b.channel;
      if (b.min !== undefined) out.min = b.min;
      if (b.max !== undefined) out.max = b.max;
      if (b.curve && b.curve !== "linear") out.curve = b.curve;
      if (b.valueMode && b.valueMode !== "absolute") out.valueMode = b.valueMode;
      if (b.takeover && b.takeover !== "none") out.takeover = b.takeover;
      if (b.enabled === false) out.enabled = false;
      return out;
    }) } });
  }

  function renderCcMap() {
    var body = document.getElementById("ccmap-rows");
    body.textContent = "";
    document.getElementById("ccmap-empty").hidden = bindings.length > 0;
    bindings.forEach(function (b, index) {
      var row = document.createElement("tr");
      function cell(el, label) {
        var td = document.createElement("td");
        el.setAttribute("aria-label", label + " of binding " + (index + 1));
        td.appendChild(el);
        row.appendChild(td);
        return el;
      }
      var cc = cell(document.createElement("input"), "CC number");
      cc.type = "number"; cc.min = "0"; cc.max = "127"; cc.step = "1"; cc.value = String(b.cc);
      cc.addEventListener("change", function () {
        var n = Math.round(Number(cc.value));
        b.cc = isFinite(n) ? Math.max(0, Math.min(127, n)) : 0;
        cc.value = String(b.cc);
        sendCcMap();
      });
      var ch = cell(document.createElement("select"), "Channel");
      option(ch, "0", "Any");
      for (var i = 1; i <= 16; i++) option(ch, String(i), String(i));
      ch.value = String(b.channel || 0);
      ch.addEventListener("change", function () { b.channel = Number(ch.value); sendCcMap(); });
      var param = cell(document.createElement("select"), "Parameter");
      PARAMS.forEach(function (p) { option(param, p.path, displayName(p)); });
      param.value = b.path;
      param.addEventListener("change", function () { b.path = param.value; sendCcMap(); });
      var curve = cell(document.createElement("select"), "Curve");
      CURVES.forEach(function (c) { option(curve, c, c); });
      curve.value = b.curve || "linear";
      curve.addEventListener("change", function () { b.curve = curve.value; sendCcMap(); });
      var mode = cell(document.createElement("select"), "Mode");
      MODES.forEach(function (m, i) { option(mode, m, MODE_TEXT[i]); });
      mode.value = b.valueMode || "absolute";
      mode.addEventListener("change", function () { b.valueMode = mode.value; sendCcMap(); });
      var takeover = cell(document.createElement("select"), "Takeover");
      TAKEOVERS.forEach(function (t) { option(takeover, t, t); });
      takeover.value = b.takeover || "none";
      takeover.addEventListener("change", function () { b.takeover = takeover.value; sendCcMap(); });
      var seen = cell(document.createElement("output"), "Last value received");
      seen.className = "ccmap-seen";
      seen.dataset.cc = String(b.cc);
      seen.dataset.channel = String(b.channel || 0);
      seen.textContent = activityFor(b.cc, b.channel || 0);
      var remove = cell(document.createElement("button"), "Remove");
      remove.type = "button";
      remove.textContent = "\u00d7";
      remove.addEventListener("click", function () {
        bindings.splice(index, 1);
        renderCcMap();
        sendCcMap();
      });
      body.appendChild(row);
    });
  }

  // A binding listens on its channel, or on every channel with 0.
  function activityFor(cc, channel) {
    var key = channel ? cc + "/" + channel : null;
    if (key && ccActivity[key] !== undefined) return String(ccActivity[key]);
    if (!channel && ccActivity[cc + "/any"] !== undefined) return String(ccActivity[cc + "/any"]);
    return "";
  }

  function showMidiCc(m) {
    var cc = Number(m.cc), channel = Number(m.channel), value = Number(m.value);
    if (!isFinite(cc) || !isFinite(channel) || !isFinite(value)) return;
    ccActivity[cc + "/" + channel] = value;
    ccActivity[cc + "/any"] = value;
    document.getElementById("ccmap-activity").textContent = "CC " + cc + " on channel " + channel + ": " + value;
    Array.prototype.forEach.call(document.querySelectorAll("#ccmap-rows .ccmap-seen"), function (el) {
      el.textContent = activityFor(Number(el.dataset.cc), Number(el.dataset.channel));
    });
  }

  function adoptCcMap(map) {
    var list = Array.isArray(map) ? map : map && Array.isArray(map.bindings) ? map.bindings : [];
    bindings = list.filter(function (b) { return b && typeof b.path === "string"; }).map(function (b) {
      return { cc: b.cc | 0, path: b.path, channel: b.channel | 0, curve: b.curve, valueMode: b.valueMode,
        takeover: b.takeover, min: b.min, max: b.max, enabled: b.enabled !== false };
    });
    renderCcMap();
  }

  document.getElementById("ccmap-add").addEventListener("click", function () {
    if (bindings.length >= 64) return;
    var used = bindings.map(function (b) { return b.cc; });
    var cc = 1;
    while (used.indexOf(cc) >= 0 && cc < 127) cc++;
    bindings.push({ cc: cc, path: PARAMS[0].path, channel: 0, enabled: true });
    renderCcMap();
    sendCcMap();
  });

  // ---- diagnostics -------------------------------------------------------

  function fillList(el, pairs) {
    el.textContent = "";
    pairs.forEach(function (pair) {
      var dt = document.createElement("dt");
      dt.textContent = pair[0];
      var dd = document.createElement("dd");
      dd.textContent = pair[1];
      if (pair[2]) dd.className = pair[2];
      el.appendChild(dt);
      el.appendChild(dd);
    });
  }

  function showHealth(report) {
    if (typeof report === "string") {
      try { report = JSON.parse(report); } catch (e) { return; }
    }
    if (!report || typeof report !== "object") return;
    var counters = report.counters || {};
    fillList(document.getElementById("diag-health"), [
      ["Status", String(report.status || "unknown"), "status-" + report.status],
      ["Lifecycle", String(report.lifecycle || "")],
      ["Diagnostics", String(counters.diagnostics || 0) + " (dropped " + String(counters["diagnostics.dropped"] || 0) + ")"]
    ]);
    var list = document.getElementById("diag-health-list");
    list.textContent = "";
    (report.diagnostics || []).slice(-20).forEach(function (d) {
      var li = document.createElement("li");
      li.textContent = [d.code, d.severity, d.phase, d.message].filter(Boolean).join(" \u00b7 ");
      list.appendChild(li);
    });
  }

  function showHost(block) {
    if (!block || typeof block !== "object") return;
    var pairs = [];
    if (block.hostName) pairs.push(["Host", block.hostName + (block.hostVersion ? " " + block.hostVersion : "")]);
    if (block.validatorHost) pairs.push(["Validator", block.validatorHost]);
    if (block.sampleRate !== undefined) pairs.push(["Sample rate", block.sampleRate + " Hz"]);
    if (block.maxBlockFrames !== undefined) pairs.push(["Max block", block.maxBlockFrames + " frames"]);
    if (block.processMode) pairs.push(["Mode", block.processMode]);
    if (block.latencySamples !== undefined) pairs.push(["Latency", block.latencySamples + " samples"]);
    if (block.bypassed !== undefined) pairs.push(["Bypassed", block.bypassed ? "yes" : "no"]);
    if (Array.isArray(block.buses)) pairs.push(["Buses", block.buses.map(function (b) {
      return b.id + " " + b.direction + " " + b.channels + "ch" + (b.active ? "" : " (off)");
    }).join(", ") || "none"]);
    if (pairs.length) fillList(document.getElementById("diag-host"), pairs);
  }

  function mergeHost(delta) {
    if (!delta || typeof delta !== "object") return;
    hostBlock = Object.assign({}, hostBlock, delta);
    showHost(hostBlock);
  }
  var hostBlock = {};

  function addLifecycle(events, replay) {
    if (!Array.isArray(events)) return;
    if (replay) lifecycle = [];
    events.forEach(function (e) {
      if (!lifecycle.some(function (x) { return x.seq === e.seq; })) lifecycle.push(e);
    });
    lifecycle = lifecycle.slice(-100);
    var list = document.getElementById("diag-lifecycle");
    list.textContent = "";
    lifecycle.slice().reverse().forEach(function (e) {
      var li = document.createElement("li");
      var detail = e.detail ? " " + Object.keys(e.detail).map(function (k) { return k + "=" + e.detail[k]; }).join(" ") : "";
      var t = typeof e.timeMs === "number" ? (e.timeMs / 1000).toFixed(2) + "s " : "";
      li.textContent = t + e.kind + detail;
      list.appendChild(li);
    });
  }

  // ---- messages from the plug-in -----------------------------------------

  function adoptHello(m) {
    if (m.plugin) {
      document.getElementById("identity").textContent =
        (m.plugin.vendor || "") + (m.plugin.version ? " \u00b7 " + m.plugin.version : "");
    }
    if (Array.isArray(m.params)) {
      m.params.forEach(function (p) {
        if (controls[p.path]) {
          values[p.path] = clamp01(p.value);
          showValue(p.path);
        }
      });
    }
    if (Array.isArray(m.factoryPresets) && m.factoryPresets.length) {
      presets = m.factoryPresets.map(function (p) { return { id: p.id, name: p.name, values: p.values || null }; });
      buildPresetMenu();
    }
    if (m.ccMap !== undefined) adoptCcMap(m.ccMap);
    if (m.runtimeHealth !== undefined) showHealth(m.runtimeHealth);
    if (m.host) {
      hostBlock = m.host;
      showHost(hostBlock);
    }
    if (m.presetState) {
      currentPresetId = m.presetState.currentId || "";
      hostDirty = !!m.presetState.dirty;
    }
    updateModified(true);
    document.body.dataset.hello = "received";
  }

  function receive(m) {
    if (!m || typeof m !== "object") return;
    switch (m.type) {
      case "tarvo.hello": adoptHello(m); break;
      case "tarvo.paramChanged":
        if (controls[m.path]) {
          values[m.path] = clamp01(m.normalized !== undefined ? m.normalized : m.value);
          showValue(m.path);
          updateModified(false);
        }
        break;
      case "tarvo.ccMapChanged": adoptCcMap(m.map); break;
      case "tarvo.runtimeDiagnostics": showHealth(m.report); break;
      case "tarvo.lifecycle": addLifecycle(m.events, m.events && m.events.length > 1); break;
      case "tarvo.hostChanged": mergeHost(m.current || m.host || m.changes); break;
      case "tarvo.bankState": showBankState(m); break;
      case "tarvo.folderPicked": folderPicked(m); break;
      case "tarvo.midiCc": showMidiCc(m); break;
      default: break;
    }
  }

  // ---- banks -------------------------------------------------------------

  var BANK_ERRORS = {
    "bank-missing": "The bank could not be found.",
    "bank-fetch-failed": "The hosted bank could not be downloaded, unpacked or matched to its pin.",
    "bank-hash-mismatch": "A file of the bank does not match its pin.",
    "bank-malformed": "The bank's files are malformed.",
    "bank-unsupported-codec": "The bank uses a sample format this build cannot read.",
    "bank-too-large": "The bank is too large to load.",
    "bank-instrument-unknown": "The bank has no such instrument or kit.",
    "missing": "The processor could not be reached."
  };
  var bankPresetIds = [];
  var selectedBankPreset = "";

  function el(id) { return document.getElementById(id); }

  function showBankSource() {
    var hosted = el("bank-source").value === "hosted";
    Array.prototype.forEach.call(document.querySelectorAll("#bank-form [data-for]"), function (node) {
      node.hidden = (node.dataset["for"] === "hosted") !== hosted;
    });
  }

  function bankErrorText(error) {
    var text = BANK_ERRORS[error.code] || ("The bank request failed (" + (error.code || "unknown error") + ").");
    return error.requestedId ? text + " (" + error.requestedId + ")" : text;
  }

  function showBankState(m) {
    var status = el("bank-status");
    var runtime = m.runtime;
    if (m.error && typeof m.error === "object") {
      status.textContent = bankErrorText(m.error);
      status.classList.add("error");
    } else {
      status.classList.remove("error");
      if (runtime) {
        var what = runtime.instrument ? runtime.instrument.name || runtime.instrument.id : "the bank";
        status.textContent = "Loaded " + what + " from " + runtime.locator + ".";
      } else if (m.reason !== "setPadOverrides") {
        status.textContent = "No bank loaded.";
      }
    }
    var list = el("bank-instruments");
    list.textContent = "";
    if (runtime && Array.isArray(runtime.positionings)) {
      runtime.positionings.forEach(function (p) {
        var o = document.createElement("option");
        o.value = p.id;
        o.textContent = (p.name || p.id) + (p.list === "kits" ? " (kit)" : "");
        list.appendChild(o);
      });
    }
    var presetsBlock = m.presets || {};
    var scoped = presetsBlock.bankScoped === true;
    el("bank-presets-title").textContent = scoped ? "Bank presets" : "Factory presets";
    var items = Array.isArray(presetsBlock.items) ? presetsBlock.items : [];
    bankPresetIds = items.map(function (p) { return p.id; });
    var ul = el("bank-presets");
    ul.textContent = "";
    items.forEach(function (p) {
      var li = document.createElement("li");
      var b = document.createElement("button");
      b.type = "button";
      b.dataset.preset = p.id;
      b.textContent = p.name || p.id;
      if (scoped && p.instrument) b.title = p.instrument;
      b.setAttribute("aria-pressed", (scoped ? p.id === selectedBankPreset : p.id === currentPresetId) ? "true" : "false");
      b.addEventListener("click", function () {
        if (scoped) {
          selectedBankPreset = p.id;
          send({ type: "tarvo.loadBankPreset", id: p.id });
        } else {
          send({ type: "tarvo.loadFactoryPreset", id: p.id });
        }
      });
      li.appendChild(b);
      ul.appendChild(li);
    });
    var pads = el("bank-pads");
    if (m.pads && typeof m.pads === "object" && document.activeElement !== pads) {
      pads.value = JSON.stringify(m.pads, null, 1);
    }
    document.body.dataset.bankState = m.reason || "query";
  }

  function folderPicked(m) {
    if (m.ok && typeof m.path === "string") {
      el("bank-path").value = m.path;
      return;
    }
    var status = el("bank-status");
    status.textContent = m.cancelled ? "No folder chosen." : "No folder chosen: " + (m.error || "the picker failed") + ".";
    status.classList.add("error");
  }

  el("bank-source").addEventListener("change", showBankSource);
  el("bank-pick").addEventListener("click", function () { send({ type: "tarvo.pickFolder" }); });
  el("bank-form").addEventListener("submit", function (e) {
    e.preventDefault();
    var source = el("bank-source").value;
    var message = { type: "tarvo.loadBank", source: source };
    if (source === "hosted") {
      message.url = el("bank-url").value.trim();
      message.sha256 = el("bank-pin").value.trim().toLowerCase();
    } else {
      message.bankPath = el("bank-path").value;
    }
    var instrument = el("bank-instrument").value.trim();
    if (instrument) message.instrument = instrument;
    el("bank-status").classList.remove("error");
    el("bank-status").textContent = "Loading\u2026";
    send(message);
  });
  el("bank-pads-apply").addEventListener("click", function () {
    var error = el("bank-pads-error");
    var pads;
    try {
      pads = JSON.parse(el("bank-pads").value || "{}");
    } catch (x) {
      pads = null;
    }
    if (!pads || typeof pads !== "object" || Array.isArray(pads)) {
      error.textContent = "Pad overrides must be one JSON object of pads.";
      return;
    }
    error.textContent = "";
    send({ type: "tarvo.setPadOverrides", pads: pads });
  });

  // ---- tabs --------------------------------------------------------------

  var tabs = Array.prototype.slice.call(document.querySelectorAll('[role="tab"]'));
  function selectTab(tab) {
    tabs.forEach(function (t) {
      var on = t === tab;
      t.setAttribute("aria-selected", on ? "true" : "false");
      t.tabIndex = on ? 0 : -1;
      document.getElementById(t.getAttribute("aria-controls")).hidden = !on;
    });
    tab.focus();
  }
  tabs.forEach(function (t, i) {
    t.addEventListener("click", function () { selectTab(t); });
    t.addEventListener("keydown", function (e) {
      if (e.key === "ArrowRight") selectTab(tabs[(i + 1) % tabs.length]);
      else if (e.key === "ArrowLeft") selectTab(tabs[(i + tabs.length - 1) % tabs.length]);
      else return;
      e.preventDefault();
    });
  });

  buildMacros();
  buildPresetMenu();
  renderCcMap();
  showBankSource();
  if (host) {
    host.onMessage(receive);
    send({ type: "tarvo.ready" });
    send({ type: "tarvo.diag.subscribe", feeds: ["lifecycle"], hz: 30 });
    send({ type: "tarvo.getBankState" });
  }
})();
