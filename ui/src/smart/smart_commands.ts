// The smart palette commands: the mode, the ceiling and character, restoring the curves, the
// parity check, the recorder dump, resetting smart, and the health report.

import type { AppHost } from '../app/app_host';
import type { Command, CommandRegistry } from '../core/commands';
import { errorMessage } from '../base/json';
import { textOf } from '../kit/i18n';
import { fmtC, fmtPct, tx } from './smart_kit';
import { SMART_CHARACTERS } from './model/smart_records';

export function registerSmartCommands(registry: CommandRegistry, app: AppHost): void {
  // The smart commands are listed among the frame's: the mode, ceiling and character ones after
  // "Smart off", the checks after the trial report, the health report after the quick check.
  let after = 'smart.off';
  const reg = {
    register(cmd: Command, place?: string): void {
      registry.register(cmd, { after: place ?? after });
      after = cmd.id;
    },
  };
  const sm = app.smart;
  const mode = () => sm.smartConfig.mode;
  const why = (last: string) => textOf(app.tuneInProgress ? 'tn.wz.busy' : sm.tooNew ? 'sm.ctx.disTooNew' : last);
  const failed = (err: unknown) => app.note(tx('sm.t.failed', { e: errorMessage(err) }));
  reg.register({
    id: 'smart.active', group: 'actions', icon: 'wand', title: () => textOf('sa.pal.active'),
    enabled: () => mode() !== 'active' && !sm.tooNew && !app.tuneInProgress, reason: () => why('app.why.already'),
    keywords: () => 'smart active actif pilote drive',
    run: () => { if (!sm.setSmartMode('active')) app.note(textOf('sm.t.tooNew')); },
  });
  reg.register({
    id: 'smart.back', group: 'actions', icon: 'power', title: () => textOf('sa.pal.back'),
    enabled: () => mode() === 'active' && !sm.tooNew && !app.tuneInProgress, reason: () => why('sa.why.off'),
    keywords: () => 'smart back curves courbes revenir', run: () => sm.smartOff(),
  });
  reg.register({
    id: 'smart.restoreCurves', group: 'actions', icon: 'history', title: () => textOf('sa.pal.restore'),
    enabled: () => !sm.tooNew && !app.tuneInProgress && sm.smartSnapshotInfo?.differs === true, reason: () => why('sa.adv.noSnapshot'),
    keywords: () => 'smart restore curves snapshot restaurer courbes',
    run: () => sm.restoreCurves().then(() => undefined, failed),
  });
  reg.register({
    id: 'smart.trial', group: 'actions', icon: 'wand', title: () => textOf('sm.pal.trial'),
    enabled: () => mode() !== 'trial' && !sm.tooNew, reason: () => textOf(sm.tooNew ? 'sm.ctx.disTooNew' : 'sm.state.trial'),
    keywords: () => 'smart trial essai',
    run: () => { if (sm.setSmartMode('trial')) app.note(textOf('sm.t.trialOn')); },
  });
  for (const [id, key, d, words] of [['smart.ceilingUp', 'sm.pal.up', 1, 'plafond ceiling hotter plus chaud'], ['smart.ceilingDown', 'sm.pal.down', -1, 'plafond ceiling cooler plus frais']] as const) {
    reg.register({
      id, group: 'actions', icon: d > 0 ? 'up' : 'down', title: () => textOf(key),
      enabled: () => !sm.tooNew && (d > 0 ? sm.effectiveSmart.ceilingC < 95 : sm.effectiveSmart.ceilingC > 55),
      reason: () => (sm.tooNew ? textOf('sm.ctx.disTooNew') : ''), keywords: () => words,
      run: () => {
        const c = Math.min(95, Math.max(55, sm.effectiveSmart.ceilingC + d));
        sm.setSmartField('ceilingC', c, 'start', tx('sm.t.ceiling', { c: fmtC(c) }));
      },
    });
  }
  for (const c of SMART_CHARACTERS) {
    const title = () => tx('sm.pal.char', { name: textOf(`sm.char.${c}`) });
    reg.register({
      id: `smart.character.${c}`, group: 'actions', icon: 'sliders', title,
      enabled: () => !sm.tooNew && sm.effectiveSmart.character !== c, reason: () => textOf(sm.tooNew ? 'sm.ctx.disTooNew' : 'app.why.already'),
      keywords: () => 'caractère character smart', run: () => { if (sm.setSmartField('character', c)) app.note(title()); },
    });
  }
  reg.register({
    id: 'smart.parity', group: 'actions', icon: 'target', title: () => textOf('sm.pal.parity'),
    enabled: () => !sm.tooNew, reason: () => textOf('sm.ctx.disTooNew'), keywords: () => 'smart parity cohérence engine moteur',
    run: () => sm.checkSmartParity(100).then((r) => app.note(tx(r.maxDutyGapPct <= 1 ? 'sm.adv.parityOk' : 'sm.adv.parityBad', { n: r.n, pct: fmtPct(r.maxDutyGapPct, 1) })), failed),
  }, 'smart.report');
  reg.register({
    id: 'smart.dump', group: 'actions', icon: 'download', title: () => textOf('sm.pal.dump'), keywords: () => 'smart recorder enregistreur export dump',
    run: () => sm.dumpRecorder().then((r) => app.note(tx('sm.t.dumped', { path: r.path })), failed),
  });
  reg.register({
    id: 'smart.reset', group: 'actions', icon: 'refresh', title: () => textOf('sm.pal.reset'), keywords: () => 'smart reset réinitialiser apprentissage learning',
    run: () => sm.resetSmart().then(() => app.note(textOf('sm.t.reset')), failed),
  });
  reg.register({
    id: 'smart.health', group: 'actions', icon: 'graph', title: () => textOf('lh.pal.health'), keywords: () => 'health report bilan santé dust poussière radiator radiateur pump pompe learning apprentissage',
    run: () => app.select('health', 'report', { origin: 'palette' }),
  }, 'tune.quick');
}
