// The style sheet in Chromium: its tokens and the looks that the flows switch with classes and
// attributes (disabled buttons and toggles, the selected tab, good status lines, the seal chip,
// reduced motion, the contribution numbers).

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageTests } from './lib/harness.mjs';

const withPage = pageTests();

// The colours as Chromium reports computed colours.
const rgb = (hex) => {
  const v = parseInt(hex.slice(1), 16);
  return `rgb(${v >> 16}, ${(v >> 8) & 255}, ${v & 255})`;
};
const C = {
  bg: '#071E33', surface: '#0B3150', raised: '#1A3D59', line: '#344D5D', text: '#FFF2DF', text2: '#BBBCB7',
  text3: '#A2A9A9', label: '#C6AF8D', field: '#7B7D75', action: '#6FA5B3', actionHover: '#85B1BA',
  onAction: '#071E33', brand: '#217C9B',
};
const TRANSPARENT = 'rgba(0, 0, 0, 0)';

const TOKENS = {
  '--bg': '#071E33', '--surface': '#0B3150', '--raised': '#1A3D59', '--line': '#344D5D', '--text': '#FFF2DF',
  '--text-2': '#BBBCB7', '--text-3': '#A2A9A9', '--label': '#C6AF8D', '--field': '#7B7D75', '--action': '#6FA5B3',
  '--action-hover': '#85B1BA', '--on-action': '#071E33', '--brand': '#217C9B',
  '--sp-1': '4px', '--sp-2': '8px', '--sp-3': '12px', '--sp-4': '16px', '--sp-5': '24px', '--sp-6': '32px',
  '--fs-xs': '0.75rem', '--lh-xs': '1rem', '--fs-sm': '0.875rem', '--lh-sm': '1.25rem', '--fs-md': '1rem',
  '--lh-md': '1.5rem', '--fs-lg': '1.25rem', '--lh-lg': '1.75rem', '--fs-xl': '1.75rem', '--lh-xl': '2.25rem',
  '--fs-2xl': '2.25rem', '--lh-2xl': '2.75rem',
  '--fw-regular': '400', '--fw-strong': '600', '--tracking-caps': '0.08em',
  '--r-control': '8px', '--r-box': '12px', '--r-pill': '999px',
  '--control-h': '44px', '--control-h-lg': '56px',
  '--font-sans': 'system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif',
  '--font-mono': 'ui-monospace, "Cascadia Mono", Consolas, monospace',
  '--slot-lh': '1.25rem',
};

// Computed style properties of the elements matched by each selector.
const styles = (page, wanted) =>
  page.evaluate((wanted) => Object.fromEntries(wanted.map(([selector, props, pseudo]) => {
    const node = document.querySelector(selector);
    const s = getComputedStyle(node, pseudo ?? null);
    return [selector + (pseudo ?? ''), Object.fromEntries(props.map((p) => [p, s.getPropertyValue(p)]))];
  })), wanted);

