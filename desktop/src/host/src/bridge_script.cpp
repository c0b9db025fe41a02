/*
 * Builds the document-start script as one JavaScript text, splicing in the origin and call key as
 * JSON string literals so that a quote or backslash in either cannot end the literal early. In
 * every frame the script hides window.webkit.messageHandlers and then freezes Object.prototype.
 * Only in the top window, at the expected origin and with the handler present, does it set up
 * invoke, Channel and deliver under window.__nebbet.
 */
#include "bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace host {

// The result is one arrow function that runs at once, so its constants and class stay out of the
// global scope and only __nebbet remains.
std::string bridge_script(const std::string& origin, const std::string& call_key) {
  // The two values go in as JSON string literals, never as bare text.
  const std::string origin_literal = nlohmann::json(origin).dump();
  const std::string key_literal = nlohmann::json(call_key).dump();
  // invoke posts the key, a random per-load page id, the command as a string and the args as JSON
  // text (missing args become "{}"), then resolves or throws the envelope's value by its ok flag.
  // A Channel serialises to {__nebbetChannel: id}, with ids counted from 1 in each document. post,
  // parse and stringify are captured before any page script runs, so replacing JSON later changes
  // nothing.
  return R"JS((() => {
  'use strict';
  const origin = )JS" +
         origin_literal + R"JS(;
  const key = )JS" +
         key_literal + R"JS(;
  const webkit = window.webkit;
  const handler = webkit && webkit.messageHandlers && webkit.messageHandlers.nebbet;
  // Page scripts reach the commands only through __nebbet: window.webkit itself cannot be removed,
  // so its message handlers are hidden. Were that to fail, the handler is of no use without the key.
  if (webkit) {
    try {
      Object.defineProperty(webkit, 'messageHandlers', { value: undefined, writable: false, configurable: false });
    } catch (e) { /* see above */ }
  }
  const own = window === window.top && self.origin === origin && handler;
  if (own) {
    const post = handler.postMessage.bind(handler);
    const parse = JSON.parse;
    const stringify = JSON.stringify;
    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    const page = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
    const listeners = new Map();
    let nextChannel = 1;

    class Channel {
      #id;
      constructor(onmessage) {
        if (typeof onmessage !== 'function') throw new TypeError('Channel needs a function');
        this.#id = nextChannel++;
        listeners.set(this.#id, onmessage);
      }
      toJSON() { return { __nebbetChannel: this.#id }; }
    }
    Object.freeze(Channel.prototype);
    Object.freeze(Channel);

    const invoke = async (command, args) => {
      const text = await post({ key, page, command: String(command), args: stringify(args ?? {}) });
      const envelope = parse(text);
      if (envelope.ok) return envelope.value;
      throw envelope.value;
    };

    // Called by the host with the message as data; messages for an earlier page are dropped.
    const deliver = (forPage, id, text) => {
      if (forPage !== page) return false;
      const listener = listeners.get(id);
      if (!listener) return false;
      let message;
      try { message = parse(text); } catch (e) { return false; }
      try { listener(message); } catch (e) { setTimeout(() => { throw e; }); }
      return true;
    };

    Object.defineProperty(window, '__nebbet', {
      value: Object.freeze({ invoke, Channel, deliver }),
      writable: false, enumerable: false, configurable: false,
    });
  }
  Object.freeze(Object.prototype);
})();
)JS";
}

}  // namespace host
