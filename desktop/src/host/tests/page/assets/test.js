// Drives the host through its bridge and reports what it saw with the "report" command.
const bridge = window.__nebbet;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const settle = (promise) =>
  promise.then((value) => ({ resolved: true, value }), (value) => ({ resolved: false, value }));
const report = (results) => bridge.invoke('report', { results });

async function bridgeScenario() {
  const r = {};
  r.bridgeFrozen = Object.isFrozen(bridge);
  r.prototypeFrozen = Object.isFrozen(Object.prototype);
  r.rawHandlerHidden = window.webkit === undefined || window.webkit.messageHandlers === undefined;
  r.inlineScriptRan = window.inlineRan === true;
  r.echo = await settle(bridge.invoke('echo', { text: 'héllo', n: 7 }));
  r.orderedKeys = Object.keys(await bridge.invoke('ordered'));
  r.slow = await settle(bridge.invoke('slow_echo', { text: 'later' }));
  r.failure = await settle(bridge.invoke('fail'));
  r.unknown = await settle(bridge.invoke('nope'));
  r.notAllowed = await settle(bridge.invoke('secret'));
  r.dropped = await settle(bridge.invoke('drop'));
  r.badArgs = await settle(bridge.invoke('echo', 5));

  const received = [];
  const channel = new bridge.Channel((message) => received.push(message));
  r.stream = await settle(bridge.invoke('stream', { channel, count: 1000 }));
  for (let i = 0; i < 100 && received.length < 1000; ++i) await sleep(50);
  r.streamCount = received.length;
  r.streamInOrder = received.every((m, i) => m.n === i);

  r.openedWindow = window.open('https://example.org/') !== null;
  r.originBefore = location.href;
  location.href = 'https://example.org/';
  await sleep(1500);
  r.originAfter = location.href;
  await report(r);
}

// Opens a sandboxed frame (an opaque origin) and reports what it could do.
async function frameScenario() {
  const r = {};
  const frame = new Promise((resolve) => {
    window.addEventListener('message', (event) => resolve(event.data), { once: true });
  });
  const iframe = document.createElement('iframe');
  iframe.setAttribute('sandbox', 'allow-scripts');
  iframe.src = '/other.html';
  document.body.append(iframe);
  r.otherOrigin = await Promise.race([frame, sleep(10000).then(() => 'no word from the frame')]);

  await report(r);
}

async function reloadScenario() {
  if (location.search !== '?again') {
    const channel = new bridge.Channel(() => {});
    await bridge.invoke('hold', { channel });
    location.replace('/index.html?again');
    return;
  }
  const received = [];
  // The new page's first channel has the same number as the old page's.
  const channel = new bridge.Channel((message) => received.push(message));
  const sent = await bridge.invoke('send_to_held', { unused: channel });
  await sleep(1000);
  await report({ sent, received });
}

// With the host told to keep the page: a move within the document goes, a reload or another document of
// ours (with or without a fragment) does not; once allowed, the reload goes.
async function stayScenario() {
  const loads = await bridge.invoke('loaded');
  if (loads > 1) {
    await report({ loads });
    return;
  }
  const r = { loads };
  location.hash = '#/moved';
  await sleep(300);
  r.hashMoved = location.hash === '#/moved';
  location.reload();
  await sleep(1500);
  location.href = '/index.html?other';
  await sleep(1500);
  // A fragment makes no other document the same one.
  location.href = '/other.html#elsewhere';
  await sleep(1500);
  r.stayed = location.href === 'app://localhost/index.html#/moved';
  await bridge.invoke('allow', { results: r });
  location.reload();
}

// A passphrase shown once, copied and left selected, as the program's page lets the user do.
async function secretScenario() {
  const box = document.createElement('textarea');
  box.value = 'tundra velvet oxygen pumice';
  document.body.append(box);
  box.focus();
  box.select();
  const copied = document.execCommand('copy');
  await sleep(300);
  await report({ copied });
}

// The host ends this page's process (twice); each load says so.
async function crashScenario() {
  await bridge.invoke('loaded');
}

const mode = await bridge.invoke('mode');
if (mode === 'bridge') await bridgeScenario();
else if (mode === 'frame') await frameScenario();
else if (mode === 'stay') await stayScenario();
else if (mode === 'crash') await crashScenario();
else if (mode === 'secret') await secretScenario();
else await reloadScenario();
