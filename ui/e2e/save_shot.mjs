// Screenshots kept for a person to look at (the reference images of the scene are taken apart).
// Chromium encodes them for speed: the files are a little larger and take half the processor
// time of its default encoding, which over the hundreds of views the suites keep is noticeable.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';

const sessions = new WeakMap();

/** Saves what the page's viewport shows as a PNG file at `path`. */
export async function saveShot(page, path) {
  let cdp = sessions.get(page);
  if (!cdp) {
    cdp = await page.context().newCDPSession(page);
    sessions.set(page, cdp);
  }
  const { data } = await cdp.send('Page.captureScreenshot', { format: 'png', optimizeForSpeed: true });
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, Buffer.from(data, 'base64'));
}
