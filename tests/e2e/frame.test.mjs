// The page frame in Chromium: its elements as loaded, the start of its script, the tabs, and the
// fixed layout at the smallest window and a larger one, in its loaded and its busiest state.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { ELEMENT_IDS, OUTSIDE_SHELL_NOTICE, SCREENS } from '../../ui/uploader.mjs';
import { BUSIEST, SHORT, fillPage, measureFrame, measureSlots } from './lib/busiest.mjs';
import { SIZES, pageTests, screenshot } from './lib/harness.mjs';
import { ELEMENTS, FIXED_TEXTS, SHARE_LOGS_TITLE, STRUCTURE, UNUSED_BY_SCRIPT } from './lib/page-facts.mjs';

const withPage = pageTests();

const selectedTabs = (page) =>
  page.evaluate((screens) => screens.map((s) => document.getElementById('tab-' + s).getAttribute('aria-selected')), SCREENS);
const shownScreens = (page) =>
  page.evaluate((screens) => screens.filter((s) => !document.getElementById('screen-' + s).hidden), SCREENS);

describe('document', () => {
  test('every element of the frame is there as loaded, in order, with its role, text, slot and visibility', async () => {
    await withPage({ shell: false }, async ({ page }) => {
      const actual = await page.evaluate(() =>
        [...document.querySelectorAll('[id]')].map((node) => {
          const attrs = {};
          for (const { name, value } of node.attributes) attrs[name] = value;
          const label = node.closest('label.toggle');
          return {
            id: node.id,
            tag: node.tagName.toLowerCase(),
            cls: node.getAttribute('class'),
            slot: node.getAttribute('data-slot'),
            hidden: node.hasAttribute('hidden'),
            text: node.textContent.trim(),
            attrs,
            label: label ? label.textContent.trim() : null,
            options: node.tagName === 'SELECT' ? node.options.length : null,
          };
        }),
      );
      // The outside-shell notice replaced the summary's first text; check the rest as loaded.
      assert.deepEqual(actual.map((a) => a.id), ELEMENTS.map((e) => e.id), 'ids and their order');
      // An id given twice would leave the script holding only the first of the two elements.
      const seen = new Set();
      const twice = actual.map((a) => a.id).filter((id) => seen.has(id) || !seen.add(id));
      assert.deepEqual(twice, [], 'ids given to more than one element');
      for (const [i, want] of ELEMENTS.entries()) {
        const got = actual[i];
        const where = `#${want.id}`;
        assert.equal(got.tag, want.tag, `${where} element`);
        assert.equal(got.cls, want.cls ?? null, `${where} class`);
        assert.equal(got.slot, want.slot ?? null, `${where} slot`);
        assert.equal(got.hidden, want.hidden ?? false, `${where} hidden as loaded`);
        if (want.text !== null && want.id !== 'summary') assert.equal(got.text, want.text, `${where} text`);
        if (want.label) assert.equal(got.label, want.label, `${where} toggle text`);
        for (const [name, value] of Object.entries(want.attrs ?? {})) {
          assert.equal(got.attrs[name] ?? null, value, `${where} attribute ${name}`);
        }
        if (got.options !== null) assert.equal(got.options, 0, `${where} has no options as loaded`);
      }
    });
  });

  test('the script looks up every id but the unused nine, and all of them exist', async () => {
    const expected = ELEMENTS.map((e) => e.id).filter((id) => !UNUSED_BY_SCRIPT.includes(id));
    assert.deepEqual([...ELEMENT_IDS], expected);
    // What the page's script really asks the document for as it starts, flows included.
    const setup = () => {
      window.__lookedUp = [];
      const byId = Document.prototype.getElementById;
      Document.prototype.getElementById = function (id) {
        window.__lookedUp.push(id);
        return byId.call(this, id);
      };
    };
    await withPage({ setup }, async ({ page }) => {
      // The page has loaded, so its module has run up to its first wait.
      const looked = await page.evaluate(() => window.__lookedUp.slice());
      assert.equal(await page.isChecked('#share-cache'), true, 'the script started');
      assert.deepEqual([...new Set(looked)], expected, 'the ids the script looks up, in order');
      for (const id of UNUSED_BY_SCRIPT) assert.equal(looked.includes(id), false, id);
    });
  });

  test('fixed texts and the make-up of every region', async () => {
    await withPage({ shell: false }, async ({ page }) => {
      for (const [selector, texts] of FIXED_TEXTS) {
        const got = await page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent.trim()));
        assert.deepEqual(got, texts, selector);
      }
      assert.equal(await page.getAttribute('label.toggle:has(#share-logs)', 'title'), SHARE_LOGS_TITLE);
      for (const [selector, children] of STRUCTURE) {
        const got = await page.$eval(selector, (parent) =>
          [...parent.children].map((c) => {
            const cls = c.getAttribute('class');
            return c.tagName.toLowerCase() + (c.id ? '#' + c.id : '') + (cls ? '.' + cls.split(/\s+/).join('.') : '');
          }),
        );
        assert.deepEqual(got, children, selector);
      }
      const meter = await page.$eval('svg.rank-meter', (svg) => ({
        viewBox: svg.getAttribute('viewBox'),
        ratio: svg.getAttribute('preserveAspectRatio'),
        hiddenFromAt: svg.getAttribute('aria-hidden'),
        back: [svg.children[0].getAttribute('width'), svg.children[0].getAttribute('height')],
      }));
      assert.deepEqual(meter, { viewBox: '0 0 100 4', ratio: 'none', hiddenFromAt: 'true', back: ['100', '4'] });
    });
  });

  test('head, module and policy: no inline script or style, the module last in the body', async () => {
    await withPage({}, async ({ page, errors }) => {
      const facts = await page.evaluate(() => ({
        lang: document.documentElement.lang,
        charset: document.characterSet,
        viewport: document.querySelector('meta[name="viewport"]')?.content,
        title: document.title,
        sheets: [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.getAttribute('href')),
        styleAttributes: document.querySelectorAll('[style]').length,
        styleElements: document.querySelectorAll('style').length,
        inlineScripts: [...document.scripts].filter((s) => !s.src).length,
        handlers: [...document.querySelectorAll('*')].filter((n) => [...n.attributes].some((a) => a.name.startsWith('on'))).length,
        last: (({ tagName, type }) => ({ tagName, type }))(document.body.lastElementChild),
        lastSrc: document.body.lastElementChild.getAttribute('src'),
        scripts: document.scripts.length,
      }));
      assert.deepEqual(facts, {
        lang: 'en',
        charset: 'UTF-8',
        viewport: 'width=device-width, initial-scale=1',
        title: 'Quorvel Uploader',
        sheets: ['uploader.css'],
        styleAttributes: 0,
        styleElements: 0,
        inlineScripts: 0,
        handlers: 0,
        last: { tagName: 'SCRIPT', type: 'module' },
        lastSrc: 'uploader.mjs',
        scripts: 1,
      });
      // The policy is really in force here: an inline style is refused and reported.
      const refused = await page.evaluate(async () => {
        const probe = document.createElement('div');
        probe.innerHTML = '<b style="color: red">x</b>';
        document.body.append(probe);
        await new Promise((resolve) => setTimeout(resolve, 50));
        const n = window.__cspViolations.length;
        probe.remove();
        window.__cspViolations.length = 0;
        return n;
      });
      assert.equal(refused, 1);
      const reported = errors.findIndex((e) => e.includes('Content Security Policy'));
      assert.notEqual(reported, -1);
      errors.splice(reported, 1);
    });
  });
});

