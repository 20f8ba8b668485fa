// The assistant's answer as it streams in: pieces of server-sent-event text cut anywhere (even
// inside a character or a line end), read into the data of each event as soon as the event is
// whole, and the sentence a failed chat shows for the back end's code.

// Reads the pieces of one answer; every push gives the data texts of the events it completed. An
// event still without its blank line when the stream stops (a stopped chat) is never given.
export class EventStreamReader {
  #decoder = new TextDecoder();
  #buffer = '';
  #data = null;

  push(bytes) {
    this.#buffer += this.#decoder.decode(Uint8Array.from(bytes), { stream: true });
    return this.#takeLines();
  }

  #takeLines() {
    const events = [];
    for (;;) {
      const ending = /\r\n|\r|\n/.exec(this.#buffer);
      if (!ending) break;
      // A carriage return at the very end may be the first half of a CR LF still on its way.
      if (ending[0] === '\r' && ending.index === this.#buffer.length - 1) break;
      const line = this.#buffer.slice(0, ending.index);
      this.#buffer = this.#buffer.slice(ending.index + ending[0].length);
      this.#readLine(line, events);
    }
    return events;
  }

  #readLine(line, events) {
    if (line === '') {
      if (this.#data !== null) events.push(this.#data);
      this.#data = null;
      return;
    }
    if (line.startsWith(':')) return;
    const colon = line.indexOf(':');
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? '' : line.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    if (field === 'data') this.#data = this.#data === null ? value : `${this.#data}\n${value}`;
  }
}

// The text an event adds to the answer: a JSON event's text member (content, text or delta), the
// end mark "[DONE]" nothing, any other data as it came.
export function answerPiece(data) {
  if (data === '[DONE]') return '';
  let value;
  try {
    value = JSON.parse(data);
  } catch {
    return data;
  }
  if (typeof value === 'string') return value;
  for (const key of ['content', 'text', 'delta']) {
    if (typeof value?.[key] === 'string') return value[key];
  }
  return data;
}

const CHAT_FAILURES = {
  not_signed_in: 'Sign in to a Corvale account to ask the assistant.',
  sign_in_expired: 'Your sign-in expired. Sign in again to ask the assistant.',
  not_synced: 'The session of this page is not in the cloud yet. Sync it, then ask again.',
  no_connection: 'The assistant could not be reached. Check the connection and ask again.',
  unavailable: 'The assistant is not available just now. Try again later.',
};

// The sentence of a chat's failure: the cloud's own message when it gave one.
export function chatFailureText(code, message) {
  if (code === 'cloud' && typeof message === 'string' && message.trim() !== '') return message;
  return CHAT_FAILURES[code] ?? CHAT_FAILURES.unavailable;
}
