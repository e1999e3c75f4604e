import { describe, expect, it, vi } from 'vitest';
import { Disposables } from '../src/core/lifecycle';

describe('Disposables', () => {
  it('undoes everything once, the last registered first, and at once what comes after', () => {
    const order: string[] = [];
    const d = new Disposables();
    d.add(() => order.push('a'));
    d.add(() => order.push('b'));
    d.dispose();
    d.dispose();
    expect(order).toEqual(['b', 'a']);
    d.add(() => order.push('late'));
    expect(order).toEqual(['b', 'a', 'late']);
    expect(d.disposed).toBe(true);
  });

  it('keeps undoing when one undo throws', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const ran: string[] = [];
    const d = new Disposables();
    d.add(() => ran.push('first'));
    d.add(() => { throw new Error('boom'); });
    d.dispose();
    expect(ran).toEqual(['first']);
  });

  it('removes a listener it added', () => {
    const target = new EventTarget();
    const spy = vi.fn();
    const d = new Disposables();
    d.listen(target, 'ping', spy);
    target.dispatchEvent(new Event('ping'));
    d.dispose();
    target.dispatchEvent(new Event('ping'));
    expect(spy).toHaveBeenCalledTimes(1);
  });
});