describe('start of the script', () => {
  test('in the desktop shell the page is wired at once: boxes from storage, no outside notice', async () => {
    await withPage({}, async ({ page }) => {
      assert.equal(await page.textContent('#summary'), 'Looking for your save file…');
      // As loaded every box is unticked; the script ticks the share boxes from (empty) storage.
      assert.equal(await page.isChecked('#share-cache'), true);
      await page.click('#tab-settings');
      assert.deepEqual(await shownScreens(page), ['settings']);
    });
  });

  test('outside the desktop shell only the notice shows and every control stays inert', async () => {
    await withPage({ shell: false }, async ({ page, calls }) => {
      assert.equal(await page.textContent('#summary'), OUTSIDE_SHELL_NOTICE);
      await page.click('#tab-account');
      await page.click('#tab-settings', { force: true });
      assert.deepEqual(await shownScreens(page), ['upload']);
      assert.deepEqual(await selectedTabs(page), ['true', 'false', 'false']);
      assert.equal(await page.isChecked('#share-cache', { strict: true }), false);
      assert.deepEqual(calls, []);
      await screenshot(page, 'outside-shell-800x620');
    });
  });

  test('loaded by a host without a window, the module does nothing by itself', async () => {
    const module = await import(`../../ui/uploader.mjs?fresh=${Date.now()}`);
    assert.equal(typeof module.createUploader, 'function');
    assert.equal(typeof globalThis.window, 'undefined');
  });
});

