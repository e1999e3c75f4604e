import { afterEach, describe, expect, it } from 'vitest';
import type { AppHost } from '../src/app/app_host';
import { headerName } from '../src/app/outliner_rows';
import { applyLanguage } from '../src/kit/i18n';

type Host = Pick<AppHost, 'channel' | 'channelConfig' | 'uiSettings'>;

function host(o: { view?: string; own?: string; label?: string; broken?: boolean } = {}): Host {
  return {
    channel: (id: string) => (o.view === undefined ? null : { id, name: o.view }) as ReturnType<AppHost['channel']>,
    channelConfig: () => {
      if (o.broken) throw new Error('damaged');
      return o.own === undefined ? null : { name: o.own };
    },
    uiSettings: { channelLabels: o.label === undefined ? {} : { '/lpc/x/0/control/2': o.label } } as unknown as AppHost['uiSettings'],
  };
}

describe('header names in the trees', () => {
  afterEach(() => applyLanguage('en'));

  it('takes the first name that is not empty, down to "Header #n" counted from 1 and the id', () => {
    const id = '/lpc/x/0/control/2';
    const cases: [Parameters<typeof host>[0], string | null][] = [
      [{ view: 'CPU Fan', own: 'Mine', label: 'Label' }, 'CPU Fan'],
      [{ view: id, own: '  Mine ', label: 'Label' }, 'Mine'],
      [{ view: id, own: '   ', label: ' Label ' }, 'Label'],
      [{ view: id }, 'Header #3'],
      [{ view: id, broken: true }, 'Header #3'],
    ];
    for (const [o, want] of cases) expect(headerName(host(o), id)).toBe(want);
    expect(headerName(host({ view: '/gpu/0/fan' }), '/gpu/0/fan')).toBe('/gpu/0/fan');
    expect(headerName(host(), '')).toBeNull();
    applyLanguage('fr');
    expect(headerName(host({ view: id }), id)).toBe('Connecteur n° 3');
  });
});
