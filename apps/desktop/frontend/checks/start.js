// Starts the driver the query names: "?check=account" runs account-check.js, no name the pages'
// driver (app-check.js).
const name = new URLSearchParams(location.search).get('check') ?? 'app';
if (/^[a-z]+$/.test(name)) import(`./${name}-check.js`);
else throw new Error(`no driver named ${name}`);
