// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { appendChildren, createEl, keyedData, reconcile, replaceChildrenIfChanged, setAttr, setDisabled, setHidden, setText } from '../src/kit/dom';
import { installIcons, iconSvg, SPRITE_ID } from '../src/kit/icons';
import { showToast, toastError } from '../src/kit/surfaces';
import { readingEl, sensorChip, setReading, tempClass, tempColorFrom, toggleChip } from '../src/kit/status';
import { clampTo, msField, numberField, percentField, readLeadingNumber, readTyped, roundTenth, typedNote } from '../src/kit/fields';
import { NNBSP } from '../src/kit/format';
import { segmented } from '../src/kit/controls';
import { applyLanguage, applyStaticLabels, textOf } from '../src/kit/i18n';

afterEach(() => {
  document.body.replaceChildren();
  applyLanguage('en');
});

describe('element builder', () => {
  it('turns functions into listeners and booleans into attributes', () => {
    const click = vi.fn();
    const b = createEl('button', { onClick: click, disabled: false, 'aria-pressed': true, class: 'btn', title: 7 });
    b.click();
    expect(click).toHaveBeenCalledTimes(1);
    expect(b.hasAttribute('disabled')).toBe(false);
    expect(b.getAttribute('aria-pressed')).toBe('');
    expect(b.getAttribute('title')).toBe('7');
  });

  it('appends nested lists, skips null and false, writes numbers as text', () => {
    const el = document.createElement('div');
    appendChildren(el, [['text', null], false, 0]);
    expect(el.textContent).toBe('text0');
    expect(el.childNodes).toHaveLength(2);
  });

  it('puts outside text in as text, never as markup', () => {
    const el = createEl('div', null, '<img src=x onerror=alert(1)>');
    expect(el.children).toHaveLength(0);
    setText(el, '<b>x</b>');
    expect(el.querySelector('b')).toBeNull();
  });

  it('setters write only changes', () => {
    const el = document.createElement('div');
    setAttr(el, 'title', 'a');
    const spy = vi.spyOn(el, 'setAttribute');
    setAttr(el, 'title', 'a');
    expect(spy).not.toHaveBeenCalled();
    setAttr(el, 'title', null);
    expect(el.hasAttribute('title')).toBe(false);
  });

  // The browser restyles an element, and its mutation observers hear of it, on every write, even of
  // the value it holds: a refresh pass that writes back what shows must leave no record.
  it.each([
    ['hidden', (b: HTMLButtonElement, on: boolean) => setHidden(b, on), (b: HTMLButtonElement) => b.hidden],
    ['disabled', (b: HTMLButtonElement, on: boolean) => setDisabled(b, on), (b: HTMLButtonElement) => b.disabled],
  ] as const)('the %s setter writes only a change', (_name, set, read) => {
    const b = createEl('button');
    document.body.append(b);
    const mo = new MutationObserver(() => {});
    mo.observe(b, { attributes: true });
    for (const on of [false, true, true, false, false]) set(b, on);
    expect(read(b)).toBe(false);
    expect(mo.takeRecords()).toHaveLength(2);
    mo.disconnect();
  });
});

describe('children replaced only when they differ', () => {
  const rows = (texts: string[], tone = 'ok') => texts.map((t) => createEl('p', { class: 'row', 'data-tone': tone }, createEl('b', null, t)));

  it('keeps the nodes in place, and the focus, when the new ones match them', () => {
    const box = createEl('div');
    document.body.append(box);
    const keep = createEl('button', { type: 'button' }, 'Open');
    replaceChildrenIfChanged(box, [...rows(['a', 'b']), keep]);
    const before = [...box.childNodes];
    keep.focus();
    const mo = new MutationObserver(() => {});
    mo.observe(box, { childList: true, subtree: true, attributes: true, characterData: true });
    replaceChildrenIfChanged(box, [...rows(['a', 'b']), keep]);
    expect(mo.takeRecords()).toEqual([]);
    expect([...box.childNodes]).toEqual(before);
    expect(document.activeElement).toBe(keep);
    mo.disconnect();
  });

  it.each([
    ['a text', rows(['a', 'c'])],
    ['an attribute', rows(['a', 'b'], 'warn')],
    ['one node fewer', rows(['a'])],
    ['one node more', rows(['a', 'b', 'c'])],
  ])('replaces them when %s differs', (_what, next) => {
    const box = createEl('div');
    replaceChildrenIfChanged(box, rows(['a', 'b']));
    replaceChildrenIfChanged(box, next);
    expect([...box.childNodes]).toEqual(next);
  });
});

