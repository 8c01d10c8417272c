/* global Velmora, VelmoraNative, VelmoraLife */
// The page's side of the desktop host: what leaves the app and how, full-screen reading, and the
// update check against a local update file.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT, startPage, stubHost } from './harness.mjs';

// The same table the host's address rule is tested with.
const LINK_TABLE = JSON.parse(readFileSync(join(ROOT, 'tests', 'shared', 'outside-addresses.json'), 'utf8')).cases;
const padded = ({ address, pad }) => {
  if (!pad) return address;
  let out = address;
  const size = (t) => Buffer.byteLength(t, 'utf8');
  while (size(out) + size(pad.with) <= pad.bytes) out += pad.with;
  while (size(out) < pad.bytes) out += 'a';
  return out;
};
// The full-screen watch waits this long after the last change before it tells the host.
const SYNC_DEBOUNCE_MS = 60;

const release = { code: 129, version: '0.22.0-beta', notes: 'أسرع', url: '/download/velmora-0.22.0.deb' };
let updateRequests = 0;

let h;
let page;
before(async () => {
  h = await startPage({
    config: (base) => ({ site: base }),
    routes: {
      '/download/latest.json': (req, res) => {
        updateRequests++;
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ windows: { ...release, code: 1 }, linux: release }));
      },
    },
  });
  page = await h.open('/index.html', { host: stubHost() });
  // Keep the automatic check (4 s after load) out of the way of the counted ones.
  await page.evaluate(() => Velmora.KV.set('update:checked', Date.now()));
});
after(async () => { await h?.close(); });

// Runs `act` in the page and answers the host calls it made. The bridge asks the host within the
// click or call itself, so its calls are all recorded once `act` has run.
// With `watched`, the change goes through the full-screen watch first: its timer was set during
// `act`, so a timer of the same length set afterwards fires after it, whatever the machine's load.
async function hostCallsOf(act, arg, watched = false) {
  await page.evaluate(() => { window.__hostCalls.length = 0; });
  await page.evaluate(act, arg);
  if (watched) await page.evaluate((ms) => new Promise((ok) => setTimeout(ok, ms)), SYNC_DEBOUNCE_MS);
  return page.evaluate(() => window.__hostCalls.map((c) => [c.cmd, c.args]));
}

describe('links and addresses', () => {
  const LINKS = [
    // what is clicked, how, what the host is asked, why
    { href: '#inside', how: 'click', want: [], why: 'a link inside the page navigates in the page' },
    { href: 'https://example.org/a', how: 'click', want: [['open_external', { url: 'https://example.org/a' }]], why: 'another site opens in the browser' },
    { href: 'mailto:help@example.org', how: 'click', want: [['open_external', { url: 'mailto:help@example.org' }]], why: 'mail goes to the mail program' },
    { href: 'https://example.org/m', how: 'middle', want: [['open_external', { url: 'https://example.org/m' }]], why: 'a middle click opens outside' },
    { href: 'https://example.org/r', how: 'right', want: [], why: 'a right-button auxclick does nothing' },
  ];
  for (const c of LINKS) {
    test(c.why, async () => {
      const before = page.url();
      const calls = await hostCallsOf(({ href, how }) => {
        const a = document.createElement('a');
        a.href = href;
        a.textContent = 'x';
        document.body.appendChild(a);
        const init = { bubbles: true, cancelable: true };
        if (how === 'click') a.click();
        else a.dispatchEvent(new MouseEvent('auxclick', { ...init, button: how === 'middle' ? 1 : 2 }));
        a.remove();
      }, c);
      assert.deepEqual(calls, c.want);
      const now = page.url();
      assert.equal(now.split('#')[0], before.split('#')[0], 'the page stays');
    });
  }

  test('window.open never opens a window in the app', async () => {
    const calls = await hostCallsOf(() => {
      window.__opened = [window.open('/index.html'), window.open('https://example.org/w', '_blank')];
    });
    assert.deepEqual(await page.evaluate(() => window.__opened), [null, null]);
    assert.deepEqual(calls, [['open_external', { url: 'https://example.org/w' }]]);
  });

  test('the bridge sends the host exactly the addresses the host accepts (the shared table)', async () => {
    for (const c of LINK_TABLE) {
      const address = padded(c);
      const calls = await hostCallsOf((u) => VelmoraNative.openExternal(u), address);
      assert.deepEqual(calls, c.sends ? [['open_external', { url: c.as ?? address }]] : [], c.why);
    }
  });

  test('openAuth opens only the identity provider over https', async () => {
    const cases = [
      ['https://accounts.google.com/o/oauth2/auth?x=1', true],
      ['http://accounts.google.com/o/oauth2/auth', false],
      ['https://accounts.google.com.evil.example/', false],
      ['https://example.org/', false],
      ['not an address', false],
    ];
    for (const [u, ok] of cases) {
      const r = await page.evaluate((x) => [VelmoraNative.openAuth(x), Velmora.Native.openAuth(x)], u);
      assert.deepEqual(r, [ok, ok], u);
    }
  });
});

