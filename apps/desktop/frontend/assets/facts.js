// A definition list of a part's facts: [label, value, key] rows, where the key (when given) names
// the value's element for the pages' drivers; a row without a value is left out.

import { h } from './dom.js';

export function facts(rows) {
  return h('dl', { class: 'facts' }, rows.filter(([, value]) => value !== null && value !== undefined && value !== '')
    .map(([label, value, key]) => [h('dt', {}, label), h('dd', { dataset: key ? { fact: key } : undefined }, value)]));
}