describe('reconcile', () => {
  const item = (key: string, sig: string) => ({ key, sig, build: () => createEl('div', null, `${key}:${sig}`), data: { key } });

  it('rebuilds only the node whose signature changed and keeps order', () => {
    const list = document.createElement('div');
    list.appendChild(document.createElement('span')); // unkeyed: removed
    reconcile(list, [item('a', '1'), item('b', '1'), item('c', '1')]);
    const [a, b] = [...list.children];
    reconcile(list, [item('c', '1'), item('a', '1'), item('b', '2')]);
    expect([...list.children].map((n) => n.textContent)).toEqual(['c:1', 'a:1', 'b:2']);
    expect(list.children[1]).toBe(a);
    expect(list.children[2]).not.toBe(b);
    expect(keyedData(list.children[2]?.firstChild ?? null)).toEqual({ key: 'b' });
    reconcile(list, []);
    expect(list.childNodes).toHaveLength(0);
  });
});

describe('readings', () => {
  it('shows a dash and the muted look without a value', () => {
    const r = readingEl(null, 't', { lang: 'en' });
    expect(r.textContent).toBe('—\u202F°C');
    expect(r.classList.contains('na')).toBe(true);
    setReading(r, 41.26, 1);
    expect(r.firstChild?.nodeValue).toBe('41.3');
    expect(r.classList.contains('na')).toBe(false);
  });

  it.each([[85, 'crit'], [84.9, 'hot'], [44.9, 'cold'], [60, 'warm'], [45, 'cool']] as const)('tempClass(%s)', (t, c) => {
    expect(tempClass(t)).toBe(c);
  });

  it('interpolates temperature colours between stops', () => {
    const stops = [{ at: 35, rgb: [0, 0, 0] as const }, { at: 45, rgb: [200, 100, 50] as const }, { at: 85, rgb: [255, 0, 0] as const }];
    expect(tempColorFrom(40, stops)).toBe('#643219');
    expect(tempColorFrom(90, stops)).toBe('#ff0000');
    expect(tempColorFrom(0, stops)).toBe('#000000');
  });

  it('a stale chip above the limit is stale, not crit; one without value is idle', () => {
    const stale = sensorChip('CPU', 90, { stale: true });
    expect(stale.classList.contains('stale')).toBe(true);
    expect(stale.classList.contains('crit')).toBe(false);
    const empty = sensorChip('A very long sensor name indeed', null);
    expect(empty.querySelector('.dot')?.classList.contains('idle')).toBe(true);
    expect(empty.querySelector('.nm')?.textContent).toBe('A very long sens…');
  });
});

describe('icons', () => {
  it('installs symbols once and never replaces an existing one', () => {
    installIcons();
    const sprite = document.getElementById(SPRITE_ID);
    const count = sprite?.querySelectorAll('symbol').length ?? 0;
    expect(count).toBe(45);
    installIcons({ x: '<path d="M0 0"/>', extra: '<circle cx="1" cy="1" r="1"/>' });
    expect(sprite?.querySelectorAll('symbol').length).toBe(46);
    expect(sprite?.querySelector('#i-x path')?.getAttribute('d')).not.toBe('M0 0');
    expect(document.body.firstChild).toBe(sprite);
    expect(iconSvg('').querySelector('use')?.hasAttribute('href')).toBe(false);
  });
});

