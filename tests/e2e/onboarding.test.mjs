// The onboarding wizard of a first start, in Chromium through the test host.
import assert from 'node:assert/strict';
import { chmod, mkdir, stat, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openPage, openSettingsFromMenu, startHost, startedUp, until } from './helpers.mjs';

// Downloads go to a closed loopback port, so they fail at once and nothing leaves the machine.
const OFFLINE = { QUILLERY_MAKER_DOWNLOAD_HOST: '127.0.0.1:9', QUILLERY_COMPANION_HOST: '127.0.0.1:9' };

async function firstStart({ prepare } = {}) {
  const host = await startHost({ env: OFFLINE });
  if (prepare) await prepare(host);
  const { browser, page, listens } = await openPage(host);
  return {
    host,
    page,
    listens,
    async close() {
      await browser.close().catch(() => {});
      await host.stop();
    },
  };
}

const isHidden = (page, sel) => page.$eval(sel, (el) => el.classList.contains('hidden'));
const shownStep = (page) =>
  page.$$eval('.onboarding-step', (els) => els.filter((e) => !e.classList.contains('hidden')).map((e) => e.dataset.step));
const summary = (page) =>
  page.$$eval('#done-summary > *', (rows) => rows.map((r) => [...r.children].map((c) => c.textContent)));

describe('first start without the engine', () => {
  let app;
  before(async () => {
    app = await firstStart();
  });
  after(() => app?.close());

  it('shows the wizard at welcome with the first dot active', async () => {
    const { page } = app;
    await page.waitForSelector('#onboarding-overlay:not(.hidden)');
    assert.deepEqual(await shownStep(page), ['welcome']);
    const dots = await page.$$eval('.wizard-dot', (els) => els.map((e) => e.className));
    assert.deepEqual(dots, ['wizard-dot active', ...Array(5).fill('wizard-dot')]);
    assert.equal(await page.$eval('#sections-list', (e) => e.childElementCount), 0);
    // The default notes folder does not exist yet; that is no fault worth a line.
    assert.doesNotMatch(app.host.stderr(), /Failed to watch/);
  });

  it('proposes a location from the name, and creates the brain there', async () => {
    const { page, host } = app;
    await page.click('.onboarding-step[data-step="welcome"] [data-action="next"]');
    assert.deepEqual(await shownStep(page), ['create-brain']);
    assert.equal(await page.$eval('#wizard-brain-name', (i) => i.value), 'My Brain');
    const brains = path.join(host.dirs.home, 'Documents/brains');
    // The location is shown from "~"; the command still gets the full path.
    await page.waitForFunction((p) => document.getElementById('wizard-brain-path').value === p, '~/Documents/brains/my-brain');

    await page.fill('#wizard-brain-name', '');
    assert.equal(await page.$eval('#wizard-create-btn', (b) => b.disabled), true);
    await page.type('#wizard-brain-name', 'Work Notes');
    assert.equal(await page.$eval('#wizard-create-btn', (b) => b.disabled), false);
    await page.waitForFunction((p) => document.getElementById('wizard-brain-path').value === p, '~/Documents/brains/work-notes');

    // Back and forth runs the step's entry again.
    await page.click('.onboarding-step[data-step="create-brain"] [data-action="back"]');
    assert.deepEqual(await shownStep(page), ['welcome']);
    await page.click('.onboarding-step[data-step="welcome"] [data-action="next"]');
    assert.equal(await page.$eval('#wizard-brain-name', (i) => i.value), 'My Brain');
    await page.fill('#wizard-brain-name', 'Work Notes');
    await page.waitForFunction((p) => document.getElementById('wizard-brain-path').value === p, '~/Documents/brains/work-notes');

    await page.click('#wizard-create-btn');
    await page.waitForFunction(() => !document.querySelector('[data-step="engine-install"]').classList.contains('hidden'));
    assert.ok((await stat(path.join(brains, 'work-notes'))).isDirectory());
    const settings = await host.call('get_settings');
    assert.deepEqual(settings.vaults.map((v) => [v.name, v.path]), [['Work Notes', path.join(brains, 'work-notes')]]);
  });

  it('reports the failed download, marks it pending, and offers no sections', async () => {
    const { page, host } = app;
    await page.waitForSelector('#engine-install-error:not(.hidden)');
    assert.equal(await isHidden(page, '#engine-install-progress'), true);
    assert.equal(await isHidden(page, '#engine-continue-btn'), false);
    await until(async () => (await host.call('get_settings')).engine_install_pending, 'the install marked pending');

    await page.click('#engine-continue-btn');
    assert.deepEqual(await shownStep(page), ['sections']);
    assert.equal(await page.$eval('#toggle-journal', (i) => i.disabled), true);
    assert.equal(await page.$eval('#toggle-contacts', (i) => i.disabled), true);
    assert.equal(await page.$eval('#sections-engine-hint', (p) => p.textContent), 'Available after engine is installed.');
    assert.equal(await isHidden(page, '#sections-engine-hint'), false);
    await page.click('#sections-continue-btn');
    assert.deepEqual(await shownStep(page), ['whats-next']);
    await page.click('.onboarding-step[data-step="whats-next"] [data-action="next"]');
    assert.deepEqual(await shownStep(page), ['done']);
    const dots = await page.$$eval('.wizard-dot', (els) => els.map((e) => e.className));
    assert.deepEqual(dots, [...Array(5).fill('wizard-dot completed'), 'wizard-dot active']);
    assert.deepEqual(await summary(page), [
      ['Brain', 'Work Notes'],
      ['Location', '~/Documents/brains/work-notes'],
      ['Sections', 'No sections yet'],
      ['Engine', 'Pending'],
    ]);
  });

  it('ends by recording onboarding and reloading into the notes mode', async () => {
    const { page, host } = app;
    await Promise.all([page.waitForEvent('load'), page.click('#wizard-open-btn')]);
    await startedUp(page);
    const settings = await host.call('get_settings');
    assert.equal(settings.onboarding_completed, true);
    assert.equal(settings.engine_install_pending, true);
    // The settings view is set up only outside the wizard: the menu opens it now.
    await openSettingsFromMenu(app);
    assert.equal(await isHidden(page, '#onboarding-overlay'), true);
    assert.equal(await isHidden(page, '#settings-view'), false);
  });
});

