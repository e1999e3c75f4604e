// Shared by the browser suites that take screenshots.

/** Texts and labels the user can see; a dotted lower-case key among them is a text that was never looked up. */
export async function rawKeys(page) {
  return page.evaluate(() => {
    const found = [];
    const re = /\b(?:sh|ol|app|sm|sa|in|lh|tn|hl|sn|fan|tray|options|shell|sb|tb|update|driver|common|zone|preset)\.[a-z][A-Za-z0-9.]*\b/;
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const el = n.parentElement;
      if (!el || el.closest('[hidden], .hidden, script, style, pre')) continue;
      if (re.test(n.data)) found.push(n.data.trim());
    }
    for (const el of document.querySelectorAll('[title], [aria-label], [placeholder]')) {
      for (const a of ['title', 'aria-label', 'placeholder']) {
        const v = el.getAttribute(a);
        if (v && re.test(v)) found.push(`${a}=${v}`);
      }
    }
    return found;
  });
}
