// Runs in a sandboxed frame, whose origin is not the program's: it must not reach the commands.
(async () => {
  let outcome;
  try {
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.nebbet;
    if (!handler) {
      outcome = 'no handler';
    } else {
      outcome = await handler
        .postMessage({ key: 'guess', page: 'guess', command: 'echo', args: '{}' })
        .then((text) => 'answered ' + text, (error) => 'refused ' + String(error));
    }
  } catch (error) {
    outcome = 'threw ' + String(error);
  }
  parent.postMessage({ outcome, bridge: typeof window.__nebbet }, '*');
})();