describe('full-screen reading', () => {
  test('one setFullscreen per change, and the state again after resume', async () => {
    const fs = (calls) => calls.filter(([c]) => c === 'set_fullscreen').map(([, a]) => a.on);
    const enter = await hostCallsOf(() => {
      const r = document.createElement('div');
      r.id = 'reader';
      r.className = 'reader';
      document.body.appendChild(r);
      document.body.classList.add('reading');
      r.classList.add('immersive');
      document.documentElement.dataset.accent = 'violet'; // another watched change in the same burst
    }, null, true);
    assert.deepEqual(fs(enter), [true]);
    const again = await hostCallsOf(() => { document.documentElement.dataset.theme = 'dark'; }, null, true);
    assert.deepEqual(fs(again), [], 'no change, nothing sent');
    const resumed = await hostCallsOf(() => VelmoraLife('resume'));
    assert.deepEqual(fs(resumed), [true]);
    const leave = await hostCallsOf(() => document.getElementById('reader').classList.remove('immersive'), null, true);
    assert.deepEqual(fs(leave), [false]);
  });

  test('pause raises vl-pause and resume raises vl-resume', async () => {
    const r = await page.evaluate(async () => {
      const seen = [];
      addEventListener('vl-pause', () => seen.push('pause'));
      addEventListener('vl-resume', () => seen.push('resume'));
      VelmoraLife('pause');
      VelmoraLife('resume');
      return seen; // both are raised within the call

    });
    assert.deepEqual(r, ['pause', 'resume']);
  });
});

describe('update check', () => {
  const HOUR = 3600 * 1000;
  const CASES = [
    // stored check time (hours ago, null = never), offered mark, forced, request made, offered
    { ago: 19, offered: null, force: false, requests: 0, offer: false, why: 'checked 19 hours ago: no request' },
    { ago: 21, offered: null, force: false, requests: 1, offer: true, why: 'checked 21 hours ago: asks and offers' },
    { ago: null, offered: 129, force: false, requests: 1, offer: false, why: 'a version already offered is not offered again' },
    { ago: 1, offered: 129, force: true, requests: 1, offer: true, why: 'a forced check ignores both marks' },
  ];
  for (const c of CASES) {
    test(c.why, async () => {
      updateRequests = 0;
      const r = await page.evaluate(async ({ ago, offered, force, HOUR }) => {
        const KV = Velmora.KV;
        document.querySelectorAll('#updateDialog').forEach((d) => d.remove());
        if (ago === null) await KV.del('update:checked'); else await KV.set('update:checked', Date.now() - ago * HOUR);
        if (offered === null) await KV.del('update:offered'); else await KV.set('update:offered', offered);
        const rel = await Velmora.Native.checkUpdate(force);
        const dlg = document.querySelector('#updateDialog, .nz-dlg');
        return { rel, text: dlg?.textContent || '', offered: await KV.get('update:offered'), checked: await KV.get('update:checked') };
      }, { ...c, HOUR });
      assert.equal(updateRequests, c.requests);
      assert.equal(!!r.rel, c.offer);
      if (c.offer) {
        assert.equal(r.rel.code, 129);
        assert.match(r.text, /نسخة جديدة من فلمورا/);
        assert.match(r.text, /نسخة 0\.22\.0-beta من فلمورا جاهزة: أسرع تنزل من موقعنا/);
        assert.equal(r.offered, 129);
      }
    });
  }

  test('"Update now" opens the release address outside the app', async () => {
    await page.evaluate(async () => {
      await Velmora.KV.set('update:checked', Date.now());
      await Velmora.Native.checkUpdate(true);
    });
    const calls = await hostCallsOf(() => document.querySelector('#updNow').click());
    assert.deepEqual(calls, [['open_external', { url: h.url + release.url }]]);
    assert.deepEqual(page.errors, []);
  });
});
