import assert from 'node:assert/strict';
import { test } from 'node:test';
import { profile, useBrowser } from './support/harness.js';

const env = useBrowser({ scrollbars: true });

// The colour of one pixel of the window, read back from a screenshot.
async function pixel(page, x, y) {
  const shot = await page.screenshot({ clip: { x, y, width: 1, height: 1 } });
  return page.evaluate(async (src) => {
    const img = new Image();
    img.src = src;
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = 1;
    canvas.height = 1;
    const g = canvas.getContext('2d');
    g.drawImage(img, 0, 0);
    return [...g.getImageData(0, 0, 1, 1).data.slice(0, 3)];
  }, 'data:image/png;base64,' + shot.toString('base64'));
}

test('scroll bars are 10 px wide with a violet thumb that brightens under the pointer', async () => {
  const p = await env.open({ handlers: { get_profile: profile('alice') } });
  try {
    const { page } = p;
    for (let i = 0; i < 200; i++) await p.emit('mc-log', '[mc] line ' + i);
    await page.click('#logs-toggle');
    await page.locator('#log-body').evaluate((b) => {
      b.scrollTop = 0;
    });
    await p.settled();
    const box = await page.locator('#log-body').evaluate((b) => {
      const r = b.getBoundingClientRect();
      return { right: r.right, top: r.top, bar: b.offsetWidth - b.clientWidth };
    });
    assert.equal(box.bar, 10);
    // The thumb starts at the top of a box scrolled to its start.
    const x = Math.floor(box.right) - 5;
    const y = Math.floor(box.top) + 6;
    const resting = await pixel(page, x, y);
    await page.mouse.move(x, y);
    await p.settled();
    const hovered = await pixel(page, x, y);
    const [r, g, b] = resting;
    assert.ok(b > r && b > g + 40, 'violet thumb: ' + resting);
    assert.ok(hovered[2] > resting[2] + 20, `brighter under the pointer: ${resting} → ${hovered}`);
  } finally {
    await p.close();
  }
});