describe('tabs', () => {
  test('a click shows its screen alone and moves aria-selected; the selected tab changes nothing', async () => {
    await withPage({}, async ({ page }) => {
      const steps = [
        ['account', ['account'], ['false', 'true', 'false']],
        ['account', ['account'], ['false', 'true', 'false']],
        ['settings', ['settings'], ['false', 'false', 'true']],
        ['upload', ['upload'], ['true', 'false', 'false']],
        ['upload', ['upload'], ['true', 'false', 'false']],
      ];
      for (const [tab, screens, selected] of steps) {
        await page.click('#tab-' + tab);
        assert.deepEqual(await shownScreens(page), screens, `after ${tab}`);
        assert.deepEqual(await selectedTabs(page), selected, `after ${tab}`);
        assert.equal(await page.isVisible('header.bar'), true);
        assert.equal(await page.$eval('#feedback-dialog', (d) => d.open), false);
      }
    });
  });

  test('showing a name that is no screen hides all three and selects no tab', async () => {
    await withPage({}, async ({ page }) => {
      await page.evaluate(async () => {
        const m = await import('/uploader.mjs');
        m.showScreenIn(m.elementMap(document), 'nowhere');
      });
      assert.deepEqual(await shownScreens(page), []);
      assert.deepEqual(await selectedTabs(page), ['false', 'false', 'false']);
    });
  });
});

describe('fixed frame', () => {
  for (const [sizeName, viewport] of Object.entries(SIZES)) {
    const size = `${viewport.width}x${viewport.height}`;
    test(`at ${size} (${sizeName}) nothing scrolls or overflows, loaded and in the busiest state`, async () => {
      await withPage({ viewport }, async ({ page }) => {
        for (const [state, fill] of [['loaded', null], ['busiest', BUSIEST]]) {
          if (fill) await page.evaluate(fillPage, fill);
          for (const screen of SCREENS) {
            await page.click('#tab-' + screen);
            await page.waitForFunction(() => [...document.images].every((i) => i.complete));
            const { problems } = await page.evaluate(measureFrame);
            assert.deepEqual(problems, [], `${screen} screen, ${state}, ${size}`);
            await screenshot(page, `${screen}-${size}-${state}`);
          }
          if (fill) {
            // The sign-in code in place of the save box.
            await page.click('#tab-upload');
            await page.evaluate(() => {
              document.getElementById('save').hidden = true;
              document.getElementById('code-panel').hidden = false;
            });
            assert.deepEqual((await page.evaluate(measureFrame)).problems, [], `sign-in code, ${size}`);
            await screenshot(page, `upload-${size}-sign-in-code`);
          }
        }
      });
    });

    test(`at ${size} (${sizeName}) the feedback dialog opens as a modal inside the window`, async () => {
      await withPage({ viewport }, async ({ page }) => {
        await page.evaluate(fillPage, BUSIEST);
        await page.click('#tab-account');
        await page.evaluate(() => document.getElementById('feedback-dialog').showModal());
        const box = await page.$eval('#feedback-dialog', (d) => {
          const r = d.getBoundingClientRect();
          const backdrop = getComputedStyle(d, '::backdrop').backgroundColor;
          return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: r.width,
            overflows: d.scrollHeight > d.clientHeight, backdrop, modal: d.matches(':modal') };
        });
        assert.ok(box.top >= 0 && box.left >= 0, 'inside the window');
        assert.ok(box.bottom <= viewport.height && box.right <= viewport.width, 'inside the window');
        assert.equal(box.overflows, false, 'the dialog holds its content');
        assert.equal(box.width, Math.min(560, viewport.width - 48));
        assert.equal(box.backdrop, 'rgba(0, 0, 0, 0.6)');
        assert.equal(box.modal, true);
        await screenshot(page, `feedback-dialog-${size}`);
      });
    });
  }
});