describe('tokens and base rules', () => {
  test('every token has its value on the document root', async () => {
    await withPage({}, async ({ page }) => {
      const got = await page.evaluate((names) => {
        const s = getComputedStyle(document.documentElement);
        return Object.fromEntries(names.map((n) => [n, s.getPropertyValue(n).trim()]));
      }, Object.keys(TOKENS));
      const norm = (v) => v.toLowerCase();
      assert.deepEqual(
        Object.fromEntries(Object.entries(got).map(([k, v]) => [k, norm(v)])),
        Object.fromEntries(Object.entries(TOKENS).map(([k, v]) => [k, norm(v)])),
      );
    });
  });

  test('page, body, headings and selection follow the base rules', async () => {
    await withPage({}, async ({ page }) => {
      const got = await styles(page, [
        ['html', ['height', 'overflow-y']],
        ['body', ['height', 'overflow-y', 'margin-top', 'background-color', 'color', 'font-weight', 'font-size', 'line-height', 'display', 'flex-direction']],
        ['#main-heading', ['font-size', 'line-height', 'font-weight', 'margin-top']],
        ['#how-heading', ['font-size', 'line-height', 'font-weight']],
        ['#summary', ['margin-bottom']],
        ['#summary', ['background-color', 'color'], '::selection'],
      ]);
      assert.deepEqual(got, {
        html: { height: '620px', 'overflow-y': 'hidden' },
        body: {
          height: '620px', 'overflow-y': 'hidden', 'margin-top': '0px', 'background-color': rgb(C.bg), color: rgb(C.text),
          'font-weight': '400', 'font-size': '16px', 'line-height': '24px', display: 'flex', 'flex-direction': 'column',
        },
        '#main-heading': { 'font-size': '28px', 'line-height': '36px', 'font-weight': '600', 'margin-top': '0px' },
        '#how-heading': { 'font-size': '16px', 'line-height': '24px', 'font-weight': '600' },
        '#summary': { 'margin-bottom': '0px' },
        '#summary::selection': { 'background-color': rgb(C.label), color: rgb(C.onAction) },
      });
    });
  });

  test('a control focused from the keyboard shows a 2-pixel outline in the text colour, 2 pixels off', async () => {
    await withPage({}, async ({ page }) => {
      await page.keyboard.press('Tab');
      const got = await page.evaluate(() => {
        const s = getComputedStyle(document.activeElement);
        return { id: document.activeElement.id, style: s.outlineStyle, width: s.outlineWidth, color: s.outlineColor, offset: s.outlineOffset };
      });
      assert.deepEqual(got, { id: 'tab-upload', style: 'solid', width: '2px', color: rgb(C.text), offset: '2px' });
    });
  });
});

