// Starts the driver the query names: "?check=account" runs account-check.js, no name the pages'
// driver (app-check.js). The shared module loads with this page, so that it hears the shell's probe
// event, sent once the page has loaded (before a driver loaded later would listen).
import './driver.js';

const name = new URLSearchParams(location.search).get('check') ?? 'app';
if (/^[a-z]+$/.test(name)) import(`./${name}-check.js`);
else throw new Error(`no driver named ${name}`);
