// The assistant page.

import { h } from '../dom.js';

export async function render(root) {
  root.append(h('header', { class: 'page-head' }, h('h1', {}, 'Assistant')));
}