describe('toasts', () => {
  it('keeps five waiting and drops repeats', () => {
    vi.useFakeTimers();
    showToast('showing');
    for (let i = 1; i <= 6; i++) showToast(`t${i}`);
    toastError(new Error('boom'), 'Failed: {err}');
    toastError(new Error('boom'), 'Failed: {err}');
    showToast('t6');
    const shown: string[] = [];
    for (let i = 0; i < 8; i++) {
      shown.push(document.querySelector('.toast:not(.out) .msg')?.textContent ?? '');
      document.querySelector('.toast')?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
      vi.advanceTimersByTime(200);
    }
    expect(shown).toEqual(['showing', 't3', 't4', 't5', 't6', 'Failed: boom', '', '']);
    vi.useRealTimers();
  });
});

describe('numeric helpers', () => {
  it.each([
    ['3,75', 3.75], ['  2.5 ', 2.5], ['', Number.NaN], ['abc', Number.NaN], ['1\u202F200,5', 1200.5], ['\u22124,5', -4.5], ['1 2', 12], ['3,5,1', Number.NaN],
  ] as const)('readTyped(%j)', (t, v) => {
    expect(readTyped(t)).toBe(v);
  });
  it.each([['1 234,5 mm', 1234.5], ['-4x', -4], ['\u22124\u202F°C', -4], ['', Number.NaN]] as const)('readLeadingNumber(%j)', (t, v) => {
    expect(readLeadingNumber(t)).toBe(v);
  });
  it('rounds tenths up at halves and clamps', () => {
    expect(roundTenth(2.349)).toBe(2.3);
    expect(roundTenth(2.25)).toBe(2.3);
    expect(clampTo(7, 0, 5)).toBe(5);
  });
  // [language, typed text, read, kept, min, max, unit, words]
  it.each([
    ['en', '150', 150, 100, 0, 100, '%', '150% is above the most this field takes: set to 100%'],
    ['fr', '150', 150, 100, 0, 100, '%', `150${NNBSP}% dépasse le maximum de ce champ${NNBSP}: valeur mise à 100${NNBSP}%`],
    ['fr', '0,25', 0.25, 0.5, 0.5, 5, 'A', `0,25${NNBSP}A est sous le minimum de ce champ${NNBSP}: valeur mise à 0,5${NNBSP}A`],
    ['en', '-3.5', -3.5, 0, 0, 150, '°C', `\u22123.5${NNBSP}°C is below the least this field takes: set to 0${NNBSP}°C`],
    ['en', 'abc', Number.NaN, 40, 0, 100, '%', '“abc” is not a number: the value stays 40%'],
    ['fr', 'abc', Number.NaN, 2.5, 0, 10, 's', `«\u00a0abc\u00a0» n'est pas un nombre${NNBSP}: la valeur reste 2,5${NNBSP}s`],
    ['en', '  ', Number.NaN, 40, 0, 100, '%', null],
    ['en', '100', 100, 100, 0, 100, '%', null],
    ['fr', '3,8', 3.8, 3.75, 0, 10, 's', null],
  ] as const)('in %s, typing %j says %j', (lang, typed, n, kept, min, max, unit, words) => {
    applyLanguage(lang);
    expect(typedNote(typed, n, kept, min, max, unit)).toBe(words);
  });
  it('a slider field and a number field take the bound of a value typed past it and say so in a toast', () => {
    vi.useFakeTimers();
    applyLanguage('fr');
    const commits: number[] = [];
    const row = percentField({ label: 'Plancher', value: 40, onCommit: (v) => commits.push(v) });
    let amps = 1;
    const nf = numberField({ label: 'max', unit: 'A', step: 0.1, digits: 2, min: 0.5, max: 5, get: () => amps, set: (v) => { amps = v; } });
    document.body.append(row, nf);
    const toast = () => document.querySelector('.toast:not(.out) .msg')?.textContent ?? '';
    row.box.value = '150';
    row.box.dispatchEvent(new Event('input'));
    row.box.dispatchEvent(new Event('change'));
    expect([commits, row.box.value]).toEqual([[100], '100']);
    expect(toast()).toBe(`150${NNBSP}% dépasse le maximum de ce champ${NNBSP}: valeur mise à 100${NNBSP}%`);
    vi.advanceTimersByTime(10_000);
    nf.input.focus();
    nf.input.value = '7,5';
    nf.input.blur();
    expect([amps, nf.input.value]).toEqual([5, '5,00']);
    expect(toast()).toBe(`7,5${NNBSP}A dépasse le maximum de ce champ${NNBSP}: valeur mise à 5${NNBSP}A`);
    vi.advanceTimersByTime(10_000);
    // Text that is no number leaves the value and says so; a value within range says nothing.
    row.box.value = 'beaucoup';
    row.box.dispatchEvent(new Event('change'));
    expect([commits, row.box.value, toast()]).toEqual([[100], '100', `«\u00a0beaucoup\u00a0» n'est pas un nombre${NNBSP}: la valeur reste 100${NNBSP}%`]);
    vi.advanceTimersByTime(10_000);
    row.box.value = '55';
    row.box.dispatchEvent(new Event('change'));
    expect([commits, toast()]).toEqual([[100, 55], '']);
    vi.useRealTimers();
  });
});