describe('components', () => {
  test('a disabled button shows at 55% with a not-allowed cursor and no hover colour', async () => {
    await withPage({ reducedMotion: 'reduce' }, async ({ page }) => {
      await page.hover('#primary');
      const disabled = await styles(page, [['#primary', ['opacity', 'cursor', 'background-color', 'border-top-color', 'min-height', 'font-size']]]);
      assert.deepEqual(disabled['#primary'], {
        opacity: '0.55', cursor: 'not-allowed', 'background-color': rgb(C.action), 'border-top-color': rgb(C.action),
        'min-height': '56px', 'font-size': '20px',
      });
      await page.evaluate(() => { document.getElementById('primary').disabled = false; });
      await page.mouse.move(0, 0);
      await page.hover('#primary');
      const enabled = await styles(page, [['#primary', ['opacity', 'cursor', 'background-color', 'border-top-color', 'color']]]);
      assert.deepEqual(enabled['#primary'], {
        opacity: '1', cursor: 'pointer', 'background-color': rgb(C.actionHover), 'border-top-color': rgb(C.actionHover), color: rgb(C.onAction),
      });
      await page.evaluate(() => { document.getElementById('refresh').disabled = true; });
      await page.hover('#refresh');
      const secondary = await styles(page, [['#refresh', ['opacity', 'cursor', 'background-color', 'min-height', 'border-top-color', 'white-space']]]);
      assert.deepEqual(secondary['#refresh'], {
        opacity: '0.55', cursor: 'not-allowed', 'background-color': TRANSPARENT, 'min-height': '44px',
        'border-top-color': rgb(C.field), 'white-space': 'nowrap',
      });
    });
  });

  test('a toggle whose checkbox is disabled shows at 55% with the default cursor', async () => {
    await withPage({}, async ({ page }) => {
      await page.click('#tab-settings');
      await page.evaluate(() => { document.getElementById('update-restart').disabled = true; });
      const got = await styles(page, [
        ['label.toggle:has(#update-restart)', ['opacity', 'cursor']],
        ['label.toggle:has(#update-install)', ['opacity', 'cursor', 'color', 'font-size']],
        ['#update-install', ['width', 'height', 'margin-top', 'accent-color', 'flex-shrink']],
      ]);
      assert.deepEqual(got, {
        'label.toggle:has(#update-restart)': { opacity: '0.55', cursor: 'default' },
        'label.toggle:has(#update-install)': { opacity: '1', cursor: 'pointer', color: rgb(C.text2), 'font-size': '14px' },
        '#update-install': { width: '18px', height: '18px', 'margin-top': '1px', 'accent-color': rgb(C.action), 'flex-shrink': '0' },
      });
    });
  });

  test('both selects are drawn by the page in its own colours, enabled and disabled, with no theme look', async () => {
    await withPage({}, async ({ page }) => {
      await page.evaluate(() => {
        for (const id of ['account', 'game-select']) {
          const select = document.getElementById(id);
          select.replaceChildren(new Option('Mistwalker', 'a'));
          select.hidden = false;
        }
      });
      const props = ['appearance', 'background-color', 'color', 'border-top-color', 'border-top-width',
        'border-top-left-radius', 'min-height', 'padding-left', 'opacity', 'font-family'];
      const look = {
        appearance: 'none', 'background-color': rgb(C.bg), color: rgb(C.text), 'border-top-color': rgb(C.field),
        'border-top-width': '1px', 'border-top-left-radius': '8px', 'min-height': '44px', 'padding-left': '12px',
        opacity: '1',
      };
      for (const disabled of [false, true]) {
        await page.evaluate((disabled) => {
          for (const id of ['account', 'game-select']) document.getElementById(id).disabled = disabled;
        }, disabled);
        await page.click('#tab-upload');
        const account = (await styles(page, [['#account', [...props, 'max-width']]]))['#account'];
        await page.click('#tab-settings');
        const game = (await styles(page, [['#game-select', props]]))['#game-select'];
        const body = (await styles(page, [['body', ['font-family']]])).body['font-family'];
        assert.deepEqual(account, { ...look, 'font-family': body, 'max-width': '140px' }, `#account, disabled ${disabled}`);
        assert.deepEqual(game, { ...look, 'font-family': body }, `#game-select, disabled ${disabled}`);
      }
      // The arrow is the page's own, drawn in the main text colour inside the right padding.
      const arrow = await page.$eval('#game-select', (s) => {
        const style = getComputedStyle(s);
        return { image: style.backgroundImage, padding: parseFloat(style.paddingRight) };
      });
      assert.equal((arrow.image.match(/linear-gradient/g) ?? []).length, 2, arrow.image);
      assert.ok(arrow.image.includes(rgb(C.text)), arrow.image);
      assert.ok(arrow.padding >= 24, `room for the arrow: ${arrow.padding}px`);
    });
  });

  test('the selected tab shows on the raised colour with a line border; the others show no background', async () => {
    await withPage({ reducedMotion: 'reduce' }, async ({ page }) => {
      await page.click('#tab-account');
      await page.mouse.move(0, 0);
      const got = await styles(page, [
        ['#tab-account', ['background-color', 'border-top-color', 'color', 'min-height', 'max-width', 'font-size']],
        ['#tab-upload', ['background-color', 'border-top-color', 'color']],
      ]);
      assert.deepEqual(got, {
        '#tab-account': { 'background-color': rgb(C.raised), 'border-top-color': rgb(C.line), color: rgb(C.text), 'min-height': '36px', 'max-width': '200px', 'font-size': '14px' },
        '#tab-upload': { 'background-color': TRANSPARENT, 'border-top-color': TRANSPARENT, color: rgb(C.text2) },
      });
      await page.hover('#tab-upload');
      assert.equal((await styles(page, [['#tab-upload', ['color']]]))['#tab-upload'].color, rgb(C.text));
    });
  });

  test('status lines and the seal chip switch their look with their classes', async () => {
    const cases = [
      ['#status', 'status', { color: rgb(C.text2) }],
      ['#status', 'status good', { color: rgb(C.text) }],
      ['#seal', 'chip', { color: rgb(C.text2), 'border-top-color': rgb(C.line) }],
      ['#seal', 'chip ok', { color: rgb(C.text), 'border-top-color': rgb(C.action) }],
    ];
    await withPage({}, async ({ page }) => {
      await page.evaluate(() => {
        document.getElementById('seal').hidden = false;
        document.getElementById('seal').textContent = 'Seal intact';
      });
      for (const [selector, cls, want] of cases) {
        await page.evaluate(([selector, cls]) => { document.querySelector(selector).className = cls; }, [selector, cls]);
        const got = (await styles(page, [[selector, Object.keys(want)]]))[selector];
        assert.deepEqual(got, want, `${selector}.${cls}`);
      }
    });
  });

  test('with reduced motion button colours change at once; otherwise they fade over 120ms', async () => {
    for (const [reducedMotion, duration] of [['no-preference', '0.12s, 0.12s, 0.12s'], ['reduce', '0s']]) {
      await withPage({ reducedMotion }, async ({ page }) => {
        const got = await styles(page, [['#refresh', ['transition-duration', 'transition-property']]]);
        assert.equal(got['#refresh']['transition-duration'], duration, reducedMotion);
      });
    }
  });

  test('a long number in the contribution list is cut with an ellipsis in its 7-character column', async () => {
    await withPage({}, async ({ page }) => {
      await page.click('#tab-account');
      const got = await page.evaluate(() => {
        document.getElementById('contribution').hidden = false;
        document.getElementById('contribution-empty').hidden = true;
        const item = document.createElement('li');
        const number = document.createElement('b');
        number.textContent = '123,456,789,012';
        const label = document.createElement('span');
        label.textContent = 'quest givers and enders who never wrap onto a second line of the list';
        item.append(number, label);
        document.getElementById('contribution-list').append(item);
        const s = getComputedStyle(number);
        return {
          cut: number.scrollWidth > number.clientWidth,
          labelCut: label.scrollWidth > label.clientWidth,
          overflow: s.textOverflow, align: s.textAlign, weight: s.fontWeight, color: s.color,
          numerals: getComputedStyle(item).fontVariantNumeric,
          oneLine: item.getBoundingClientRect().height === parseFloat(getComputedStyle(item).lineHeight),
          column: number.getBoundingClientRect().width,
          zero: (() => {
            const probe = document.createElement('span');
            probe.textContent = '0000000';
            // Out of the grid, so that it is as wide as its text in the row's own font.
            probe.style.position = 'absolute';
            item.append(probe);
            const w = probe.getBoundingClientRect().width;
            probe.remove();
            return w;
          })(),
        };
      });
      assert.equal(got.cut, true);
      assert.equal(got.labelCut, true);
      assert.equal(got.overflow, 'ellipsis');
      assert.equal(got.align, 'right');
      assert.equal(got.weight, '600');
      assert.equal(got.color, rgb(C.text));
      assert.equal(got.numerals, 'tabular-nums');
      assert.equal(got.oneLine, true);
      assert.ok(Math.abs(got.column - got.zero) < 1, `the number column is 7 characters wide (${got.column} vs ${got.zero})`);
    });
  });

  test('the rank meter is full width and 8 pixels high, its fill covering the percent of it', async () => {
    await withPage({}, async ({ page }) => {
      await page.click('#tab-account');
      const got = await page.evaluate(() => {
        document.getElementById('rank').hidden = false;
        document.getElementById('rank-empty').hidden = true;
        document.getElementById('rank-fill').setAttribute('width', '42.5');
        const meter = document.querySelector('.rank-meter').getBoundingClientRect();
        const fill = document.getElementById('rank-fill').getBoundingClientRect();
        const card = document.getElementById('rank').getBoundingClientRect();
        return {
          height: meter.height, fullWidth: meter.width === card.width, share: fill.width / meter.width,
          back: getComputedStyle(document.querySelector('.meter-back')).fill,
          fill: getComputedStyle(document.getElementById('rank-fill')).fill,
        };
      });
      assert.equal(got.height, 8);
      assert.equal(got.fullWidth, true);
      assert.ok(Math.abs(got.share - 0.425) < 0.001, `fill share ${got.share}`);
      assert.equal(got.back, rgb(C.line));
      assert.equal(got.fill, rgb(C.action));
    });
  });
});