// An engine that configures brains and the journal, but fails on contacts.
const FAKE_ENGINE = `#!/bin/sh
case "$1" in
  --version) echo "mnemora 1.4.2" ;;
  doctor) echo '{"checks":[]}' ;;
  init)
    mkdir -p "$MNEMORA_HOME"
    printf 'brains:\\n  work:\\n    path: "%s"\\n' "$2" > "$MNEMORA_HOME/config.yml" ;;
  journal) mkdir -p "$4/journal" ;;
  rolodex) echo "contacts <template> & missing" >&2; exit 3 ;;
  *) exit 1 ;;
esac
`;

describe('first start with the engine installed', () => {
  let app;
  before(async () => {
    app = await firstStart({
      prepare: async (host) => {
        const bin = path.join(host.dirs.home, '.local/bin');
        await mkdir(bin, { recursive: true });
        await writeFile(path.join(bin, 'mnemora'), FAKE_ENGINE);
        await chmod(path.join(bin, 'mnemora'), 0o755);
      },
    });
  });
  after(() => app?.close());

  it('configures the brain without a download, then sets up the chosen sections in order', async () => {
    const { page, host } = app;
    await page.click('.onboarding-step[data-step="welcome"] [data-action="next"]');
    const brain = path.join(host.dirs.home, 'Documents/brains/my-brain');
    await page.waitForFunction((p) => document.getElementById('wizard-brain-path').value === p, '~/Documents/brains/my-brain');
    await page.click('#wizard-create-btn');
    await page.waitForSelector('#engine-install-done:not(.hidden)');
    assert.equal(await page.$eval('#engine-status-text', (p) => p.textContent), 'Configuring your brain...');
    await page.click('#engine-continue-btn');

    assert.equal(await page.$eval('#toggle-journal', (i) => i.disabled), false);
    assert.equal(await isHidden(page, '#sections-engine-hint'), true);
    await page.click('label.wizard-toggle:has(#toggle-journal) .toggle-text');
    await page.click('label.wizard-toggle:has(#toggle-contacts) .toggle-text');
    await page.click('#sections-continue-btn');
    await page.waitForFunction(() => !document.querySelector('[data-step="whats-next"]').classList.contains('hidden'));
    assert.equal(
      await page.$eval('#sections-engine-hint', (p) => p.textContent),
      "Couldn't set up Contacts — you can create them later in Settings.",
    );
    assert.ok((await stat(path.join(brain, 'journal'))).isDirectory());
    assert.equal(await page.$eval('#sections-continue-btn', (b) => [b.disabled, b.textContent].join()), 'false,Continue');

    await page.click('.onboarding-step[data-step="whats-next"] [data-action="next"]');
    assert.deepEqual((await summary(page)).slice(2), [
      ['Sections', 'Journal'],
      ['Engine', 'Installed'],
    ]);
    await Promise.all([page.waitForEvent('load'), page.click('#wizard-open-btn')]);
    await startedUp(page);
    const settings = await host.call('get_settings');
    assert.equal(settings.onboarding_completed, true);
    assert.equal(settings.engine_install_pending, false);
    assert.equal(await isHidden(page, '#onboarding-overlay'), true);
  });
});