describe('a number field that rounds what it stores', () => {
  it.each([
    ['1.01', 1, 0], ['1,02', 1, 0], ['1.04', 1.05, 1], ['0.97', 0.95, 1], ['1', 1, 0],
  ] as const)('typing %j where 1.00 is stored leaves %s, after %s gesture(s)', (typed, stored, gestures) => {
    let amps = 1;
    let started = 0;
    const round = (v: number) => Math.round(v / 0.05) * 0.05;
    const nf = numberField({
      label: 'max', unit: 'A', step: 0.1, digits: 2, min: 0.5, max: 5, get: () => amps, round,
      onGestureStart: () => { started++; }, set: (v) => { amps = round(v); },
    });
    document.body.append(nf);
    nf.input.focus();
    nf.input.value = typed;
    nf.input.blur();
    expect([Number(amps.toFixed(2)), started]).toEqual([stored, gestures]);
  });
});

describe('static labels', () => {
  it('relabels known keys and keeps the inline English for unknown ones', () => {
    document.body.append(createEl('span', { 'data-i18n': 'sh.opt.general' }, 'General'), createEl('span', { 'data-i18n': 'nope.key' }, 'Inline'));
    applyLanguage('fr');
    applyStaticLabels(document);
    expect([...document.querySelectorAll('span')].map((s) => s.textContent)).toEqual(['Général', 'Inline']);
  });
});

describe('controls', () => {
  it('a segmented choice ignores a click on the selected button', () => {
    const changes: string[] = [];
    const seg = segmented({ label: 'View', value: '3d', items: [{ value: '3d', label: '3D' }, { value: 'graph', label: 'Graph' }], onChange: (v) => changes.push(v) });
    const [a, b] = [...seg.querySelectorAll('button')];
    a?.click();
    b?.click();
    b?.click();
    expect(changes).toEqual(['graph']);
    expect(b?.getAttribute('aria-pressed')).toBe('true');
    expect(a?.getAttribute('aria-pressed')).toBe('false');
  });

  it('a toggle chip flips from the state it shows, also after its owner repainted it', () => {
    const seen: boolean[] = [];
    const chip = toggleChip('Hidden', false, 3, (on) => seen.push(on));
    expect([chip.className, chip.querySelector('.n')?.textContent]).toEqual(['tchip', '3']);
    chip.click();
    expect(chip.getAttribute('aria-pressed')).toBe('true');
    // Turned off elsewhere and repainted: the next click turns it on again.
    chip.setAttribute('aria-pressed', 'false');
    chip.click();
    expect(seen).toEqual([true, true]);
    expect(toggleChip('Problems', true, null, () => {}).querySelector('.n')).toBeNull();
  });

  it('a milliseconds field shows seconds and reports whole milliseconds', () => {
    const inputs: number[] = [];
    const row = msField({ label: 'Hold', value: 5000, onInput: (v) => inputs.push(v) });
    document.body.append(row);
    expect(row.box.value).toBe('5');
    row.slider.value = '5.5';
    row.slider.dispatchEvent(new Event('input'));
    expect(inputs).toEqual([5500]);
    row.setValue(1250);
    expect(row.slider.value).toBe('1.25');
  });
});

