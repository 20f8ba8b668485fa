// The worker that takes in large answers of the local API away from the page's thread (see
// readInWorker in api.js): an answer's bytes come in with what to make of them (`kind`), and that
// goes back, its columns handed over rather than copied.

import { columnBuffers, telemetryColumns } from './telemetry.js';

const KINDS = {
  // The session telemetry as columns.
  telemetry: (answer) => {
    const columns = telemetryColumns(answer);
    return [columns, columnBuffers(columns)];
  },
};

self.onmessage = ({ data: { id, kind, bytes } }) => {
  try {
    const [value, buffers] = KINDS[kind](JSON.parse(new TextDecoder().decode(bytes)));
    self.postMessage({ id, value }, buffers);
  } catch (error) {
    self.postMessage({ id, error: String(error) });
  }
};