describe('text slots and stacks', () => {
  test('no text moves anything: every box keeps its place with one-word and with the longest texts', async () => {
    await withPage({}, async ({ page }) => {
      for (const screen of SCREENS) {
        await page.click('#tab-' + screen);
        await page.evaluate(fillPage, SHORT);
        const short = (await page.evaluate(measureFrame)).boxes;
        await page.evaluate(fillPage, BUSIEST);
        const long = (await page.evaluate(measureFrame)).boxes;
        assert.deepEqual(Object.keys(long).sort(), Object.keys(short).sort(), screen);
        for (const key of Object.keys(short)) {
          assert.deepEqual(long[key], short[key], `${key} moved or changed height on the ${screen} screen`);
        }
      }
    });
  });

  test('a line slot is one line cut with an ellipsis; a 2 or 3 slot is always that many lines', async () => {
    await withPage({}, async ({ page }) => {
      // The page's start is held at its sign-in check, so no late answer of the start sequence
      // rewrites what the fill shows.
      for (const fill of [SHORT, BUSIEST]) {
        await page.evaluate(fillPage, fill);
        for (const screen of SCREENS) {
          await page.click('#tab-' + screen);
          const slots = await page.evaluate(measureSlots);
          assert.ok(slots.length > 5, `slots measured on ${screen}`);
          for (const s of slots) {
            const where = `#${s.id} (${s.slot}) on ${screen}`;
            if (s.slot === 'line') {
              assert.equal(s.whiteSpace, 'nowrap', where);
              assert.equal(s.textOverflow, 'ellipsis', where);
              // Chromium clips a select's own box by itself.
              assert.equal(s.overflow, s.tag === 'select' ? 'clip' : 'hidden', where);
              if (!['button', 'select'].includes(s.tag)) assert.equal(s.contentHeight, s.lineHeight, where);
            } else if (s.slot === '2' || s.slot === '3') {
              assert.equal(s.height, Number(s.slot) * s.lineHeight, where);
              assert.equal(s.clamp, s.slot, where);
            } else if (s.slot === 'list') {
              assert.ok(s.rows <= 11 && s.height <= 11 * s.lineHeight + 0.5, where);
            }
          }
        }
      }
    });
  });

  test('the slot line height is the small line height except where the type is larger', async () => {
    await withPage({}, async ({ page }) => {
      const heights = await page.evaluate(() =>
        Object.fromEntries(['status', 'game', 'new-you', 'summary', 'code', 'tab-label'].map((id) => [
          id, getComputedStyle(document.getElementById(id)).lineHeight,
        ])),
      );
      assert.deepEqual(heights, {
        status: '20px', game: '20px', 'new-you': '20px', 'tab-label': '20px', summary: '28px', code: '44px',
      });
    });
  });

  test('an empty line slot keeps one line; five lines in a two-line slot show two', async () => {
    await withPage({}, async ({ page }) => {
      const got = await page.evaluate(() => {
        const $ = (id) => document.getElementById(id);
        $('news').hidden = false;
        const empty = $('new-you').getBoundingClientRect().height;
        const status = $('settings-status');
        status.textContent = 'one\ntwo\nthree\nfour\nfive'.replace(/\n/g, ' — '.repeat(30));
        $('tab-settings').click();
        const five = status.getBoundingClientRect().height;
        status.textContent = 'short';
        const one = status.getBoundingClientRect().height;
        return { empty, five, one };
      });
      assert.deepEqual(got, { empty: 20, five: 40, one: 40 });
    });
  });

  test('stacks: showing one child in place of the other moves nothing', async () => {
    await withPage({}, async ({ page }) => {
      const cases = [
        ['upload', 'save', 'code-panel'],
        ['account', 'rank', 'rank-empty'],
        ['account', 'contribution', 'contribution-empty'],
      ];
      for (const fill of [null, BUSIEST]) {
        if (fill) await page.evaluate(fillPage, fill);
        for (const [screen, first, second] of cases) {
          await page.click('#tab-' + screen);
          const measure = (show) =>
            page.evaluate(([first, second, show]) => {
              document.getElementById(first).hidden = show !== first;
              document.getElementById(second).hidden = show !== second;
              const card = document.getElementById(first).closest('.card, .side');
              const stack = document.getElementById(first).parentElement;
              return { card: card.getBoundingClientRect().height, stack: stack.getBoundingClientRect().height,
                shown: getComputedStyle(document.getElementById(show)).visibility };
            }, [first, second, show]);
          const a = await measure(first);
          const b = await measure(second);
          assert.equal(a.shown, 'visible');
          assert.equal(b.shown, 'visible');
          assert.equal(a.card, b.card, `${first} / ${second}: card height`);
          assert.equal(a.stack, b.stack, `${first} / ${second}: stack height`);
        }
      }
    });
  });

  test('hidden news and addon button keep their room; hidden update action gives its room away', async () => {
    await withPage({}, async ({ page }) => {
      const got = await page.evaluate(() => {
        const $ = (id) => document.getElementById(id);
        const box = (id) => {
          const r = $(id).getBoundingClientRect();
          return { height: r.height, width: r.width, visibility: getComputedStyle($(id)).visibility };
        };
        const result = {};
        for (const [id, screen] of [['news', 'upload'], ['addon-action', 'settings']]) {
          $('tab-' + screen).click();
          $(id).hidden = true;
          const hidden = box(id);
          $(id).hidden = false;
          result[id] = { hidden, shown: box(id) };
        }
        $('update-state').textContent = 'A long update message. '.repeat(20);
        $('update-action').hidden = false;
        const withAction = box('update-state').width;
        const actionWidth = box('update-action').width;
        $('update-action').hidden = true;
        result.update = { withAction, actionWidth, without: box('update-state').width, hiddenAction: box('update-action') };
        return result;
      });
      for (const id of ['news', 'addon-action']) {
        assert.equal(got[id].hidden.visibility, 'hidden', id);
        assert.ok(got[id].hidden.height > 0, `${id} keeps its room`);
        assert.equal(got[id].hidden.height, got[id].shown.height, id);
      }
      assert.deepEqual(got.update.hiddenAction, { height: 0, width: 0, visibility: 'visible' });
      assert.ok(got.update.without > got.update.withAction + got.update.actionWidth - 1, 'update-state takes the room');
    });
  });

  test('the technical report never shows, with text in it and without hidden', async () => {
    await withPage({}, async ({ page }) => {
      await page.click('#tab-settings');
      const shown = await page.evaluate(() => {
        const report = document.getElementById('report');
        report.textContent = '{\n  "rows": 12\n}';
        report.hidden = false;
        return report.getClientRects().length;
      });
      assert.equal(shown, 0);
    });
  });
});