describe('toast with an action', () => {
  it('runs its action once and leaves', () => {
    vi.useFakeTimers();
    const run = vi.fn();
    showToast('Preset applied', { tone: 'ok', action: { label: 'Undo', run } });
    const button = document.querySelector<HTMLButtonElement>('.toast button');
    button?.click();
    button?.click();
    expect(run).toHaveBeenCalledTimes(1);
    expect(document.querySelector('.toast')?.classList.contains('out')).toBe(true);
    vi.advanceTimersByTime(200);
    expect(document.querySelector('.toast')).toBeNull();
    vi.useRealTimers();
  });

  it('says itself and its action again in the new language while it shows, and is still one toast', () => {
    vi.useFakeTimers();
    const run = vi.fn();
    const words = () => textOf('common.undo');
    showToast(() => `${textOf('common.close')}!`, { action: { label: words, run } });
    applyLanguage('fr');
    const toast = () => document.querySelector('.toast:not(.out)');
    expect([toast()?.querySelector('.msg')?.textContent, toast()?.querySelector('button')?.textContent]).toEqual([`${textOf('common.close')}!`, textOf('common.undo')]);
    expect(textOf('common.undo')).not.toBe('Undo');
    // Queued again under the words it was first shown with, it is not shown twice.
    showToast('Close (Esc)!');
    toast()?.querySelector('button')?.dispatchEvent(new MouseEvent('click'));
    expect(run).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(200);
    expect(document.querySelector('.toast')).toBeNull();
    // Gone, it no longer follows the language.
    applyLanguage('en');
    expect(document.querySelector('.toast')).toBeNull();
    vi.useRealTimers();
  });
});

describe('toast life', () => {
  it('a minute under the pointer keeps it; leaving dismisses it 1.8 s later', () => {
    vi.useFakeTimers();
    showToast('Saved');
    const toast = document.querySelector('.toast') as HTMLElement;
    toast.dispatchEvent(new Event('pointerenter'));
    vi.advanceTimersByTime(60_000);
    expect(toast.classList.contains('out')).toBe(false);
    toast.dispatchEvent(new Event('pointerleave'));
    vi.advanceTimersByTime(1799);
    expect(toast.classList.contains('out')).toBe(false);
    vi.advanceTimersByTime(1);
    expect(toast.classList.contains('out')).toBe(true);
    vi.advanceTimersByTime(200);
    vi.useRealTimers();
  });

  it('focus moving from the toast to its action and then out of it dismisses it 3 s later', () => {
    vi.useFakeTimers();
    const outside = createEl('button', null, 'elsewhere');
    document.body.append(outside);
    showToast('Preset applied', { tone: 'ok', action: { label: 'Undo', run: () => {} } });
    const toast = document.querySelector('.toast') as HTMLElement;
    toast.focus();
    toast.querySelector('button')?.focus();
    vi.advanceTimersByTime(60_000);
    expect(toast.classList.contains('out')).toBe(false);
    outside.focus();
    vi.advanceTimersByTime(2999);
    expect(toast.classList.contains('out')).toBe(false);
    vi.advanceTimersByTime(1);
    expect(toast.classList.contains('out')).toBe(true);
    vi.advanceTimersByTime(200);
    vi.useRealTimers();
  });
});
