// A driver chosen by typing a part of a name, for a roster of any size (a team's drivers made from
// 50,000 pilots): what is typed offers the first drivers by name whose name holds it, read as it is
// typed, and a name offered is the driver chosen. The drivers offered are the roster's, asked for
// each text, unless the choice is given a source of its own.

import { get } from './api.js';
import { h } from './dom.js';

// How many drivers a choice offers at a time.
const OFFERED = 20;
let made = 0;

// The roster's first drivers whose name holds `typed`.
async function rosterDrivers(typed) {
  const query = new URLSearchParams({ limit: String(OFFERED), search: typed }).toString();
  return (await get('/drivers', query)).drivers;
}

// A source of offers among the drivers `read` answers (read once, when first wanted, and again
// only if that read failed): the first of them, in their order, whose name holds the text typed,
// whatever its case.
export function offersAmong(read) {
  let drivers = null;
  return async (typed) => {
    drivers ??= read().catch((error) => {
      drivers = null;
      throw error;
    });
    const wanted = typed.toLowerCase();
    const found = [];
    for (const driver of await drivers) {
      if (found.length === OFFERED) break;
      if (driver.name.toLowerCase().includes(wanted)) found.push(driver);
    }
    return found;
  };
}

// The field (`props` are its attributes) and its list of offers; `chosen()` is the driver whose name
// the field holds, when it is one offered, `picked()` the same once the offers are of what the field
// holds, `offers()` how many drivers are offered for what was last read, and `input` the field itself.
// `offers`, the drivers to offer for a text typed (the roster's, unless given).
export function driverChoice(props = {}, { offers = rosterDrivers } = {}) {
  made += 1;
  const list = h('datalist', { id: `driver-choice-${made}` });
  const input = h('input', { type: 'search', autocomplete: 'off', placeholder: 'Type a driver\u2019s name', ...props,
    list: list.id });
  // The drivers offered by the name shown for each: a second driver of one name is told apart by
  // its place ("Ana Ruiz (2)").
  const offered = new Map();
  let offeredFor = null;
  let asked = 0;
  const offer = async () => {
    const mine = ++asked;
    const typed = input.value.trim();
    const drivers = await offers(typed).catch(() => null);
    if (!drivers || mine !== asked) return;
    offered.clear();
    offeredFor = typed;
    const names = new Map();
    list.replaceChildren(...drivers.map((d) => {
      const place = (names.get(d.name) ?? 0) + 1;
      names.set(d.name, place);
      const shown = place > 1 ? `${d.name} (${place})` : d.name;
      offered.set(shown, d);
      return h('option', { value: shown });
    }));
  };
  const chosen = () => offered.get(input.value.trim()) ?? null;
  let typing = null;
  // A name taken from the offers keeps them: read again, "Ana Ruiz (2)" would find no driver.
  input.addEventListener('input', () => {
    clearTimeout(typing);
    if (!chosen()) typing = setTimeout(offer, 150);
  });
  // The first offers are read when the field is first used: a screen of many choices asks nothing
  // for those left alone.
  input.addEventListener('focus', () => { if (!asked) offer(); });
  // The driver of the name typed, once the offers are of what the field holds (a press can come
  // before the offers of the last keys typed).
  const picked = async () => {
    if (!chosen() && offeredFor !== input.value.trim()) await offer();
    return chosen();
  };
  return { element: h('span', { class: 'driver-choice' }, input, list), input, chosen, picked, offers: () => offered.size };
}

// The first listed driver by name, as a choice's first value; null when there is none, and an
// empty name when that cannot be read, so that the back end's own refusal says what is wrong.
export async function firstDriver() {
  const part = await get('/drivers', 'limit=1').catch(() => null);
  if (!part) return { name: '' };
  return part.drivers[0] ?? null;
}
