// Runs in a sandboxed frame, whose origin is not the program's: it must not reach the commands, neither
// through the handler as the page sees it nor through the getter behind it.
(async () => {
  const attempt = async (find) => {
    try {
      const handler = find();
      if (!handler) return 'no handler';
      return await handler
        .postMessage({ key: 'guess', page: 'guess', command: 'echo', args: '{}' })
        .then((text) => 'answered ' + text, (error) => 'refused ' + String(error));
    } catch (error) {
      return 'threw ' + String(error);
    }
  };
  const outcome = await attempt(
    () => window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.nebbet);
  const throughGetter = await attempt(() => {
    const getter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(window.webkit), 'messageHandlers').get;
    return getter.call(window.webkit).nebbet;
  });
  parent.postMessage({ outcome, throughGetter, bridge: typeof window.__nebbet }, '*');
})();
